// Recorders as they are met in the field: channels without a camera, a link
// that answers every request late. No channel that answers is given up, and
// every channel is kept alive.
#include "support/fault_session.h"
#include "session/receive_mode.h"

#include <QApplication>

namespace {

using faulttest::FaultSession;
using viewtest::blocksOn;
using viewtest::waitUntil;

int64_t elapsedMs(int64_t fromUs) { return (platform::monoMicros() - fromUs) / 1000; }

// Keep-alives each channel got so far.
std::vector<size_t> keepAlives(const sim::RecorderSim& s, int channels) {
    std::vector<size_t> out;
    for (int ch = 0; ch < channels; ++ch) out.push_back(blocksOn(s, ch, ASK_KEEPALIVE).size());
    return out;
}

// Sixteen channels, the last six without a camera: their PLAY replies may
// come after live video was switched on for all, and no video ever comes.
// Every PLAY reply counts, and no channel is given up, not even when the
// recorder then stops answering: all stay connected and are kept alive well
// past the handshake bound.
TEST_F(FaultSession, ChannelsWithoutACameraStayConnectedAndKeptAlive) {
    sim::Config cfg = recorder(16);
    startRecorder(cfg);
    sim::RecorderSim::Faults f;
    f.noVideoFromChannel = 10;
    rec->setFaults(f);
    const int64_t t0 = platform::monoMicros();
    connect();
    ASSERT_FALSE(HasFatalFailure());
    for (int ch = 0; ch < 10; ++ch) EXPECT_TRUE(plays(ch)) << "channel " << ch;
    ASSERT_TRUE(waitUntil([&] {
        for (int ch = 0; ch < 16; ++ch)
            if (!dlg->m_played[ch].load()) return false;
        return true;
    }, 5000)) << "a PLAY reply did not count";
    f.stall = true;  // reads the keep-alives, answers none
    rec->setFaults(f);

    // Two bounds of the handshake: a channel it gave up would be gone by
    // then; every channel is still kept alive in the last third.
    const auto until = [&](int64_t ms) { waitUntil([&] { return elapsedMs(t0) >= ms; }, int(ms) + 1000); };
    until(4 * rx::kHandshakeBoundMs / 3);
    const std::vector<size_t> before = keepAlives(*rec, 16);
    until(2 * rx::kHandshakeBoundMs);
    const std::vector<size_t> after = keepAlives(*rec, 16);
    EXPECT_LT(log.find("channel given up"), 0);
    EXPECT_EQ(rec->connectionsOpen(), 16);
    for (int ch = 10; ch < 16; ++ch) EXPECT_EQ(rec->framesSent(ch), 0u) << "channel " << ch << " has a camera";
    for (int ch = 0; ch < 16; ++ch) {
        EXPECT_NE(dlg->m_socks[ch].load(), -1) << "channel " << ch;
        // About ten passes in 10 s; a busy machine may lose a few.
        EXPECT_GE(after[size_t(ch)], before[size_t(ch)] + 5) << "channel " << ch << " not kept alive";
    }
    EXPECT_EQ(dlg->m_last_errno.load(), 0);
    stopWithinBound("Disconnected");
}

// Every reply comes 4 s after its request: a further channel's handshake
// takes some 20 s, longer than the bound, while no request waits longer than
// 4 s for its reply. Every channel plays.
TEST_F(FaultSession, ARecorderThatAnswersEveryRequestAfterFourSecondsPlaysOnEveryChannel) {
    startRecorder(recorder(4));
    sim::RecorderSim::Faults f;
    f.replyDelayMs = 4000;
    rec->setFaults(f);
    startSession();
    ASSERT_TRUE(waitUntil([&] { return dlg->tcpSendThread.isSet(); }, 150000)) << "no keep-alive; " << statusText();
    for (int ch = 0; ch < 4; ++ch) EXPECT_TRUE(plays(ch, 3, 30000)) << "channel " << ch << " shows no pictures";
    // Each request of channel 0's handshake waited for the reply before it.
    const auto c0 = rec->requestsOn(0);
    ASSERT_GE(c0.size(), 2u);
    EXPECT_GE((c0[1].atUs - c0[0].atUs) / 1000, 3900);
    EXPECT_LT(log.find("channel given up"), 0);
    for (int ch = 0; ch < 4; ++ch) EXPECT_NE(dlg->m_socks[ch].load(), -1) << "channel " << ch;
    EXPECT_EQ(dlg->m_last_errno.load(), 0);
    rec->setFaults({});
    stopWithinBound("Disconnected");
}

}  // namespace
