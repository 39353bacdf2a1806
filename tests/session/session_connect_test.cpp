// Whole sessions of the comm thread against the recorder simulator on loopback:
// what the recorder got, byte for byte, and how the session ends.
#include "dns_test_servers.h"
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "session/settings.h"
#include "tools/recorder-sim/RecorderSim.h"
#include "support/recorder_session.h"

#include <QLabel>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using viewtest::kId;
using viewtest::kPassword;

class ConnectSequence : public sessiontest::RecorderSession {
protected:
    template <class Pred>
    bool waitUntil(Pred pred, int timeoutMs = 5000) { return testsupport::waitUntil(pred, timeoutMs); }
    bool commThreadEnded(int timeoutMs = 5000) {
        return waitUntil([&] { return !dlg->tcpCommThread.isRunning(); }, timeoutMs);
    }

    std::vector<sim::Request> onConn(int conn) const {
        std::vector<sim::Request> out;
        for (const sim::Request& r : rec->requests())
            if (r.conn == conn) out.push_back(r);
        return out;
    }
    std::string statusText() const {
        return dlg->m_textField_Time ? dlg->m_textField_Time->text().toStdString() : std::string();
    }
    bool logged(const std::string& text) { return log.has(text); }
};

// The first requests of a connection: its methods in order (and codes of blocks).
std::vector<std::string> shape(const std::vector<sim::Request>& rs, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < rs.size() && i < n; ++i)
        out.push_back(rs[i].method + (rs[i].code >= 0 ? "/" + std::to_string(rs[i].code) : ""));
    return out;
}

TEST_F(ConnectSequence, ChannelZeroHandshakeThenOptionsOnTheOtherChannels) {
    sim::Config cfg;
    cfg.channels = 4;
    cfg.encodeVideo = false;
    const int port = startRecorder(cfg);
    startSession(port);

    ASSERT_TRUE(rec->waitFor([](const std::vector<sim::Request>& rs) {
        int options = 0;
        for (const auto& r : rs) options += r.conn >= 1 && r.method == "OPTIONS";
        return options == 3;
    }, 5000));
    ASSERT_TRUE(waitUntil([&] { return dlg->m_isConnected.load() == 1; }));

    std::vector<sim::Request> c0 = onConn(0);
    ASSERT_GE(c0.size(), 6u);
    EXPECT_EQ(shape(c0, 6), (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "GET_PARAMETER/16",
                                                       "GET_PARAMETER/22", "PLAY"}));
    const std::string A = "127.0.0.1";
    EXPECT_EQ(c0[0].raw, "OPTIONS rtsp://" + A + " RTSP/1.0\r\nCSeq: 257\r\n"
                         "User-Agent: YBX client for Mac by Corvel team\r\n\r\n");
    EXPECT_EQ(c0[1].raw, "DESCRIBE rtsp://" + A + "/Live/Channel=0 RTSP/1.0\r\nCSeq: 258\r\n"
                         "Accept: application/sdp\r\nUser-Agent: YBX client for Mac by Corvel team\r\n\r\n");
    EXPECT_EQ(c0[2].raw, "SETUP rtsp://" + A + ":" + std::to_string(port) + "/video RTSP/1.0\r\nCSeq: 259\r\n"
                         "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                         "User-Agent: YBX client for Mac by Corvel team\r\n\r\n");

    // Login: 56-byte block, version from the OPTIONS reply, channel 0's session id.
    const sim::Request& login = c0[3];
    EXPECT_EQ(login.raw.substr(0, login.raw.size() - 56),
              "GET_PARAMETER rtsp://" + A + "/Live/Channel=0 RTSP/1.0\r\nCSeq: 260\r\n"
              "Content-Type: text/parameters\r\nSession: 5150;timeout=60\r\nContent-Length: 56\r\n\r\n");
    ASSERT_EQ(login.body.size(), 56u);
    EXPECT_EQ(std::string(login.body.begin(), login.body.begin() + 4), "YBXC");
    EXPECT_EQ(login.version, 8);
    EXPECT_EQ(login.sessionId, 5150);
    std::string id(20, '\0'), pwd(20, '\0');
    std::memcpy(id.data(), kId, std::strlen(kId));
    std::memcpy(pwd.data(), kPassword, std::strlen(kPassword));
    EXPECT_EQ(std::string(login.body.begin() + 16, login.body.begin() + 36), id);
    // Compared without printing: a password never shows up in test output.
    EXPECT_TRUE(std::string(login.body.begin() + 36, login.body.begin() + 56) == pwd) << "password field differs";

    // Live video off before PLAY.
    ASSERT_EQ(c0[4].body.size(), 20u);
    EXPECT_EQ(c0[4].body[16], 0);
    EXPECT_EQ(c0[5].raw, "PLAY rtsp://" + A + "/Live/Channel=0 RTSP/1.0\r\nCSeq: 262\r\nSession: 5150;timeout=60\r\n"
                         "Range: npt=0.000-\r\nUser-Agent: YBX client for Mac by Corvel team\r\n\r\n");

    // N learnt from channel 0's login; the others got OPTIONS (their own CSeq counters).
    EXPECT_EQ(dlg->m_loginParam[0].max_channel, 4);
    EXPECT_EQ(dlg->m_loginParam[0].oem_type, settings::ownDeviceCode);
    EXPECT_EQ(dlg->m_protVersion.load(), 8);
    EXPECT_TRUE(dlg->offersGetParameter(0));
    EXPECT_EQ(rec->connectionsAccepted(), 4);
    for (int k = 1; k < 4; ++k) {
        std::vector<sim::Request> ck = onConn(k);
        ASSERT_FALSE(ck.empty()) << k;
        EXPECT_EQ(ck[0].raw, "OPTIONS rtsp://" + A + " RTSP/1.0\r\nCSeq: 257\r\n"
                             "User-Agent: YBX client for Mac by Corvel team\r\n\r\n") << k;
    }

    // Disconnect: every connection reset, not closed in order; no error text.
    const int64_t t0 = platform::monoMicros();
    dlg->stopTcpCommThread();
    EXPECT_LT(platform::monoMicros() - t0, 3'000'000);
    ASSERT_TRUE(waitUntil([&] { return rec->connectionsOpen() == 0; }));
    EXPECT_EQ(rec->resetsSeen(), 4);
    EXPECT_EQ(rec->orderlyClosesSeen(), 0);
    EXPECT_EQ(dlg->m_isConnected.load(), 0);
    EXPECT_STREQ(dlg->m_errorString, "");
    EXPECT_EQ(statusText(), "Disconnected");
    for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(dlg->m_socks[ch].load(), -1);
    EXPECT_TRUE(logged("End tcpCommThread!"));
}

