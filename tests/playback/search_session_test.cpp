// Whole search sessions against the recorder simulator on 127.0.0.1: the
// playback connect sequence, the calendar's requests, go-to-time and the
// playback clock at every speed, layouts, failures and teardown.
#include "support/search_session.h"

#include "protocol/view_rules.h"
#include "session/settings.h"
#include "support/test_net.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace searchtest;
using namespace playspeed;

namespace {

class SearchSession : public ::testing::Test {
protected:
    void SetUp() override {
        m_sim = std::make_unique<sim::RecorderSim>(viewtest::smallRecorder(4, true));
        m_port = m_sim->start("127.0.0.1", 0);
        ASSERT_GT(m_port, 0);
    }
    void TearDown() override {
        m_dlg.reset();
        m_sim->stop();
        m_log.expectNoPassword();
    }

    SearchDialog& dlg() {
        if (!m_dlg) m_dlg = std::make_unique<SearchDialog>();
        return *m_dlg;
    }

    // Watches the playback clock until it has moved `distance` recorded
    // seconds from its first value (negative: back), and checks at every
    // look that it shows no time the recorder has not reached: the clock
    // follows the recorder's own position, whatever the speed.
    void expectClockFollows(SearchDialog& d, int distance) {
        int32_t c0 = 0, c = 0;
        ASSERT_TRUE(waitUntil([&] { return (c0 = clockNow(d)) != 0; }));
        bool ahead = false;
        EXPECT_TRUE(waitUntil([&] {
            c = clockNow(d);
            // Read after the clock: the position only moves on meanwhile.
            const double pos = m_sim->playback(0).position;
            if (c != 0 && (distance > 0 ? c > pos + 1 : c < pos - 1)) ahead = true;
            return c != 0 && (distance > 0 ? c - c0 >= distance : c0 - c >= -distance);
        }, 60000)) << "the clock moved from " << c0 << " to " << c << " only";
        EXPECT_FALSE(ahead) << "the clock showed a time the recorder had not reached";
    }

    viewtest::LogCapture m_log;
    std::unique_ptr<sim::RecorderSim> m_sim;
    std::unique_ptr<SearchDialog> m_dlg;
    int m_port = 0;
};

}  // namespace

TEST_F(SearchSession, ConnectsInPlaybackModeThenPausesAndAsksTheMonth) {
    SearchDialog& d = dlg();
    ASSERT_TRUE(connect(d, m_port));
    ASSERT_TRUE(waitUntil([&] { return !blocksOn(*m_sim, 0, ASK_LOGDATE).empty(); }, 30000));

    const auto all = m_sim->requests();
    bool sawPlay = false;
    for (const auto& r : all) {
        EXPECT_NE(r.code, ASK_LIVETRANSFER) << "a playback session switches no live video";
        if (r.method == "DESCRIBE") {
            EXPECT_NE(r.url.find("/Playback/"), std::string::npos) << r.url;
        }
        if (r.method == "PLAY" && r.channel == 0) {
            sawPlay = true;
            EXPECT_NE(r.raw.find("Range: clock="), std::string::npos);
        }
    }
    EXPECT_TRUE(sawPlay);
    // The further channels' logins, as the receive thread reads them.
    EXPECT_TRUE(m_log.has("########## user rights : 1"));

    // The first command is a pause, and the month request follows it.
    size_t firstTransfer = all.size(), firstLogDate = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].code == ASK_SEARCHTRANSFER && firstTransfer == all.size()) firstTransfer = i;
        if (all[i].code == ASK_LOGDATE && firstLogDate == all.size()) firstLogDate = i;
    }
    ASSERT_LT(firstTransfer, all.size());
    EXPECT_EQ(body(all[firstTransfer], 24), SPEED_PAUSE);
    EXPECT_LT(firstTransfer, firstLogDate);
    EXPECT_EQ(all[firstLogDate].channel, 0);
    EXPECT_EQ(le32(all[firstLogDate], 16), d.m_calenda->selectedMonth());

    // The month reply highlights its days; nothing is drawn or played yet.
    EXPECT_TRUE(waitUntil([&] { return d.m_calenda->FindItemByDay(1) && d.m_calenda->FindItemByDay(1)->Highlight(); }));
    EXPECT_EQ(speed(d), "Paused");
    EXPECT_FALSE(d.m_playButton->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return status(d) == "Connected"; }, 30000));
}

