// The search window against a recorder that stops reading channel 0, and
// against one that refuses play commands: the window keeps answering, the
// commands go out in the order given, and the speed field never claims a
// playback that does not happen.
#include "support/search_session.h"
#include "support/stalled_channel.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace searchtest;
using namespace playspeed;

namespace {

void keepAnswering(int ms) { waitUntil([] { return false; }, ms); }

class SearchStall : public ::testing::Test {
protected:
    void start(const sim::RecorderSim::Faults& f = {}) {
        sim::Config cfg = viewtest::smallRecorder(4, true);
        cfg.receiveBuffer = 4096;
        m_sim = std::make_unique<sim::RecorderSim>(cfg);
        m_sim->setFaults(f);
        const int port = m_sim->start("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        m_dlg = std::make_unique<SearchDialog>();
        ASSERT_TRUE(connect(*m_dlg, port));
        // Every channel plays: the receive thread's one pause has been given
        // and keep-alive runs.
        ASSERT_TRUE(waitUntil([&] { return m_dlg->tcpSendThread.isSet(); }, 30000));
        ASSERT_TRUE(chooseDay(*m_dlg, 5));
        // Every time-line request answered and applied: a reply that came
        // later would pause what the test plays.
        ASSERT_TRUE(waitUntil([&] {
            size_t replies = 0;
            for (const std::string& l : m_log.lines()) replies += l.find("REPLY_LOGINFO m_ch") != std::string::npos;
            return m_dlg->m_calenda->pendingTimeLine() == 0 && m_dlg->m_sender.idle() &&
                   replies >= blocksOn(*m_sim, 0, ASK_LOGTIMELINE).size() && m_dlg->m_goBackButton->isEnabled();
        }, 30000));
        platform::drainMainQueue();
    }
    void TearDown() override {
        m_dlg.reset();
        if (m_sim) m_sim->stop();
        m_log.expectNoPassword();
    }
    // Search transfers (command byte) and time-line requests (day) channel 0
    // got since `from`, in arrival order.
    std::vector<std::pair<int, int32_t>> commands(size_t from) const {
        std::vector<std::pair<int, int32_t>> out;
        const auto all = m_sim->requests();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].channel != 0) continue;
            if (all[i].code == ASK_SEARCHTRANSFER) out.push_back({ASK_SEARCHTRANSFER, body(all[i], 24)});
            if (all[i].code == ASK_LOGTIMELINE) out.push_back({ASK_LOGTIMELINE, le32(all[i], 16)});
        }
        return out;
    }

    viewtest::LogCapture m_log;
    std::unique_ptr<sim::RecorderSim> m_sim;
    std::unique_ptr<SearchDialog> m_dlg;
};

TEST_F(SearchStall, PressesWhileChannelZeroCannotSendLeaveTheWindowAnsweringAndGoOutInOrder) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    SearchDialog& d = *m_dlg;
    const size_t mark = m_sim->requests().size();
    const int filled = stalltest::fillWhileUnread(d, *m_sim, 0, 0);
    ASSERT_GT(filled, 0) << "channel 0's connection took everything";
    ASSERT_TRUE(stalltest::lockJustTaken(d, 0, 8000)) << "no keep-alive send on channel 0";

    stalltest::MainThreadGaps gaps;
    gaps.start();
    goToTime(d, 10, 20, 30);
    EXPECT_EQ(speed(d), "Play (X1)");  // the controls follow at once
    QTest::mouseClick(d.m_playButton, Qt::LeftButton);
    EXPECT_EQ(speed(d), "Paused");
    CalendaItem* six = d.m_calenda->FindItemByDay(6);
    ASSERT_NE(six, nullptr);
    d.m_calenda->onClickItem(six);
    d.m_calenda->requestTimeLine();
    const int32_t day6 = d.m_calenda->getSelectedDate();
    // The calendar hands its request over on a later second's tick.
    ASSERT_EQ(d.m_calenda->pendingTimeLine(), day6);
    ASSERT_TRUE(waitUntil([&] { return d.m_calenda->pendingTimeLine() == 0; }, 30000));
    EXPECT_TRUE(m_log.has("ASK LOG TIMELINE : " + std::to_string(uint32_t(day6))));
    keepAnswering(100);
    EXPECT_LT(gaps.maxMs(), 200) << "the window did not answer for " << gaps.maxMs() << " ms";
    EXPECT_TRUE(commands(mark).empty()) << "channel 0 was read";

    m_sim->setFaults({});
    const int32_t t = d.m_calenda->selectedMonth() + 4 * 86400 + 10 * 3600 + 20 * 60 + 30;
    const std::vector<std::pair<int, int32_t>> expected = {
        {ASK_SEARCHTRANSFER, SPEED_PLAY_X1}, {ASK_SEARCHTRANSFER, SPEED_PAUSE}, {ASK_LOGTIMELINE, day6}};
    ASSERT_TRUE(waitUntil([&] { return commands(mark).size() >= expected.size(); }, 30000));
    EXPECT_EQ(commands(mark), expected);
    const auto sent = transfers(*m_sim, mark);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].begin, t);
    EXPECT_GE(blocksOn(*m_sim, 0, ASK_KEEPALIVE, mark).size(), size_t(filled));
}

