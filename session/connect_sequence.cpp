// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "session/connect_sequence.h"

#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "platform/WorkerThread.h"
#include "protocol/outside_text.h"
#include "session/settings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>

namespace connectseq {

namespace {

bool cancelled() { return platform::WorkerThread::currentIsCancelled(); }

// 300 pauses of 10 ms; skip() says when the rest of the wait is dropped.
template <class Skip>
void waitThreeSeconds(Skip skip) {
    for (int i = 0; i < 300; ++i) {
        if (skip()) return;
        platform::pauseMs(10);
    }
}

const char* statusOf(Failure f) {
    switch (f) {
    case kWrongDdns: return "Wrong DDNS";
    case kDdnsFailed: return "DDNS Request Failed";
    case kLoginRecv: return nullptr;  // the reply reader's own text, when it left one (loginReplyRead)
    default: return "Connection Failed";
    }
}

std::string lowered(const char* text, size_t n) {
    std::string s(text, strnlen(text, n));
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class Run {
public:
    Run(Main_Dialog& d, Session& s) : m_d(d), m_s(s), m_t(s.texts()), m_endText(m_t.cancelText) {}

    void operator()() {
        if (m_t.startLog) platform::log("%s", m_t.startLog);
        const bool rested = restAfterLastSession();
        m_d.resetSessionState();
        m_s.prepare(m_d);
        if (rested) connectAndHold();
        teardown();
    }

private:
    // What is left of the recorder's rest since the view's last session
    // ended; false when the session was cancelled meanwhile.
    bool restAfterLastSession() {
        const int64_t ended = m_d.m_sessionEndedUs.load();
        if (m_t.restBetweenSessionsMs <= 0 || ended == 0) return true;
        const int64_t until = ended + int64_t(m_t.restBetweenSessionsMs) * 1000;
        const int64_t now = platform::monoMicros();
        if (now < until) platform::log("the recorder's rest after the last session: %lld ms", (long long)((until - now) / 1000));
        while (platform::monoMicros() < until) {
            if (cancelled()) return false;
            platform::pauseMs(10);
        }
        return true;
    }

    // Leaves the failure's texts and returns to the teardown.
    void fail(Failure f, const char* arg = nullptr) {
        const FailureLog& l = m_t.failure[f];
        if (l.text) {
            if (arg)
                std::snprintf(m_failureText, sizeof m_failureText, l.text, arg);
            else
                std::snprintf(m_failureText, sizeof m_failureText, "%s", l.text);
            if (l.ownLine) platform::log("%s", m_failureText);
            m_endText = m_failureText;
        }
        if (const char* status = statusOf(f))
            std::snprintf(m_d.m_errorString, sizeof m_d.m_errorString, "%s", status);
    }

    // False when the session ends here.
    bool dynamicDns() {
        if (!m_d.m_dvr_addr[0]) return true;
        const std::string addr = lowered(m_d.m_dvr_addr, 80);
        const std::string host = lowered(settings::ddnsRegistryHost.c_str(), settings::ddnsRegistryHost.size());
        if (host.empty() || addr.find(host) == std::string::npos) return true;
        const int r = m_d.req_velto_ddns(0, addr.c_str());
        if (r != -1 && r != -2) return true;  // on success m_dvr_addr names the recorder's host
        if (r == -2)
            fail(kWrongDdns, outsidetext::escaped(m_t.ddnsLogsLowered ? addr.c_str() : m_d.m_dvr_addr).c_str());
        else
            fail(kDdnsFailed);
        waitThreeSeconds(cancelled);
        return false;
    }

    // Channel 0 up to PLAY, every reply read here. False when it failed.
    bool channelZero() {
        Main_Dialog& d = m_d;
        d.m_socks[0] = d.connectToDvr(d.m_dvr_addr, d.m_dvr_port);
        if (d.m_socks[0] == -1) return fail(kConnect0), false;
        if (d.OPTION(0) < 0) return fail(kOptionsSend), false;
        if (d.recvRTSP(0) < 0) return fail(kOptionsRecv), false;
        platform::pauseMs(1);
        if (d.DESCRIBE(0) < 0) return fail(kDescribeSend), false;
        if (d.recvRTSP(0) < 0) return fail(kDescribeRecv), false;
        platform::pauseMs(1);
        do {
            if (d.SETUP(0) < 0) return fail(kSetupSend), false;
            if (d.recvRTSP(0) < 0) return fail(kSetupRecv), false;
            platform::pauseMs(1);
        } while (d.m_sdp[0].cur_field < d.m_sdp[0].field_count);

        if (d.m_bLogin[0] != 1) {
            if (m_t.logsLoginChoice) platform::log("######## Login = FALSE");
            if (d.PLAY(0) < 0) return fail(kPlaySend), false;
            if (d.recvRTSP(0) < 0) return fail(kPlayRecvNoLogin), false;
            return true;
        }
        if (m_t.logsLoginChoice) platform::log("######## Login = TRUE");
        if (d.GET_PARAMETER(0, ASK_LOGIN) < 0) return fail(kLoginSend), false;
        if (!loginReplyRead()) return false;
        if (m_t.liveVideoOffBeforePlay) {
            (void)d.sendLiveVideo(0, 0);
            if (!loginReplyRead()) return false;
        }
        platform::pauseMs(1);
        if (d.PLAY(0) < 0) return fail(kPlaySend), false;
        if (d.recvRTSP(0) < 0) return fail(kPlayRecv), false;
        platform::pauseMs(1);
        return true;
    }

    // A reply of the login step read; false when the session ends here. A
    // read that the stop ended is the user's, not a failure: nothing of the
    // recorder's is to be reported. A refusal leaves the reader's own text;
    // anything else that ended the read fails the connect, as at every
    // other step of the handshake.
    bool loginReplyRead() {
        if (m_d.recvRTSP(0) >= 0) return true;
        if (cancelled() && !m_d.m_errorString[0]) {
            platform::log("login reply no longer awaited: the session was stopped");
            m_stoppedInRead = true;
            return false;
        }
        fail(kLoginRecv);
        if (!m_d.m_errorString[0]) std::snprintf(m_d.m_errorString, sizeof m_d.m_errorString, "%s", "Connection Failed");
        return false;
    }

    // Channels 1..n-1 connected and sent OPTIONS; the receive thread reads
    // their replies. False when one failed.
    bool furtherChannels(int n) {
        Main_Dialog& d = m_d;
        for (int k = 1; k < n; ++k) {
            d.m_socks[k] = d.connectToDvr(d.m_dvr_addr, d.m_dvr_port);
            if (d.m_socks[k] == -1) {
                if (m_t.furtherWaitKeptWhenFailing)
                    waitThreeSeconds([&d] { return cancelled() && d.m_last_errno.load() >= 0; });
                else
                    waitThreeSeconds(cancelled);
                return fail(kConnectFurther), false;
            }
            if (d.OPTION(k) < 0) return fail(kOptionsFurther), false;
            if (m_t.furtherConnectedLog) platform::log(m_t.furtherConnectedLog, k);
        }
        return true;
    }

    void connectAndHold() {
        Main_Dialog& d = m_d;
        if (!dynamicDns() || !channelZero()) return;
        // With no channel named, no further one is opened, and the receive
        // thread reads channel 0 alone.
        const int n = d.sessionChannelCount();
        // A channel the recorder does not have never ends a handshake.
        for (int ch = n > 1 ? n : 1; ch < kChannels; ++ch) d.m_sender.release(ch);
        if (!furtherChannels(n)) return;
        // Channel 0's handshake is over, and every channel the session will
        // have has its connection: a playback command held meanwhile names
        // them all.
        d.m_sender.release(0);
        m_s.startThreads(d, n);

        d.m_isConnected = 1;
        const std::string status = m_t.connectedStatus;
        platform::postToMain([&d, status] { d.sessionConnectedControls(status); });
        m_s.connectedControls(d);

        // A stop wakes the hold at once; a session error is seen within 0.1 s.
        while (!cancelled() && d.m_last_errno.load() >= 0) {
            pollfd p{d.m_holdWake.fd(), POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) d.m_holdWake.drain();
        }
    }

    void teardown() {
        Main_Dialog& d = m_d;
        if (m_t.endLineFirst) platform::log(m_t.endLine, m_endText);
        m_s.stopThreads(d);
        // A last PLAY reply read while the receive thread stopped may have
        // started keep-alive anew: nothing of this session may outlive it.
        d.stopTcpSendThread();
        d.closeSessionSockets();
        for (tKEEP_ALIVE& k : d.m_keepalive) k = {};
        m_s.afterTeardown(d);
        d.m_isConnected = 0;
        const std::string status = endStatus(d, m_stoppedInRead);
        platform::postToMain([&d, status] { d.sessionEndedControls(status); });
        m_s.endedControls(d);
        d.m_sessionEndedUs = platform::monoMicros();
        if (!m_t.endLineFirst) platform::log(m_t.endLine, m_endText);
    }

    Main_Dialog& m_d;
    Session& m_s;
    const Texts& m_t;
    const char* m_endText;
    char m_failureText[320] = {};
    bool m_stoppedInRead = false;  // the stop ended a reply read (which leaves a session error)
};

}  // namespace

void run(Main_Dialog& d, Session& s) { Run(d, s)(); }

std::string endStatus(const Main_Dialog& d, bool stoppedInRead) {
    const size_t n = strnlen(d.m_errorString, sizeof d.m_errorString);
    if (n) return std::string(d.m_errorString, n);
    // Every session error without a text of its own: a send or read that
    // failed, a connection the recorder closed, keep-alive lost.
    return d.m_last_errno.load() < 0 && !stoppedInRead ? "Network loss..." : "Disconnected";
}

void liveVideoOnAndKeepAlive(Main_Dialog& d, int n) {
    // Through the channels' senders: each goes after what the window asked
    // of its channel before, and no stalled connection holds this thread.
    for (int j = 0; j < n; ++j)
        if (d.m_socks[j].load() != -1) d.sendInOrder(j, [&d, j] { (void)d.sendLiveVideo(j, 1); });
    d.startTcpSendThread();
}

}  // namespace connectseq
