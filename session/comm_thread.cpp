// The comm thread: one recorder session from the Connect press to its end.
// Fields owned here: the reset values of every per-channel session field,
// m_socks (opened and closed here), m_connect_success (reset), m_errorString
// (the session's own failure texts), m_isConnected (set at connect and end).
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "platform/WorkerThread.h"
#include "protocol/blocks.h"
#include "protocol/frame_queue.h"
#include "session/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// 300 pauses of 10 ms; skip(…) says when the rest of the wait is dropped.
template <class Skip>
void waitThreeSeconds(Skip skip) {
    for (int i = 0; i < 300; ++i) {
        if (skip()) return;
        platform::pauseMs(10);
    }
}

bool cancelled() { return platform::WorkerThread::currentIsCancelled(); }

}  // namespace

void Main_Dialog::startTcpCommThread() {
    tcpCommThread.start([this] { tcpCommTProc(); });
}

void Main_Dialog::stopTcpCommThread() { tcpCommThread.stop(); }

void Main_Dialog::waitForTcpCommThreadToFinish() { tcpCommThread.waitForFinish(); }

void Main_Dialog::resetSessionState() {
    for (int ch = 0; ch < kChannels; ++ch) {
        {
            // Requests may be built on the main thread (layout, PTZ, playback)
            // at any time: everything a request reads is reset under its lock.
            std::lock_guard<std::recursive_mutex> g(m_reqLock[ch]);
            m_rtsp_seq[ch] |= settings::cseqStart;
            std::memset(m_send_buffer[ch], 0, sizeof m_send_buffer[ch]);
            {
                std::lock_guard<std::mutex> s(m_sessionLock);
                std::memset(m_session[ch], 0, sizeof m_session[ch]);
            }
            m_ch[ch] = ch;
            m_socks[ch] = -1;
            m_last_command[ch] = 0;
            m_rtp_protocol[ch] = 1;
            m_device[ch] = 1;
            m_get_parameter[ch] = 0;
            m_bLogin[ch] = 1;
            std::atomic_ref<int>(m_islive[ch]).store(1, std::memory_order_relaxed);  // read by layout changes
            m_sdp[ch] = {};
            m_liveParam[ch] = {};
            m_ptzParam[ch] = {};
            m_loginParam[ch] = {};
            blocks::releaseTimeLine(m_loginfoParam[ch]);
            m_loginfoParam[ch] = {};
            m_alarmParam[ch] = {};
            m_logdateParam[ch] = {};
            {
                // The recorder time is read by the status clock on the main thread.
                tSEARCH_PARAM& s = m_searchParam[ch];
                s.begin_time = s.end_time = 0;
                s.cmd = s.reserved1 = s.avi_backup = s.reserved2 = 0;
                setRecorderTime(ch, 0, 0);
            }
            m_searchParam2[ch] = {};
            m_backupParam[ch] = {};
        }
        m_loginAwaited[ch] = false;
        m_loginCounted[ch] = false;
        m_played[ch] = false;
        m_lastFrameTime[ch] = 0;
        m_find_sps[ch] = 0;
        m_pe[ch] = {};
        m_keepalive[ch] = {};
        // Packet slots are made with new uint8_t[] by the receiver.
        for (tPAYLOAD_QUEUE& q : m_buffer_mgr[ch].payload_queue) {
            for (tPAYLOAD_BUFFER& pb : q.payload_buffer) {
                delete[] pb.payload;
                pb = {};
            }
            q.time_stamp = q.payload_count = q.usable = 0;
        }
        m_buffer_mgr[ch].display_pos = 0;
        {
            std::lock_guard<std::recursive_mutex> g(frameQueueLock(ch));
            fq::releaseBuffer(m_stBuffer[ch]);
            m_bIFrame[ch] = 1;
        }
        m_codec_type[ch] = kCodecIdH264;
    }
    m_last_errno = 0;
    std::memset(m_errorString, 0, sizeof m_errorString);
    m_fps = 0;
    m_velto_s_addr = -1;
    m_device_s_addr = -1;
    m_connect_success = 0;
    m_liveStarted = false;
    // From here the main thread's requests queue for the sender threads.
    m_sender.open([this](int ch) { waitForRoom(ch); });
}

void Main_Dialog::closeChannel(int ch) {
    std::lock_guard<std::recursive_mutex> g(m_reqLock[ch]);
    int s = m_socks[ch];
    if (s == -1) return;
    // The recorder must see a reset, not an orderly close: no FIN goes
    // out first, so only the read side is shut before the close.
    linger lg{1, 0};
    (void)setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    (void)shutdown(s, SHUT_RD);
    (void)::close(s);
    m_socks[ch] = -1;
    platform::log("close socket - %d", s);
}

void Main_Dialog::closeSessionSockets() {
    // The session is gone: what still waits to be sent is dropped, and a
    // send in flight ends within a slice instead of its 3 s (it holds the
    // request lock that closeChannel takes).
    m_sender.close();
    for (int ch = 0; ch < kChannels; ++ch) closeChannel(ch);
}