TEST_F(SearchSession, GoToTimePlaysAndTheClockFollowsEverySpeed) {
    SearchDialog& d = dlg();
    ASSERT_TRUE(connect(d, m_port));
    ASSERT_TRUE(waitUntil([&] { return m_sim->streaming(0) == false && d.getCurrPlaySpeed() == SPEED_PAUSE; }));
    ASSERT_TRUE(chooseDay(d, 5));
    const int32_t day = d.m_calenda->getSelectedDate();
    ASSERT_NE(day, 0);
    // The chosen day's log information was asked for on channel 0.
    ASSERT_TRUE(waitUntil([&] { return !blocksOn(*m_sim, 0, ASK_LOGTIMELINE).empty(); }, 30000));
    const auto timeLines = blocksOn(*m_sim, 0, ASK_LOGTIMELINE);
    ASSERT_FALSE(timeLines.empty());
    EXPECT_EQ(le32(timeLines.back(), 16), day);
    // Every time-line request answered and applied first: a reply that came
    // after go-to-time would pause the playback and put the clock at midnight.
    ASSERT_TRUE(waitUntil([&] {
        const auto lines = m_log.lines();
        const size_t replies = size_t(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("REPLY_LOGINFO m_ch") != std::string::npos;
        }));
        return replies >= blocksOn(*m_sim, 0, ASK_LOGTIMELINE).size() && d.m_calenda->pendingTimeLine() == 0;
    }, 30000));
    platform::drainMainQueue();

    size_t mark = m_sim->requests().size();
    goToTime(d, 10, 20, 30);
    const int32_t t = day + 10 * 3600 + 20 * 60 + 30;
    ASSERT_TRUE(waitUntil([&] { return !transfers(*m_sim, mark).empty(); }, 30000));
    EXPECT_EQ(transfers(*m_sim, mark).back().cmd, SPEED_PLAY_X1);
    EXPECT_EQ(transfers(*m_sim, mark).back().begin, t);
    EXPECT_EQ(transfers(*m_sim, mark).back().mask, 0x0Fu);
    EXPECT_EQ(speed(d), "Play (X1)");

    // The clock follows the sender reports and the status field shows it.
    int32_t c = 0;
    ASSERT_TRUE(waitUntil([&] { return (c = clockNow(d)) != 0; }, 30000));
    EXPECT_GE(c, t - 1);
    EXPECT_LE(c, t + 10);
    // Any second of the played minute: a slow machine may show it a little later.
    ASSERT_TRUE(waitUntil([&] {
        const std::string s = status(d);
        for (int32_t v = t - 1; v <= t + 60; ++v)
            if (s.rfind(viewrules::formatClock(v), 0) == 0) return true;
        return false;
    }, 30000)) << status(d);
    expectClockFollows(d, 2);
    // Pictures reach the tiles while playing.
    EXPECT_TRUE(waitUntil([&] { return d.m_lastFrameTime[0].load() != 0 && d.m_lastFrameTime[3].load() != 0; }));

    // Pause: the clock is cleared and holds, the status keeps its text.
    d.playButtonPressed(d.m_playButton);
    EXPECT_EQ(d.getCurrPlaySpeed(), SPEED_PAUSE);
    EXPECT_EQ(speed(d), "Paused");
    EXPECT_TRUE(d.m_fowardFrameButton->isEnabled());
    EXPECT_FALSE(d.m_ffButton->isEnabled());
    const std::string held = status(d);
    waitUntil([] { return false; }, 1600);
    EXPECT_EQ(clockNow(d), 0);
    EXPECT_EQ(status(d), held);

    // Play again, then FF X1, X2, X4: the clock runs about four times as fast.
    d.playButtonPressed(d.m_playButton);
    for (int i = 0; i < 3; ++i) d.ffButtonPressed(d.m_ffButton);
    EXPECT_EQ(d.getCurrPlaySpeed(), SPEED_FF_X4);
    EXPECT_EQ(speed(d), "FF X4");
    expectClockFollows(d, 8);

    // A layout change: a pause, then the same code with the new page's channels.
    mark = m_sim->requests().size();
    d.setSplitMode(1, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return transfers(*m_sim, mark).size() >= 2; }, 30000));
    auto tr = transfers(*m_sim, mark);
    EXPECT_EQ(tr[0].cmd, SPEED_PAUSE);
    EXPECT_EQ(tr[0].mask, 0u);
    EXPECT_EQ(tr[1].cmd, SPEED_FF_X4);
    EXPECT_EQ(tr[1].mask, 0x1u);
    d.setSplitMode(16, 0, 0);

    // Reverse: the clock runs backwards.
    d.rewButtonPressed(d.m_rewButton);
    EXPECT_EQ(d.getCurrPlaySpeed(), SPEED_REW_X1);
    expectClockFollows(d, -2);
}

