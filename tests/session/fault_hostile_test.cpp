// A recorder that misbehaves on purpose: a refusal hidden behind an
// interleaved frame, handshakes that never end, unasked replies, a recorder
// that stops reading, pictures too large to decode. The user keeps control:
// the session shows what happened, ends or plays within its bounds, and the
// window keeps answering.
#include "support/fault_session.h"
#include "live/PTZButton.h"
#include "session/receive_mode.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using faulttest::FaultSession;
using viewtest::waitUntil;

// The longest a stranded handshake may hold the session, and a margin for a
// loaded machine on top of it.
constexpr int kHandshakeEndMs = rx::kHandshakeBoundMs + 10000;

int64_t elapsedMs(int64_t fromUs) { return (platform::monoMicros() - fromUs) / 1000; }

// Resident memory of this process, in MB.
long residentMb() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024 : -1;
}

TEST_F(FaultSession, LoginReplyBehindAnInterleavedFrameIsReadAndApplied) {
    struct Case {
        const char* name;
        int8_t loginError;
    } cases[] = {{"refused", -3}, {"accepted", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Config cfg = recorder(2);
        cfg.loginError = c.loginError;
        startRecorder(cfg);
        sim::RecorderSim::Faults f;
        f.interleavedBeforeLogin = true;
        rec->setFaults(f);
        if (c.loginError < 0) {
            startSession();
            expectEnded(8000, "Invalid Password");
            EXPECT_GE(log.find("Connect failed... error_code : -3"), 0);
            EXPECT_EQ(rec->connectionsAccepted(), 1) << "a refused login opened further channels";
        } else {
            // The device code was checked and the channel count taken.
            connect();
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(dlg->sessionChannelCount(), 2);
            expectPlays(2);
            stopWithinBound("Disconnected");
        }
        rec->stop();
    }
}

// Each recorder strands the session today; each ends within the bound with
// video on the channels that play, or with a clear status.
TEST_F(FaultSession, HandshakesThatWouldStrandTheSessionEndWithinTheBound) {
    struct Case {
        const char* name;
        int channels;
        std::function<void(sim::Config&, sim::RecorderSim::Faults&)> make;
        std::vector<int> closed;  // channels left with the logo
        const char* endStatus;    // null: the session plays
    } cases[] = {
        {"channel 0's login answered twice", 4, [](sim::Config&, sim::RecorderSim::Faults& f) { f.loginReplyTwice = true; },
         {}, nullptr},
        {"a channel accepted but never answered", 4,
         [](sim::Config&, sim::RecorderSim::Faults& f) { f.silentConnection = 2; }, {2}, nullptr},
        {"a repeated OPTIONS reply while DESCRIBE is awaited", 3,
         [](sim::Config&, sim::RecorderSim::Faults& f) { f.duplicateOptionsConnection = 1; }, {}, nullptr},
        {"unasked replies early in the handshake", 3,
         [](sim::Config&, sim::RecorderSim::Faults& f) { f.unaskedRepliesConnection = 1; }, {}, nullptr},
        {"a SETUP too long for the request buffer", 2,
         [](sim::Config& c, sim::RecorderSim::Faults&) { c.controls = {std::string(300, 'c')}; }, {}, "Connection Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Config cfg = recorder(c.channels);
        sim::RecorderSim::Faults f;
        c.make(cfg, f);
        startRecorder(cfg);
        rec->setFaults(f);
        int picturesBefore[kChannels];
        for (int ch = 0; ch < kChannels; ++ch) picturesBefore[ch] = m_count.pictures(ch);
        startSession();
        if (c.endStatus) {
            expectEnded(kHandshakeEndMs, c.endStatus);
        } else {
            ASSERT_TRUE(waitUntil([&] { return dlg->tcpSendThread.isSet(); }, kHandshakeEndMs))
                << "no keep-alive; status " << statusText();
            for (int ch = 0; ch < c.channels; ++ch) {
                const bool closed = std::find(c.closed.begin(), c.closed.end(), ch) != c.closed.end();
                if (closed) {
                    EXPECT_EQ(dlg->m_socks[ch].load(), -1) << "channel " << ch;
                    EXPECT_EQ(m_count.pictures(ch), picturesBefore[ch]) << "channel " << ch;
                } else {
                    EXPECT_TRUE(plays(ch)) << "channel " << ch << " shows no pictures";
                }
            }
            for (int ch : c.closed)
                EXPECT_GE(log.find("[ ch:" + std::to_string(ch) + " ] no reply to its OPTIONS for 15 s: channel given up"), 0);
            if (!c.closed.empty()) {
                EXPECT_GE(log.find("channels play, the others were given up"), 0);
            }
            // The clock shows the recorder's time, not a wrapped zero.
            EXPECT_TRUE(waitUntil([&] { return statusText().rfind("2024-", 0) == 0; }, 5000)) << statusText();
            for (int ch = 0; ch < c.channels; ++ch) {
                const int32_t t = dlg->recorderTime(ch);
                EXPECT_TRUE(t == 0 || (t >= 1704067200 && t < 1704067200 + 3600)) << "channel " << ch << ": " << t;
            }
            EXPECT_EQ(dlg->m_last_errno.load(), 0);
            stopWithinBound("Disconnected");
        }
        rec->stop();
    }
}

// Channel 1's PLAY reply comes after the other channels' replies have sent
// every channel its live-video request: the reply is read as that request's.
// The channel plays all the same and must not be closed as stranded.
TEST_F(FaultSession, AChannelWhosePlayReplyComesLateStaysPastTheHandshakeBound) {
    startRecorder(recorder(4));
    sim::RecorderSim::Faults f;
    f.latePlayReplyConnection = 1;
    rec->setFaults(f);
    const int64_t t0 = platform::monoMicros();
    connect();
    ASSERT_FALSE(HasFatalFailure());
    expectPlays(4);
    // Past the bound, by a margin a loaded machine keeps.
    while (elapsedMs(t0) < rx::kHandshakeBoundMs + 2000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_LT(log.find("channel given up"), 0);
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_NE(dlg->m_socks[ch].load(), -1) << "channel " << ch;
        EXPECT_TRUE(plays(ch)) << "channel " << ch << " shows no pictures";
    }
    stopWithinBound("Disconnected");
}

TEST_F(FaultSession, UnaskedLoginRepliesChangeNothing) {
    startPlaying(recorder(4));
    ASSERT_FALSE(HasFatalFailure());
    sim::RecorderSim::Faults f;
    f.repeatLoginMs = 150;
    rec->setFaults(f);

    // Keep-alive goes on on every channel while the replies keep coming.
    std::vector<size_t> before;
    for (int ch = 0; ch < 4; ++ch) before.push_back(blocks(ch, ASK_KEEPALIVE).size());
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int ch = 0; ch < 4; ++ch)
                if (blocks(ch, ASK_KEEPALIVE).size() < before[size_t(ch)] + 3) return false;
            return true;
        },
        15000))
        << "keep-alive starved";
    EXPECT_GE(log.find("login reply not asked for, dropped"), 0);
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(sessiontest::countMethod(rec->requestsOn(ch), "PLAY"), 1) << "channel " << ch;
        EXPECT_TRUE(rec->streaming(ch)) << "channel " << ch;
        EXPECT_TRUE(plays(ch)) << "channel " << ch;
    }
    int starts = 0;
    for (const std::string& l : log.lines()) starts += l.find("enter - tcpSendTProc") != std::string::npos;
    EXPECT_EQ(starts, 1) << "keep-alive restarted";
    stopWithinBound("Disconnected");
}