TEST_F(SearchStall, ARefusedPlayCommandShowsTheRefusalAndNothingThatPlays) {
    sim::RecorderSim::Faults refuseAll;
    refuseAll.refuseSearchTransfer = -1;
    start(refuseAll);
    ASSERT_FALSE(HasFatalFailure());
    SearchDialog& d = *m_dlg;
    struct Case {
        const char* name;
        std::function<void()> press;
    } cases[] = {
        {"go to time", [&] { goToTime(d, 10, 0, 0); }},
        {"the play button", [&] { QTest::mouseClick(d.m_playButton, Qt::LeftButton); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder reads the command once the press has been looked at,
        // so that its refusal cannot come first.
        sim::RecorderSim::Faults unread = refuseAll;
        unread.stopReadingConnection = 0;
        m_sim->setFaults(unread);
        c.press();
        EXPECT_EQ(speed(d), "Play (X1)");
        m_sim->setFaults(refuseAll);
        ASSERT_TRUE(waitUntil([&] { return speed(d) == SearchDialog::kRefusedText; }, 30000)) << speed(d);
        EXPECT_EQ(d.getCurrPlaySpeed(), SPEED_STOP);
        EXPECT_FALSE(d.m_ffButton->isEnabled());
        EXPECT_FALSE(d.m_rewButton->isEnabled());
        EXPECT_FALSE(d.m_fowardFrameButton->isEnabled());
        EXPECT_FALSE(d.m_reverseFrameButton->isEnabled());
        // The play button offers to play again.
        EXPECT_TRUE(d.m_playButton->isEnabled());
        EXPECT_TRUE(d.playFaceShown());
        EXPECT_FALSE(m_sim->streaming(0));
    }
}

TEST_F(SearchStall, ARefusalOfAnEarlierCommandLeavesTheLaterOneShown) {
    sim::RecorderSim::Faults refusePauses;
    refusePauses.refuseSearchTransfer = -1;
    refusePauses.refuseSearchCmd = SPEED_PAUSE;
    start(refusePauses);
    ASSERT_FALSE(HasFatalFailure());
    SearchDialog& d = *m_dlg;
    goToTime(d, 10, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return m_sim->streaming(0); }, 30000));
    keepAnswering(300);
    EXPECT_EQ(speed(d), "Play (X1)");

    // Pause and play again in one turn of the event loop: the pause's
    // refusal is shown, if at all, after the play was given.
    d.playButtonPressed(d.m_playButton);
    goToTime(d, 11, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return m_log.has("search transfer refused"); }, 30000));
    keepAnswering(300);
    EXPECT_EQ(speed(d), "Play (X1)");
    EXPECT_EQ(d.getCurrPlaySpeed(), SPEED_PLAY_X1);
    EXPECT_TRUE(d.m_ffButton->isEnabled());
    EXPECT_TRUE(m_sim->streaming(0));
}

}  // namespace