TEST_F(SearchSession, DisconnectAndCloseTearDownEverything) {
    SearchDialog& d = dlg();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(connect(d, m_port));
        EXPECT_TRUE(d.searchRecvThread.isSet());
        EXPECT_TRUE(d.searchRenderThread.isSet());
        ASSERT_TRUE(waitUntil([&] { return m_sim->connectionsOpen() == 4; }));
        d.connectButtonPressed(d.m_connectButton);
        EXPECT_FALSE(d.searchCommThread.isSet());
        EXPECT_FALSE(d.searchRecvThread.isSet());
        EXPECT_FALSE(d.searchRenderThread.isSet());
        EXPECT_FALSE(d.tcpSendThread.isSet());
        for (int ch = 0; ch < kChannels; ++ch) {
            EXPECT_EQ(d.m_socks[ch].load(), -1);
            EXPECT_EQ(d.m_stBuffer[ch].buffer, nullptr);
        }
        EXPECT_EQ(d.getCurrPlaySpeed(), SPEED_STOP);
        EXPECT_TRUE(waitUntil([&] { return status(d) == "Disconnected" && speed(d) == "Stopped"; }, 30000));
        EXPECT_TRUE(waitUntil([&] { return m_sim->connectionsOpen() == 0; }));
        // Without a session the timer disables every playback control.
        EXPECT_TRUE(waitUntil([&] { return !d.m_calenda->isEnabled() && !d.m_goBackButton->isEnabled(); }, 30000));
    }
    // Closing the window during a session stops it before the pictures go.
    ASSERT_TRUE(connect(d, m_port));
    d.reset();
    d.setClose();
    EXPECT_TRUE(d.getCloseSearch());
    EXPECT_FALSE(d.searchCommThread.isSet());
    EXPECT_TRUE(waitUntil([&] { return m_sim->connectionsOpen() == 0; }));
}

TEST(SearchSessionFailures, StatusTexts) {
    struct Case {
        const char* name;
        int8_t loginError;
        int8_t onChannel;
        bool noRecorder;
        bool ddns;
        const char* status;
    };
    const Case cases[] = {
        {"login refused on channel 0", -3, -1, false, false, "Invalid Password"},
        {"device not ready on a further channel", -9, 2, false, false, "Device not ready..."},
        {"no recorder", 0, -1, true, false, "Connection Failed"},
        {"registry unreachable", 0, -1, false, true, "DDNS Request Failed"},
    };
    const std::string savedRegistry = settings::ddnsRegistryHost;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Config cfg = viewtest::smallRecorder(4, false);
        cfg.loginError = c.loginError;
        cfg.loginErrorOnChannel = c.onChannel;
        sim::RecorderSim recorder(cfg);
        int port = recorder.start("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        if (c.noRecorder) recorder.stop();
        // An address that names the registry: its lookup goes to port 80 of
        // an address where nothing listens.
        if (c.ddns) settings::ddnsRegistryHost = dnstest::addr(93);

        SearchDialog d;
        viewtest::fillFields(d, port);
        if (c.ddns) d.m_textField_IPDNS->setText(QString::fromStdString(dnstest::addr(93)));
        d.connectButtonPressed(d.m_connectButton);
        EXPECT_TRUE(waitUntil([&] { return status(d) == c.status; }, 30000)) << status(d);
        EXPECT_TRUE(waitUntil([&] { return !d.searchCommThread.isRunning(); }, 30000));
        settings::ddnsRegistryHost = savedRegistry;
        if (c.loginError == -3) {
            // Refused on channel 0: no further channel was connected.
            EXPECT_EQ(recorder.connectionsAccepted(), 1);
        }
    }
}

// A one-channel recorder's only PLAY reply is read by the session thread, so
// the receive thread never sees every channel play: the session keeps itself
// alive, and playback works as on any recorder.
TEST(SearchSessionOneChannel, KeepsAliveAndPlays) {
    viewtest::LogCapture log;
    sim::RecorderSim recorder(viewtest::smallRecorder(1, true));
    const int port = recorder.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    {
        SearchDialog d;
        ASSERT_TRUE(connect(d, port));
        EXPECT_TRUE(waitUntil([&] { return d.tcpSendThread.isRunning(); }, 30000));
        EXPECT_TRUE(waitUntil([&] { return blocksOn(recorder, 0, ASK_KEEPALIVE).size() >= 2; }, 30000));
        EXPECT_EQ(recorder.connectionsAccepted(), 1);
        for (const auto& r : recorder.requests()) EXPECT_EQ(r.channel, 0) << r.method;

        ASSERT_TRUE(chooseDay(d, 5));
        goToTime(d, 12, 0, 0);
        const int32_t t = d.m_calenda->getSelectedDate() + 12 * 3600;
        int32_t c = 0;
        ASSERT_TRUE(waitUntil([&] { return (c = clockNow(d)) != 0; }, 30000));
        EXPECT_GE(c, t - 1);
        EXPECT_LE(c, t + 10);
        d.connectButtonPressed(d.m_connectButton);
        EXPECT_FALSE(d.tcpSendThread.isSet());
    }
    EXPECT_TRUE(waitUntil([&] { return recorder.connectionsOpen() == 0; }));
    log.expectNoPassword();
}