void Main_Dialog::tcpCommTProc() {
    platform::log("tcpCommTProc start");
    resetSessionState();

    // Every failure below leaves its text (or none) and jumps to the teardown.
    auto fail = [this](const char* logLine, const char* status) {
        if (logLine) platform::log("%s", logLine);
        if (status) std::snprintf(m_errorString, sizeof m_errorString, "%s", status);
    };
    auto body = [&]() {
        // Dynamic DNS names go through the registry first.
        if (m_dvr_addr[0]) {
            std::string lowered(m_dvr_addr, strnlen(m_dvr_addr, 80));
            for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
            std::string host = settings::ddnsRegistryHost;
            for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (!host.empty() && lowered.find(host) != std::string::npos) {
                int r = req_velto_ddns(0, lowered.c_str());
                if (r == -2) {
                    platform::log("Wrong DDNS, %s", m_dvr_addr);
                    waitThreeSeconds(cancelled);
                    fail(nullptr, "Wrong DDNS");
                    return;
                }
                if (r == -1) {
                    platform::log("req_velto_ddns failed\n");
                    waitThreeSeconds(cancelled);
                    fail(nullptr, "DDNS Request Failed");
                    return;
                }
            }
        }

        m_socks[0] = connectToDvr(m_dvr_addr, m_dvr_port);
        if (m_socks[0] == -1) return fail(nullptr, "Connection Failed");

        if (OPTION(0) < 0) return fail("rtsp option send failed.", "Connection Failed");
        if (recvRTSP(0) < 0) return fail("rtsp option recv failed.", "Connection Failed");
        platform::pauseMs(1);
        if (DESCRIBE(0) < 0) return fail("rtsp describe send failed.", "Connection Failed");
        if (recvRTSP(0) < 0) return fail("rtsp describe recv failed.", "Connection Failed");
        platform::pauseMs(1);
        do {
            if (SETUP(0) < 0) return fail("rtsp setup send failed.", "Connection Failed");
            if (recvRTSP(0) < 0) return fail("rtsp setup recv failed.", "Connection Failed");
            platform::pauseMs(1);
        } while (m_sdp[0].cur_field < m_sdp[0].field_count);

        if (m_bLogin[0] == 1) {
            platform::log("######## Login = TRUE");
            if (GET_PARAMETER(0, ASK_LOGIN) < 0) return fail("rtsp ask_login send failed.", "Connection Failed");
            // A refused login leaves its own text (or "Unknown Device") behind.
            if (recvRTSP(0) < 0) return fail("rtsp reply_login recv failed.", nullptr);
            (void)sendLiveVideo(0, 0);
            if (recvRTSP(0) < 0) return fail("rtsp reply_login recv failed.", nullptr);
            platform::pauseMs(1);
            if (PLAY(0) < 0) return fail("rtsp play send failed.", "Connection Failed");
            if (recvRTSP(0) < 0) return fail("rtsp play recv failed.", "Connection Failed");
            platform::pauseMs(1);
        } else {
            platform::log("######## Login = FALSE");
            if (PLAY(0) < 0) return fail("rtsp play send failed.", "Connection Failed");
            if (recvRTSP(0) < 0) return fail("rtsp recv failed.", "Connection Failed");
        }

        const int n = sessionChannelCount();
        // A recorder of no channels has nothing to show: holding would leave
        // "Receiving DVR Time..." standing for ever.
        if (n == 0) return fail("login reply names no channel", "Connection Failed");
        for (int k = 1; k < n; ++k) {
            m_socks[k] = connectToDvr(m_dvr_addr, m_dvr_port);
            if (m_socks[k] == -1) {
                waitThreeSeconds([this] { return cancelled() && m_last_errno >= 0; });
                return fail(nullptr, "Connection Failed");
            }
            if (OPTION(k) < 0) return fail("rtsp option failed\n", "Connection Failed");
            platform::log("Connect Success: %d", k);
        }

        if (n == 1) {
            // No other channel's PLAY reply will ever reach the receive loop,
            // so the switch to live video that it would make is made here,
            // before that loop runs (its reply then waits for the loop).
            m_connect_success = 0;
            m_liveStarted = true;
            (void)sendLiveVideo(0, 1);
        }
        startDecoderThreads(n);
        startRenderThread();
        startTcpRecvThread();
        if (n == 1) startTcpSendThread();

        m_isConnected = 1;
        platform::postToMain([this] {
            sessionConnectedControls();
            alterEntrySetupButton();
        });

        while (!cancelled() && m_last_errno.load() >= 0) platform::pauseMs(100);
    };
    body();

    // Teardown, reached from the hold and from every failure.
    stopTcpRecvThread();
    stopTcpSendThread();
    stopRenderThread();
    stopDecoderThreads();
    closeSessionSockets();
    for (tKEEP_ALIVE& k : m_keepalive) k = {};

    m_isConnected = 0;
    std::string status = m_errorString[0] ? std::string(m_errorString, strnlen(m_errorString, sizeof m_errorString))
                                          : std::string("Disconnected");
    platform::postToMain([this, status] {
        sessionEndedControls(status);
        alterEntrySetupButton();
    });
    platform::log("End tcpCommThread!\n ");
}
