// The comm thread: one live session from the Connect press to its end, run
// by the connect sequence (session/connect_sequence.h); the reset and the
// teardown of the session state that both sessions use.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "protocol/blocks.h"
#include "protocol/frame_queue.h"
#include "session/connect_sequence.h"
#include "session/receive_mode.h"
#include "session/settings.h"

#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

void Main_Dialog::startTcpCommThread() {
    stopTcpCommThread();
    tcpCommThread.start([this] { tcpCommTProc(); });
}

void Main_Dialog::stopTcpCommThread() {
    releaseHeldPtzButtons();
    stopWoken(tcpCommThread, m_holdWake);
}

void Main_Dialog::stopWoken(platform::ThreadSlot& slot, const rx::WakeFd& wake) {
    if (std::shared_ptr<platform::WorkerThread> t = slot.get()) {
        t->cancel();
        wake.wake();
    }
    slot.stop();
}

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
                platform::Guard<platform::Mutex> s(m_sessionLock);
                std::memset(m_session[ch], 0, sizeof m_session[ch]);
            }
            m_ch[ch] = ch;
            m_socks[ch] = -1;
            m_last_command[ch] = 0;
            m_rtp_protocol[ch] = 1;
            m_device[ch] = 1;
            setOffersGetParameter(ch, false);
            m_bLogin[ch] = 1;
            setLiveMode(ch, 1);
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
        m_playSeq[ch] = 0;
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
    m_givenUp = 0;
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
    // request lock that closeChannel takes). The connections close inside
    // the sender's close, so that no request asked for meanwhile runs on the
    // asking thread while they are still open.
    m_sender.close([this] {
        for (int ch = 0; ch < kChannels; ++ch) closeChannel(ch);
    });
}

namespace {

// The live session: every channel decoded by a thread of its own, live video
// switched on once every channel plays.
class LiveSession : public connectseq::Session {
public:
    const connectseq::Texts& texts() const override {
        static const connectseq::Texts t = [] {
            connectseq::Texts x;
            using namespace connectseq;
            x.startLog = "tcpCommTProc start";
            x.failure[kWrongDdns] = {"Wrong DDNS, %s", true};
            x.failure[kDdnsFailed] = {"req_velto_ddns failed\n", true};
            x.failure[kOptionsSend] = {"rtsp option send failed.", true};
            x.failure[kOptionsRecv] = {"rtsp option recv failed.", true};
            x.failure[kDescribeSend] = {"rtsp describe send failed.", true};
            x.failure[kDescribeRecv] = {"rtsp describe recv failed.", true};
            x.failure[kSetupSend] = {"rtsp setup send failed.", true};
            x.failure[kSetupRecv] = {"rtsp setup recv failed.", true};
            x.failure[kLoginSend] = {"rtsp ask_login send failed.", true};
            x.failure[kLoginRecv] = {"rtsp reply_login recv failed.", true};
            x.failure[kPlaySend] = {"rtsp play send failed.", true};
            x.failure[kPlayRecv] = {"rtsp play recv failed.", true};
            x.failure[kPlayRecvNoLogin] = {"rtsp recv failed.", true};
            x.failure[kOptionsFurther] = {"rtsp option failed\n", true};
            x.logsLoginChoice = true;
            x.liveVideoOffBeforePlay = true;
            x.furtherConnectedLog = "Connect Success: %d";
            x.furtherWaitKeptWhenFailing = true;
            x.connectedStatus = "Receiving DVR Time...";
            x.endLine = "End tcpCommThread!\n ";
            return x;
        }();
        return t;
    }
    void prepare(Main_Dialog&) override {}
    void startThreads(Main_Dialog& d, int n) override {
        d.startDecoderThreads(n);
        d.startRenderThread();
        // No other channel's PLAY reply will ever reach the receive loop, so
        // the switch to live video that it would make is made here, before
        // that loop runs (its reply then waits for the loop).
        if (n == 1) rx::liveReceiveMode().everyChannelPlays(d, 1);
        d.startTcpRecvThread();
    }
    void stopThreads(Main_Dialog& d) override {
        d.stopTcpRecvThread();
        d.stopTcpSendThread();
        d.stopRenderThread();
        d.stopDecoderThreads();
    }
};

}  // namespace

void Main_Dialog::tcpCommTProc() {
    static LiveSession live;
    connectseq::run(*this, live);
}
