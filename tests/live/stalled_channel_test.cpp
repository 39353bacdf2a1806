// A recorder that stops reading channel 0 while the user steers another
// channel's camera or changes the layout: the window keeps answering, the
// healthy channels get every request at once, and channel 0 gets its own
// whole and in order once the recorder reads again.
#include "live/PTZButton.h"
#include "session/settings.h"
#include "support/fault_session.h"
#include "support/stalled_channel.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using viewtest::waitUntil;

// The window's event loop runs on for ms.
void keepAnswering(int ms) { waitUntil([] { return false; }, ms); }

class StalledChannel : public faulttest::FaultSession {
protected:
    // Four channels playing (small receive buffers: a connection the
    // recorder stops reading soon takes nothing); then channel 0 unread and
    // full, and its keep-alive send just started, which holds channel 0's
    // request lock up to 3 s. m_mark: the requests before the fill.
    void stallChannelZero() {
        sim::Config cfg = recorder(4);
        cfg.receiveBuffer = 4096;
        startPlaying(cfg);
        if (HasFatalFailure()) return;
        m_mark = rec->requests().size();
        m_filled = stalltest::fillWhileUnread(*dlg, *rec, 0, 0);
        ASSERT_GT(m_filled, 0) << "channel 0's connection took everything";
        ASSERT_TRUE(stalltest::lockJustTaken(*dlg, 0, 8000)) << "no keep-alive send on channel 0";
    }
    // Byte 16 (the command or video bit) of each block with this code that ch got since `from`.
    std::vector<int> commands(int ch, int code, size_t from) const {
        return sessiontest::bodyBytes(blocks(ch, code, from), 16);
    }
    // Every request channel 0 got since `from` arrived whole: a command block
    // of the length its header claims, no text left over from a cut request.
    void expectWholeOnChannelZero(size_t from) const {
        const auto all = rec->requests();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].channel != 0) continue;
            EXPECT_EQ(all[i].method, "GET_PARAMETER") << all[i].raw;
            EXPECT_GE(all[i].code, 0) << all[i].raw;
        }
    }

    size_t m_mark = 0;
    int m_filled = 0;
};

TEST_F(StalledChannel, PtzPressAndStopReachAHealthyChannelInOrderWhileChannelZeroCannotSend) {
    struct Case {
        const char* name;
        int readsAgainAfterMs;  // -1: not before the PTZ commands have arrived
    } cases[] = {
        {"channel 0 reads nothing more", -1},
        {"channel 0 reads again 300 ms after the press", 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stallChannelZero();
        ASSERT_FALSE(HasFatalFailure());
        const size_t mark = m_mark;
        const int filled = m_filled;
        dlg->setSelectChannel(3);

        stalltest::MainThreadGaps gaps;
        gaps.start();
        const int64_t pressUs = platform::monoMicros();
        QTest::mousePress(dlg->m_ptzUp, Qt::LeftButton);
        keepAnswering(100);
        const int64_t releaseUs = platform::monoMicros();
        QTest::mouseRelease(dlg->m_ptzUp, Qt::LeftButton);
        // The same on channel 0 itself, whose press cannot go out now.
        dlg->setSelectChannel(0);
        QTest::mouseClick(dlg->m_ptzUp, Qt::LeftButton);
        if (c.readsAgainAfterMs >= 0) {
            keepAnswering(c.readsAgainAfterMs - 100);
            rec->setFaults({});
        }
        ASSERT_TRUE(waitUntil([&] { return commands(3, ASK_PTZCONTROL, mark).size() >= 2; }, 5000));
        keepAnswering(100);
        EXPECT_LT(gaps.maxMs(), 200) << "the window did not answer for " << gaps.maxMs() << " ms";
        EXPECT_EQ(commands(3, ASK_PTZCONTROL, mark), (std::vector<int>{settings::ptz::up, 0}));
        // Neither waited for channel 0 (whose keep-alive send holds 3 s).
        const auto ptz = blocks(3, ASK_PTZCONTROL, mark);
        EXPECT_LT((ptz[0].atUs - pressUs) / 1000, 1000);
        EXPECT_LT((ptz[1].atUs - releaseUs) / 1000, 1000);
        if (c.readsAgainAfterMs < 0) {
            EXPECT_LT(blocks(0, ASK_KEEPALIVE, mark).size(), size_t(filled)) << "channel 0 was read";
            rec->setFaults({});
        }

        // Channel 0 gets everything it was asked for, whole and in order.
        ASSERT_TRUE(waitUntil([&] { return blocks(0, ASK_KEEPALIVE, mark).size() >= size_t(filled); }, 15000));
        expectWholeOnChannelZero(mark);
        ASSERT_TRUE(waitUntil([&] { return dlg->m_sender.idle(); }, 5000));
        EXPECT_EQ(commands(3, ASK_PTZCONTROL, mark).size(), 2u);
        EXPECT_EQ(commands(0, ASK_PTZCONTROL, mark), (std::vector<int>{settings::ptz::up, 0}));
        stopWithinBound("Disconnected");
    }
}

TEST_F(StalledChannel, LayoutChangeReachesTheHealthyChannelsAndDisconnectDropsWhatChannelZeroStillHolds) {
    stallChannelZero();
    ASSERT_FALSE(HasFatalFailure());
    const size_t mark = m_mark;

    stalltest::MainThreadGaps gaps;
    gaps.start();
    QTest::mouseClick(dlg->m_split_4, Qt::LeftButton);  // every connected channel off, then channels 0-3 on
    // Not behind channel 0's keep-alive send, which holds 3 s.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int ch = 1; ch < 4; ++ch)
                if (commands(ch, ASK_LIVETRANSFER, mark).size() < 2) return false;
            return true;
        },
        1500));
    keepAnswering(100);
    EXPECT_LT(gaps.maxMs(), 200) << "the window did not answer for " << gaps.maxMs() << " ms";
    for (int ch = 1; ch < 4; ++ch) EXPECT_EQ(commands(ch, ASK_LIVETRANSFER, mark), (std::vector<int>{0, 1})) << ch;
    EXPECT_TRUE(commands(0, ASK_LIVETRANSFER, mark).empty());

    // Disconnect while channel 0 still cannot send: its sender is stopped
    // within its wait and what it holds is dropped; the keep-alive thread's
    // send in flight ends too (each would hold 3 s).
    const int64_t t0 = platform::monoMicros();
    dlg->stopTcpCommThread();
    const int64_t ms = (platform::monoMicros() - t0) / 1000;
    EXPECT_LT(ms, 2000) << "Disconnect took " << ms << " ms";
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("[ ch:0 ] ", 0) == 0 && l.find("requests dropped at the session's end") != std::string::npos;
    }));
    rec->setFaults({});  // the recorder reads again, and so sees the resets
    expectTornDown("Disconnected");
}

}  // namespace
