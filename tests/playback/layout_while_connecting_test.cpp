// A layout press in the search window while channel 0 is still in its
// handshake (the recorder reads nothing of it yet): the two playback
// commands it gives wait for channel 0's PLAY reply, so no handshake reply
// is taken for theirs; they go out in the block form of the recorder that
// answers, known only after the press, and name the page's channels, which
// have their connections by then. The session connects, every channel
// plays, and the commands reach the recorder in the order given, the
// session's own pause after them.
#include "support/search_session.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace searchtest;
using namespace playspeed;

namespace {

constexpr int kChannelCount = 4;

// A session of d with a recorder of this version, channel 0 unread until
// the layout press.
struct Recorder {
    explicit Recorder(const char* version) {
        sim::Config cfg = viewtest::smallRecorder(kChannelCount, false);
        cfg.agentVersion = version;
        rec = std::make_unique<sim::RecorderSim>(cfg);
        port = rec->start("127.0.0.1", 0);
    }
    std::unique_ptr<sim::RecorderSim> rec;
    int port = -1;
};

TEST(SearchLayoutWhileConnecting, ItsCommandsWaitForChannelZerosPlayAndGoInTheRecordersForm) {
    struct Case {
        const char* name;
        const char* before;  // the recorder of the window's session before (none: this is its first)
        const char* version;
        bool newerForm;
    } cases[] = {
        {"the window's first session", nullptr, "008", true},
        {"after a newer recorder, an older one", "008", "005", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewtest::LogCapture log;
        SearchDialog d;
        if (c.before) {
            Recorder earlier(c.before);
            ASSERT_GT(earlier.port, 0);
            ASSERT_TRUE(connect(d, earlier.port));
            d.connectButtonPressed(d.m_connectButton);
            ASSERT_TRUE(waitUntil([&] { return earlier.rec->connectionsOpen() == 0; }, 30000));
        }
        const int versionBefore = d.m_protVersion.load();

        Recorder now(c.version);
        ASSERT_GT(now.port, 0);
        sim::RecorderSim& rec = *now.rec;
        sim::RecorderSim::Faults f;
        f.stopReadingConnection = 0;
        rec.setFaults(f);
        viewtest::fillFields(d, now.port);
        d.connectButtonPressed(d.m_connectButton);

        // Channel 0 awaits its OPTIONS reply: the recorder's version is not known yet.
        ASSERT_TRUE(waitUntil([&] { return d.m_last_command[0].load() == RTSP_OPTIONS; }, 30000));
        const int speedBefore = d.getCurrPlaySpeed();
        QTest::mouseClick(d.m_split_4, Qt::LeftButton);  // a pause, then the speed it had, for channels 0-3
        ASSERT_EQ(d.m_protVersion.load(), versionBefore);
        ASSERT_FALSE(d.m_played[0].load());
        rec.setFaults({});

        // Every channel plays (or one is given up, and the run has failed).
        ASSERT_TRUE(waitUntil([&] {
            if (log.has("channel given up")) return true;
            for (int ch = 0; ch < kChannelCount; ++ch)
                if (!d.m_played[ch].load()) return false;
            return d.m_liveStarted.load() && d.m_sender.idle();
        }, 60000));
        EXPECT_TRUE(waitUntil([&] { return status(d) == "Connected"; }, 30000));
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
        ASSERT_TRUE(waitUntil([&] { return transfers(rec).size() >= 3; }, 30000));
        const std::vector<Transfer> t = transfers(rec);
        ASSERT_GE(t.size(), 3u);
        EXPECT_EQ(t[0].cmd, SPEED_PAUSE);
        EXPECT_EQ(t[0].mask, 0u);
        EXPECT_EQ(t[1].cmd, speedBefore);
        EXPECT_EQ(t[1].mask, c.newerForm ? 0x000Fu : 0u);  // the page, every channel of it connected
        for (size_t i = 2; i < t.size(); ++i) EXPECT_EQ(t[i].cmd, SPEED_PAUSE) << "command " << i;
        for (const sim::Request& r : blocksOn(rec, 0, ASK_SEARCHTRANSFER))
            EXPECT_EQ(r.body.size(), c.newerForm ? 36u : 28u);
        EXPECT_TRUE(log.has("[ ch:0 ] handshake over, 2 held requests released"));

        d.connectButtonPressed(d.m_connectButton);
        EXPECT_TRUE(waitUntil([&] { return rec.connectionsOpen() == 0; }, 30000));
        log.expectNoPassword();
    }
}

}  // namespace
