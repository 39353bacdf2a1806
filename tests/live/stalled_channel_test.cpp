// A recorder that stops reading channel 0 while the user steers another
// channel's camera or changes the layout: the window never waits for a
// socket, the healthy channels get every request while channel 0's send is
// stuck, and channel 0 gets its own whole and in order once the recorder
// reads again.
#include "live/PTZButton.h"
#include "session/settings.h"
#include "support/fault_session.h"
#include "support/send_record.h"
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
    // request lock up to 3 s. m_mark: the requests before the fill;
    // m_stuck: the place of that keep-alive send among the ends of channel 0's.
    void stallChannelZero() {
        m_sends.clear();
        sim::Config cfg = recorder(4);
        cfg.receiveBuffer = 4096;
        startPlaying(cfg);
        if (HasFatalFailure()) return;
        for (int ch = 0; ch < 4; ++ch) m_sock[ch] = dlg->m_socks[ch].load();
        m_mark = rec->requests().size();
        m_markUs = platform::monoMicros();
        m_filled = stalltest::fillWhileUnread(*dlg, *rec, 0, 0);
        ASSERT_GT(m_filled, 0) << "channel 0's connection took everything";
        ASSERT_TRUE(stalltest::lockJustTaken(*dlg, 0, 30000)) << "no keep-alive send on channel 0";
        // With the lock taken, the next of channel 0's sends to end is that one.
        m_stuck = m_sends.endedOn(m_sock[0]);
    }
    // Byte 16 (the command or video bit) of each block with this code that ch got since `from`.
    std::vector<int> commands(int ch, int code, size_t from) const {
        return sessiontest::bodyBytes(blocks(ch, code, from), 16);
    }
    // Every send of channel ch with this code since the fill ended before
    // channel 0's stuck send did: none waited for it. (That send ends at its
    // 3 s send bound or once the recorder reads again, which the test lets
    // it do only later; the others take milliseconds.)
    void expectNotBehindChannelZero(int ch, int code, size_t count) const {
        const uint64_t stuckEnd = m_sends.nthEndOn(m_sock[0], m_stuck);
        ASSERT_NE(stuckEnd, 0u) << "channel 0's send has not ended";
        auto sent = m_sends.blocksOn(m_sock[ch], code);
        std::erase_if(sent, [&](const testsupport::SendRecord::Send& s) { return s.enterUs < m_markUs; });
        EXPECT_EQ(sent.size(), count) << "channel " << ch;
        for (const auto& s : sent) EXPECT_LT(s.exitSeq, stuckEnd) << "channel " << ch << " waited for channel 0";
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

    testsupport::SendRecord m_sends;
    size_t m_mark = 0;
    int64_t m_markUs = 0;
    int m_filled = 0;
    size_t m_stuck = 0;
    int m_sock[4] = {-1, -1, -1, -1};  // the channels' connections in this session
};

TEST_F(StalledChannel, PtzPressAndStopReachAHealthyChannelInOrderWhileChannelZeroCannotSend) {
    struct Case {
        const char* name;
        bool readsAgainAtOnce;  // else: not before channel 0's send has run out its bound
    } cases[] = {
        {"channel 0 reads nothing more until its send gave up", false},
        {"channel 0 reads again once channel 3 got its commands", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stallChannelZero();
        ASSERT_FALSE(HasFatalFailure());
        const size_t mark = m_mark;
        const int filled = m_filled;
        const int64_t stalledUs = platform::monoMicros();
        dlg->setSelectChannel(3);

        QTest::mousePress(dlg->m_ptzUp, Qt::LeftButton);
        keepAnswering(100);
        QTest::mouseRelease(dlg->m_ptzUp, Qt::LeftButton);
        // The same on channel 0 itself, whose press cannot go out now.
        dlg->setSelectChannel(0);
        QTest::mouseClick(dlg->m_ptzUp, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return commands(3, ASK_PTZCONTROL, mark).size() >= 2; }, 30000));
        if (!c.readsAgainAtOnce) {
            ASSERT_TRUE(waitUntil([&] { return log.atUsAfter("1. tcpSend:select timeout", stalledUs) >= 0; }, 30000));
            EXPECT_LT(blocks(0, ASK_KEEPALIVE, mark).size(), size_t(filled)) << "channel 0 was read";
        }
        rec->setFaults({});
        EXPECT_EQ(commands(3, ASK_PTZCONTROL, mark), (std::vector<int>{settings::ptz::up, 0}));

        // Channel 0 gets everything it was asked for, whole and in order.
        ASSERT_TRUE(waitUntil([&] { return blocks(0, ASK_KEEPALIVE, mark).size() >= size_t(filled); }, 30000));
        expectWholeOnChannelZero(mark);
        ASSERT_TRUE(waitUntil([&] { return dlg->m_sender.idle(); }, 30000));
        EXPECT_EQ(commands(3, ASK_PTZCONTROL, mark).size(), 2u);
        EXPECT_EQ(commands(0, ASK_PTZCONTROL, mark), (std::vector<int>{settings::ptz::up, 0}));
        expectNotBehindChannelZero(3, ASK_PTZCONTROL, 2);
        // The window never sent, so it never waited for a connection or a request lock.
        EXPECT_FALSE(m_sends.anyOnMainThread());
        stopWithinBound("Disconnected");
    }
}

TEST_F(StalledChannel, LayoutChangeReachesTheHealthyChannelsAndDisconnectDropsWhatChannelZeroStillHolds) {
    stallChannelZero();
    ASSERT_FALSE(HasFatalFailure());
    const size_t mark = m_mark;

    QTest::mouseClick(dlg->m_split_4, Qt::LeftButton);  // every connected channel off, then channels 0-3 on
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int ch = 1; ch < 4; ++ch)
                if (commands(ch, ASK_LIVETRANSFER, mark).size() < 2) return false;
            return true;
        },
        30000));
    for (int ch = 1; ch < 4; ++ch) EXPECT_EQ(commands(ch, ASK_LIVETRANSFER, mark), (std::vector<int>{0, 1})) << ch;
    EXPECT_TRUE(commands(0, ASK_LIVETRANSFER, mark).empty());

    // Disconnect while channel 0 still cannot send and a keep-alive send on
    // it has just begun: the sender's wait and that send end by the stop,
    // not by their 3 s bound, and what the sender holds is dropped.
    ASSERT_TRUE(stalltest::lockJustTaken(*dlg, 0, 30000)) << "no keep-alive send on channel 0";
    const int64_t stopUs = platform::monoMicros();
    dlg->stopTcpCommThread();
    EXPECT_GE(log.atUsAfter("tcpSend: session stopped", stopUs), 0);
    EXPECT_LT(log.atUsAfter("1. tcpSend:select timeout", stopUs), 0);
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("[ ch:0 ] ", 0) == 0 && l.find("requests dropped at the session's end") != std::string::npos;
    }));
    for (int ch = 1; ch < 4; ++ch) expectNotBehindChannelZero(ch, ASK_LIVETRANSFER, 2);
    EXPECT_FALSE(m_sends.anyOnMainThread());
    rec->setFaults({});  // the recorder reads again, and so sees the resets
    expectTornDown("Disconnected");
}

}  // namespace