// A login reply may name more channels than a session has: sixteen are
// connected, and once all of them play the session pauses and keeps alive.
TEST(SearchSessionManyChannels, MoreThanSixteenAreCutToSixteen) {
    viewtest::LogCapture log;
    sim::RecorderSim recorder(viewtest::smallRecorder(20, false));
    const int port = recorder.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    {
        SearchDialog d;
        ASSERT_TRUE(connect(d, port));
        EXPECT_TRUE(waitUntil([&] { return d.tcpSendThread.isRunning(); }, 30000));
        EXPECT_EQ(recorder.connectionsAccepted(), 16);
        for (const auto& r : recorder.requests()) EXPECT_LT(r.channel, 16);
        // The all-playing pause, and the calendar's before it unless the
        // calendar found playback paused already: one or two, every one a
        // pause, all sent once the month has been asked.
        EXPECT_TRUE(waitUntil([&] {
            return !transfers(recorder).empty() && !blocksOn(recorder, 0, ASK_LOGDATE).empty() && d.m_sender.idle();
        }, 30000));
        EXPECT_LE(transfers(recorder).size(), 2u);
        for (const Transfer& t : transfers(recorder)) EXPECT_EQ(t.cmd, SPEED_PAUSE);
        d.connectButtonPressed(d.m_connectButton);
    }
    EXPECT_TRUE(waitUntil([&] { return recorder.connectionsOpen() == 0; }));
}

// Calendar replies shorter than their record are applied as they came, with
// zeros past their end: the calendar takes every one, its busy indicator
// stops, and go-to-time follows the day's reply.
TEST(SearchSessionShortReplies, AreAppliedWithZerosPastTheirEnd) {
    viewtest::LogCapture log;
    sim::Config cfg = viewtest::smallRecorder(2, false);
    const int64_t june = sim::RecorderSim::utcDay(2025, 6, 1);
    for (int ch = 0; ch < 2; ++ch) cfg.recordings[ch] = {{june, sim::RecorderSim::utcDay(2025, 7, 1)}};
    const int32_t day10 = int32_t(sim::RecorderSim::utcDay(2025, 6, 10));
    cfg.dlsSpans[day10] = {day10 + 3600, day10 + 7 * 3600};
    sim::RecorderSim recorder(cfg);
    const int port = recorder.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    SearchDialog d;
    ASSERT_TRUE(connect(d, port));
    ASSERT_TRUE(waitUntil([&] { return d.getCurrPlaySpeed() == SPEED_PAUSE && !blocksOn(recorder, 0, ASK_LOGDATE).empty(); }));
    sim::RecorderSim::Faults f;

    // A day mask cut after its first two bytes: days 1-16 hold recordings.
    f.shortBlockAfter = 22;
    recorder.setFaults(f);
    d.m_calenda->setMonth(2025, 6);
    setCalendarBusy(d);
    EXPECT_TRUE(waitUntil([&] { return d.m_calenda->FindItemByDay(16)->Highlight() && !calendarBusy(d); }, 30000));
    EXPECT_FALSE(d.m_calenda->FindItemByDay(17)->Highlight());

    // A span cut inside dls_end: the day's reply enables go-to-time all the same.
    f.shortBlockAfter = 26;
    recorder.setFaults(f);
    setCalendarBusy(d);
    ASSERT_TRUE(chooseDay(d, 10));
    EXPECT_FALSE(calendarBusy(d));
    EXPECT_EQ(d.m_calenda->getDlsBegin(), day10 + 3600);
    EXPECT_EQ(d.m_calenda->getDlsEnd(), (day10 + 7 * 3600) & 0xFFFF);

    // Span and 72 bytes of the time line: the rest of the line is empty.
    f.shortBlockAfter = 100;
    recorder.setFaults(f);
    ASSERT_TRUE(chooseDay(d, 11));
    ASSERT_TRUE(chooseDay(d, 10));
    EXPECT_EQ(d.m_calenda->getDlsEnd(), day10 + 7 * 3600);
    const uint8_t* line = d.m_loginfoParam[0].time_line;
    ASSERT_NE(line, nullptr);
    for (int i = 0; i < 750; ++i) ASSERT_EQ(line[i], i < 72 ? 1 : 0) << i;

    EXPECT_GE(d.m_last_errno.load(), 0);
    EXPECT_TRUE(d.searchRecvThread.isRunning());
    d.connectButtonPressed(d.m_connectButton);
    EXPECT_TRUE(waitUntil([&] { return recorder.connectionsOpen() == 0; }));
}
