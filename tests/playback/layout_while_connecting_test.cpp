// A layout press in the search window while channel 0 is still in its
// handshake, against a recorder that answers every request late: the two
// playback commands it gives wait for channel 0's PLAY reply, so no
// handshake reply is taken for theirs; the session connects, every channel
// plays, and the commands reach the recorder in the order given, the
// session's own pause after them.
#include "support/search_session.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

using namespace searchtest;
using namespace playspeed;

namespace {

constexpr int kChannelCount = 4;

bool sentOn(const sim::RecorderSim& rec, int ch, const char* method) {
    for (const sim::Request& r : rec.requestsOn(ch))
        if (r.method == method) return true;
    return false;
}

TEST(SearchLayoutWhileConnecting, ItsCommandsWaitForChannelZerosPlayAndGoInOrder) {
    viewtest::LogCapture log;
    sim::RecorderSim rec(viewtest::smallRecorder(kChannelCount, false));
    const int port = rec.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    sim::RecorderSim::Faults f;
    f.replyDelayMs = 800;  // channel 0's handshake takes seconds
    rec.setFaults(f);
    SearchDialog d;
    viewtest::fillFields(d, port);
    d.connectButtonPressed(d.m_connectButton);

    ASSERT_TRUE(waitUntil([&] { return sentOn(rec, 0, "DESCRIBE"); }, 20000));
    const int speedBefore = d.getCurrPlaySpeed();
    QTest::mouseClick(d.m_split_4, Qt::LeftButton);  // a pause, then the speed it had, for channels 0-3
    ASSERT_FALSE(d.m_played[0].load()) << "the press waited for channel 0's handshake";

    // Every channel plays (or one is given up, and the run has failed).
    ASSERT_TRUE(waitUntil([&] {
        if (log.has("channel given up")) return true;
        for (int ch = 0; ch < kChannelCount; ++ch)
            if (!d.m_played[ch].load()) return false;
        return d.m_liveStarted.load() && d.m_sender.idle();
    }, 60000));
    EXPECT_TRUE(waitUntil([&] { return status(d) == "Connected"; }, 10000));
    EXPECT_FALSE(log.has("channel given up"));
    EXPECT_EQ(d.m_last_errno.load(), 0);

    // Channel 0: nothing but the login before its PLAY; after it the
    // layout's two commands, then the session's own pause (the calendar's
    // month request may pause once more).
    std::vector<int> beforePlay;
    bool played = false;
    for (const sim::Request& r : rec.requestsOn(0)) {
        if (r.method == "PLAY") played = true;
        if (!played && r.code >= 0 && r.code != ASK_LOGIN) beforePlay.push_back(r.code);
    }
    EXPECT_TRUE(played);
    EXPECT_TRUE(beforePlay.empty());
    ASSERT_TRUE(waitUntil([&] { return transfers(rec).size() >= 3; }, 10000));
    const std::vector<Transfer> t = transfers(rec);
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0].cmd, SPEED_PAUSE);
    EXPECT_EQ(t[0].mask, 0u);
    EXPECT_EQ(t[1].cmd, speedBefore);
    for (size_t i = 2; i < t.size(); ++i) EXPECT_EQ(t[i].cmd, SPEED_PAUSE) << "command " << i;
    EXPECT_TRUE(log.has("[ ch:0 ] handshake over, 2 held requests released"));

    d.connectButtonPressed(d.m_connectButton);
    EXPECT_TRUE(waitUntil([&] { return rec.connectionsOpen() == 0; }, 10000));
    log.expectNoPassword();
}

}  // namespace