TEST_F(ConnectSequence, OneSetupPerMedium) {
    struct Case {
        bool video, audio;
        std::vector<std::string> setupLines;  // request line tail and Transport per SETUP
    } cases[] = {
        {true, false, {"/video RTSP/1.0", "interleaved=0-1"}},
        {true, true, {"/video RTSP/1.0", "interleaved=0-1", "/audio RTSP/1.0", "interleaved=2-3"}},
        {false, true, {"/ RTSP/1.0", "interleaved=2-3"}},  // audio takes slot 1: slot 0 stays empty
        {false, false, {"/ RTSP/1.0", "interleaved=2-3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.video) + std::to_string(c.audio));
        sim::Config cfg;
        cfg.channels = 1;
        cfg.encodeVideo = false;
        cfg.sdpVideo = c.video;
        cfg.sdpAudio = c.audio;
        const int port = startRecorder(cfg);
        startSession(port);
        ASSERT_TRUE(waitUntil([&] { return dlg->m_isConnected.load() == 1; }));
        std::vector<std::string> got;
        for (const sim::Request& r : onConn(0)) {
            if (r.method != "SETUP") continue;
            std::string line = r.raw.substr(0, r.raw.find("\r\n"));
            got.push_back(line.substr(line.find(std::to_string(port)) + std::to_string(port).size()));
            got.push_back(r.headers.count("Transport") ? r.headers.at("Transport").substr(r.headers.at("Transport").rfind(';') + 1) : "");
        }
        EXPECT_EQ(got, c.setupLines);
        dlg->stopTcpCommThread();
        rec->stop();
    }
}

TEST_F(ConnectSequence, OneChannelRecorderGetsLiveVideoAndKeepAlive) {
    sim::Config cfg;
    cfg.channels = 1;
    cfg.encodeVideo = false;
    const int port = startRecorder(cfg);
    startSession(port);
    ASSERT_TRUE(waitUntil([&] { return dlg->m_isConnected.load() == 1; }));
    // After PLAY the comm thread itself asks for live video on channel 0.
    ASSERT_TRUE(rec->waitFor([](const std::vector<sim::Request>& rs) {
        bool play = false;
        for (const auto& r : rs) {
            if (r.method == "PLAY") play = true;
            if (play && r.code == 22 && r.body.size() == 20 && r.body[16] == 1) return true;
        }
        return false;
    }, 5000));
    EXPECT_TRUE(waitUntil([&] { return rec->streaming(0); }));
    EXPECT_TRUE(dlg->tcpSendThread.isRunning());  // keep-alive runs
    EXPECT_EQ(rec->connectionsAccepted(), 1);
    dlg->stopTcpCommThread();
    EXPECT_EQ(statusText(), "Disconnected");
}

TEST_F(ConnectSequence, RefusedLoginShowsTheLoginErrorText) {
    sim::Config cfg;
    cfg.channels = 4;
    cfg.encodeVideo = false;
    cfg.loginError = -3;
    const int port = startRecorder(cfg);
    startSession(port);
    ASSERT_TRUE(commThreadEnded());
    EXPECT_STREQ(dlg->m_errorString, "Invalid Password");
    EXPECT_EQ(statusText(), "Invalid Password");
    EXPECT_EQ(dlg->m_last_errno.load(), 0);  // a refusal is not a session error
    EXPECT_TRUE(logged("Connect failed... error_code : -3"));
    EXPECT_TRUE(logged("rtsp reply_login recv failed."));
    EXPECT_EQ(rec->connectionsAccepted(), 1);
    EXPECT_EQ(shape(onConn(0), 10), (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "GET_PARAMETER/16"}));
    ASSERT_TRUE(waitUntil([&] { return rec->resetsSeen() == 1; }));
    EXPECT_EQ(dlg->m_isConnected.load(), 0);
}

// A connect that ends in channel 0's login step without a refusal: a failure
// shows "Connection Failed", as at the other steps of the handshake; the
// window's stop while the reply is awaited is the user's, not a failure.
TEST_F(ConnectSequence, ALoginStepThatEndsWithoutARefusal) {
    struct Case {
        const char* name;
        int loginFault;
        size_t loginReplyBytes;
        bool stopWhileAwaited;
        const char* logged;  // what ended the step
        const char* status;
    } cases[] = {
        {"a reset instead of the login reply", 2, 0, false, "rtsp reply_login recv failed.", "Connection Failed"},
        {"a reset right after the login reply", 3, 0, false, "[0]device type : 100", "Connection Failed"},
        {"a login reply too large for the reply buffer", 0, 70000, false, "recvRTSP: reply body too large",
         "Connection Failed"},
        {"the window's stop while the login reply is awaited", 1, 0, true,
         "login reply no longer awaited: the session was stopped", "Disconnected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Config cfg;
        cfg.channels = 4;
        cfg.encodeVideo = false;
        const int port = startRecorder(cfg);
        sim::RecorderSim::Faults f;
        f.loginFault = c.loginFault;
        f.loginReplyBytes = c.loginReplyBytes;
        rec->setFaults(f);
        const int mark = int(log.lines().size());
        startSession(port);
        if (c.stopWhileAwaited) {
            ASSERT_TRUE(rec->waitFor([](const std::vector<sim::Request>& rs) {
                for (const sim::Request& r : rs)
                    if (r.code == ASK_LOGIN) return true;
                return false;
            }, 30000));
            dlg->stopTcpCommThread();
        }
        ASSERT_TRUE(commThreadEnded(30000));
        platform::drainMainQueue();
        EXPECT_EQ(statusText(), c.status);
        const std::vector<std::string> lines = log.lines();
        auto loggedSince = [&](const std::string& text) {
            for (size_t i = size_t(mark); i < lines.size(); ++i)
                if (lines[i].find(text) != std::string::npos) return true;
            return false;
        };
        EXPECT_TRUE(loggedSince(c.logged));
        // Ended by what happened, not by the reply bound running out.
        EXPECT_FALSE(loggedSince("recvRTSP: no reply in time"));
        EXPECT_EQ(loggedSince("rtsp reply_login recv failed."), !c.stopWhileAwaited);
        EXPECT_EQ(rec->connectionsAccepted(), 1);  // no further channel was opened
        rec->stop();
    }
}

TEST_F(ConnectSequence, ForeignDeviceIsUnknown) {
    sim::Config cfg;
    cfg.channels = 2;
    cfg.encodeVideo = false;
    const int port = startRecorder(cfg);
    sim::RecorderSim::Faults f;
    f.foreignDevice = true;
    rec->setFaults(f);
    startSession(port);
    ASSERT_TRUE(commThreadEnded());
    EXPECT_STREQ(dlg->m_errorString, "Unknown Device");
    EXPECT_EQ(statusText(), "Unknown Device");
    EXPECT_EQ(dlg->m_last_errno.load(), -7);
    EXPECT_EQ(dlg->m_loginParam[0].max_channel, 0);  // left as the login request cleared it
    EXPECT_EQ(dlg->m_connect_success.load(), 0u);
    EXPECT_EQ(rec->connectionsAccepted(), 1);
}

TEST_F(ConnectSequence, RefusedConnectionFailsAtOnce) {
    // A bound socket that does not listen: connects to it are refused.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    startSession(ntohs(sa.sin_port));
    ASSERT_TRUE(commThreadEnded(30000));
    // The refusal itself ended the attempt, not the 3 s connect wait running out.
    EXPECT_TRUE(logged("Connect fail...") || logged("Connection error:111"));
    EXPECT_FALSE(logged("Tolmi Viewer, Timeout"));
    EXPECT_STREQ(dlg->m_errorString, "Connection Failed");
    EXPECT_EQ(statusText(), "Connection Failed");
    close(s);
}

TEST_F(ConnectSequence, NoAddressFailsToo) {
    startSession(5445, "");
    ASSERT_TRUE(commThreadEnded());
    EXPECT_STREQ(dlg->m_errorString, "Connection Failed");
}

TEST_F(ConnectSequence, FailedDdnsLookupWaitsUntilCancelled) {
    // The registry lookup of an address that names the registry host fails
    // (nobody serves it on this loopback address); the 3 s wait after it
    // ends with the stop, which comes as the failure is logged, on the
    // session thread itself.
    const std::string saved = settings::ddnsRegistryHost;
    settings::ddnsRegistryHost = dnstest::addr(251);
    Main_Dialog* d = dlg.get();
    log.onFirst("req_velto_ddns failed", [d] {
        if (const auto t = d->tcpCommThread.get()) t->cancel();
    });
    startSession(5445, settings::ddnsRegistryHost.c_str());
    ASSERT_TRUE(commThreadEnded(30000));
    // Both lines are stamped on the session thread. Run out, the wait is 300
    // pauses of 10 ms, so its end line comes 3 s or more after the failure
    // line whatever the load; cut short, the end line follows within the
    // teardown of a session that has no thread and no socket (a few ms).
    // 0.3 s lies ten times under the one and far above the other.
    const int64_t failedUs = log.atUs("req_velto_ddns failed");
    ASSERT_GE(failedUs, 0);
    EXPECT_LT(log.atUs("End tcpCommThread!") - failedUs, 300'000);
    EXPECT_STREQ(dlg->m_errorString, "DDNS Request Failed");
    EXPECT_EQ(statusText(), "DDNS Request Failed");
    settings::ddnsRegistryHost = saved;
}

TEST_F(ConnectSequence, StopEndsAReplyWaitAtOnce) {
    sim::Config cfg;
    cfg.encodeVideo = false;
    const int port = startRecorder(cfg);
    sim::RecorderSim::Faults f;
    f.stall = true;
    rec->setFaults(f);
    startSession(port);
    ASSERT_TRUE(rec->waitFor([](const std::vector<sim::Request>& rs) { return !rs.empty(); }, 30000));
    dlg->stopTcpCommThread();
    // The stop ended the wait for the reply, not its 15 s bound.
    EXPECT_FALSE(logged("recvRTSP: no reply in time"));
    EXPECT_STREQ(dlg->m_errorString, "Connection Failed");
    ASSERT_TRUE(waitUntil([&] { return rec->resetsSeen() == 1; }));
}

TEST_F(ConnectSequence, GarbageReplyEndsTheSession) {
    sim::Config cfg;
    cfg.encodeVideo = false;
    const int port = startRecorder(cfg);
    sim::RecorderSim::Faults f;
    f.garbageReplies = true;
    rec->setFaults(f);
    startSession(port);
    ASSERT_TRUE(commThreadEnded());
    EXPECT_STREQ(dlg->m_errorString, "Connection Failed");
    EXPECT_EQ(dlg->m_last_errno.load(), -3);
    EXPECT_TRUE(logged("Invalid Packet Detected!!!!!!!"));
}

TEST_F(ConnectSequence, SplitRepliesAreReadWhole) {
    sim::Config cfg;
    cfg.channels = 2;
    cfg.encodeVideo = false;
    const int port = startRecorder(cfg);
    sim::RecorderSim::Faults f;
    f.splitReplies = 7;
    rec->setFaults(f);
    startSession(port);
    ASSERT_TRUE(waitUntil([&] { return dlg->m_isConnected.load() == 1; }, 10000));
    EXPECT_EQ(dlg->m_loginParam[0].max_channel, 2);
    EXPECT_STREQ(dlg->m_session[0], "5150;timeout=60");
    EXPECT_EQ(rec->connectionsAccepted(), 2);
}

TEST_F(ConnectSequence, MoreThanSixteenChannelsAreCutToSixteen) {
    sim::Config cfg;
    cfg.channels = 20;
    cfg.encodeVideo = false;
    const int port = startRecorder(cfg);
    startSession(port);
    ASSERT_TRUE(waitUntil([&] { return dlg->m_isConnected.load() == 1; }));
    EXPECT_EQ(rec->connectionsAccepted(), 16);
}

// A login reply of no channels: channel 0 alone stays connected, no decoder
// starts, and the receive thread reads channel 0 all the same.
TEST_F(ConnectSequence, NoChannelsConnectsChannelZeroAloneAndReadsIt) {
    sim::Config cfg;
    cfg.channels = 0;
    cfg.encodeVideo = false;
    const int port = startRecorder(cfg);
    startSession(port);
    ASSERT_TRUE(waitUntil([&] { return dlg->m_isConnected.load() == 1 && statusText() == "Receiving DVR Time..."; }))
        << statusText();
    EXPECT_EQ(rec->connectionsAccepted(), 1);
    EXPECT_TRUE(dlg->tcpRecvThread.isRunning());
    for (int ch = 0; ch < kChannels; ++ch) EXPECT_FALSE(dlg->decoderThreads[ch].joinable()) << ch;
    // A sender report on channel 0 sets its recorder time.
    std::vector<uint8_t> report(4 + 28, 0);
    report[0] = '$';
    report[1] = 1;
    report[3] = 28;
    report[4] = 0x80;
    report[5] = 200;
    const uint32_t ntp = 3913056000u;  // 2024-01-01 00:00:00 UTC
    for (int i = 0; i < 4; ++i) report[size_t(12 + i)] = uint8_t(ntp >> (24 - 8 * i));
    ASSERT_TRUE(rec->sendRaw(0, report));
    EXPECT_TRUE(waitUntil([&] { return dlg->recorderTime(0) == 1704067200; }));
    EXPECT_EQ(dlg->m_last_errno.load(), 0);
    dlg->stopTcpCommThread();
    EXPECT_EQ(statusText(), "Disconnected");
}

TEST_F(ConnectSequence, SecondStartTearsTheFirstSessionDown) {
    sim::Config cfg;
    cfg.channels = 2;
    cfg.encodeVideo = false;
    const int port = startRecorder(cfg);
    startSession(port);
    ASSERT_TRUE(waitUntil([&] { return dlg->m_isConnected.load() == 1; }));
    ASSERT_TRUE(rec->waitFor([](const std::vector<sim::Request>& rs) {
        for (const auto& r : rs)
            if (r.conn == 1) return true;
        return false;
    }, 5000));
    // A second start of the running view, with the same fields: they are
    // read by the running session, so they are not written meanwhile.
    dlg->startTcpCommThread();
    ASSERT_TRUE(rec->waitFor([](const std::vector<sim::Request>& rs) {
        for (const auto& r : rs)
            if (r.conn == 3 && r.method == "OPTIONS") return true;
        return false;
    }, 5000));
    // Both connections of the first session were reset.
    ASSERT_TRUE(waitUntil([&] { return rec->resetsSeen() == 2; }));
    EXPECT_EQ(rec->connectionsAccepted(), 4);
    // The CSeq count goes on from the first session instead of starting over.
    std::vector<sim::Request> c0 = onConn(0), c2 = onConn(2);
    ASSERT_GE(c0.size(), 6u);
    ASSERT_FALSE(c2.empty());
    EXPECT_EQ(c2[0].method, "OPTIONS");
    const long firstPlay = std::stol(c0[5].headers.at("CSeq"));
    const long second = std::stol(c2[0].headers.at("CSeq"));
    EXPECT_GT(second, firstPlay);
    EXPECT_EQ(second - 1, (second - 1) | settings::cseqStart);
    ASSERT_TRUE(waitUntil([&] { return dlg->m_isConnected.load() == 1; }));
    dlg->stopTcpCommThread();
    ASSERT_TRUE(waitUntil([&] { return rec->resetsSeen() == 4; }));
    EXPECT_EQ(rec->orderlyClosesSeen(), 0);
}

}  // namespace