TEST_F(FaultSession, RecorderThatStopsReadingLeavesTheWindowAnswering) {
    sim::Config cfg = recorder(4);
    cfg.receiveBuffer = 4096;
    startPlaying(cfg);
    ASSERT_FALSE(HasFatalFailure());
    sim::RecorderSim::Faults f;
    f.stopReading = true;
    rec->setFaults(f);
    // What hours of unread requests would do: every connection's buffers full.
    // (The recorder's kernel keeps making room for a while, packing what it
    // holds: filled until five rounds in a row take nothing.)
    for (int ch = 0; ch < 4; ++ch) {
        std::lock_guard<std::recursive_mutex> g(dlg->m_reqLock[ch]);
        int idle = 0, rounds = 0;
        for (; idle < 5 && rounds < 400; ++rounds) {
            int took = 0;
            for (size_t chunk : {size_t(1024), size_t(64), size_t(1)}) {
                const std::vector<uint8_t> filler(chunk, 'x');
                while (took < 100000 && ::send(dlg->m_socks[ch], filler.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
                    ++took;
            }
            idle = took == 0 ? idle + 1 : 0;
            platform::pauseMs(30);
        }
        ASSERT_EQ(idle, 5) << "channel " << ch << " takes everything";
    }

    // Every request a layout change or a PTZ button asks for finds no room:
    // the window hands them to the senders and answers at once (one send
    // wait alone would be 3 s).
    const int64_t t0 = platform::monoMicros();
    dlg->split4ButtonPressed(nullptr);
    dlg->split16ButtonPressed(nullptr);
    QTest::mouseClick(dlg->m_ptzUp, Qt::LeftButton);
    EXPECT_LT(elapsedMs(t0), 1500);
    EXPECT_FALSE(dlg->m_sender.idle());

    // Disconnect: the keep-alive thread and the senders stop within their
    // send in flight, and what still waits to be sent is dropped.
    const int64_t t1 = platform::monoMicros();
    dlg->stopTcpCommThread();
    const int64_t ms = elapsedMs(t1);
    EXPECT_LT(ms, 4000) << "Disconnect took " << ms << " ms";
    EXPECT_GE(log.find("requests dropped at the session's end"), 0);
    rec->setFaults({});  // the recorder reads again, and so sees the resets
    expectTornDown("Disconnected");
}

TEST_F(FaultSession, PicturesTooLargeAreRefusedBeforeDecoding) {
    sim::Config cfg = recorder(4);
    startRecorder(cfg);
    sim::RecorderSim::Faults f;
    f.hugePictures = true;
    rec->setFaults(f);
    const long before = residentMb();
    ASSERT_GT(before, 0);
    connect();
    ASSERT_FALSE(HasFatalFailure());
    // Key frames every second on every channel, for a few seconds.
    ASSERT_TRUE(waitUntil([&] { return rec->framesSent(3) >= 40; }, 15000));
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(m_count.pictures(ch), 0) << "channel " << ch << " decoded a picture";
        EXPECT_GE(log.find("thx_index:" + std::to_string(ch) + ", picture 8192x8"), 0) << "channel " << ch;
    }
    // One 8192 x 8192 frame pool alone is hundreds of MB.
    EXPECT_LT(residentMb() - before, 300);
    stopWithinBound("Disconnected");

    // The same recorder at its own size plays again.
    expectNewSessionPlays(4);
}

}  // namespace
