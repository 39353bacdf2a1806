// A search window against recorders that misbehave: a channel that never
// answers, a calendar reply that lies about its length, a login refused on a
// further channel, a reply nobody asked for, a recorder that drops the
// session, a PLAY reply that comes as the user disconnects. Each ends where
// the user expects: the window tells what happened, claims nothing that is
// not so, and leaves no thread of the session behind.
#include "support/search_session.h"

#include "session/receive_mode.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace searchtest;
using namespace playspeed;

namespace {

int64_t elapsedMs(int64_t fromUs) { return (platform::monoMicros() - fromUs) / 1000; }

class SearchFault : public ::testing::Test {
protected:
    void TearDown() override {
        m_dlg.reset();
        if (m_sim) m_sim->stop();
        m_log.expectNoPassword();
    }
    void startRecorder(const sim::Config& cfg) {
        m_sim = std::make_unique<sim::RecorderSim>(cfg);
        m_port = m_sim->start("127.0.0.1", 0);
        ASSERT_GT(m_port, 0);
    }
    SearchDialog& dlg() {
        if (!m_dlg) m_dlg = std::make_unique<SearchDialog>();
        return *m_dlg;
    }
    // Connected, paused after every channel played, the month's days shown.
    void connectAndPause(SearchDialog& d) {
        ASSERT_TRUE(connect(d, m_port));
        ASSERT_TRUE(waitUntil([&] { return d.tcpSendThread.isSet() && d.getCurrPlaySpeed() == SPEED_PAUSE; }, 30000));
        ASSERT_TRUE(waitUntil([&] { return m_log.has("onLogDate m_ch = 0"); }, 30000));
    }
    // The session has ended by itself, showing `text`: not connected, not
    // playing, nothing busy, every thread stopped and every connection closed.
    void expectEnded(SearchDialog& d, const std::string& text, int withinMs = 30000) {
        ASSERT_TRUE(waitUntil([&] { return !d.searchCommThread.isRunning(); }, withinMs)) << status(d);
        EXPECT_TRUE(waitUntil([&] { return status(d) == text; }, 30000)) << status(d);
        EXPECT_EQ(speed(d), "Stopped");
        EXPECT_EQ(d.m_connectButton->text().toStdString(), "Connect");
        EXPECT_FALSE(d.tcpSendThread.isSet());
        EXPECT_FALSE(d.searchRecvThread.isRunning());
        EXPECT_FALSE(d.searchRenderThread.isRunning());
        for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(d.m_socks[ch].load(), -1) << ch;
        // The playback clock's tick puts every playback control off.
        EXPECT_TRUE(waitUntil([&] { return !d.m_calenda->isEnabled() && !d.m_goBackButton->isEnabled(); }, 30000));
        EXPECT_FALSE(calendarBusy(d));
        EXPECT_FALSE(d.m_playButton->isEnabled());
        EXPECT_TRUE(waitUntil([&] { return m_sim->connectionsOpen() == 0; }, 30000));
    }

    viewtest::LogCapture m_log;
    std::unique_ptr<sim::RecorderSim> m_sim;
    std::unique_ptr<SearchDialog> m_dlg;
    int m_port = 0;
};

// One channel never answers: it is given up, the others pause and are kept
// alive, and a recorder that drops connections without keep-alive keeps them.
TEST_F(SearchFault, AChannelThatNeverAnswersIsGivenUpAndTheOthersAreKeptAlive) {
    startRecorder(viewtest::smallRecorder(4, true));
    sim::RecorderSim::Faults f;
    f.silentConnection = 2;
    f.sessionTimeoutMs = rx::kHandshakeBoundMs + 5000;
    m_sim->setFaults(f);
    SearchDialog& d = dlg();
    const int64_t t0 = platform::monoMicros();
    ASSERT_TRUE(connect(d, m_port));
    ASSERT_TRUE(waitUntil([&] { return d.tcpSendThread.isSet(); }, rx::kHandshakeBoundMs + 10000));
    EXPECT_GE(m_log.find("[ ch:2 ] no reply to its OPTIONS for 15 s: channel given up"), 0);
    EXPECT_EQ(d.m_socks[2].load(), -1);
    EXPECT_TRUE(waitUntil([&] { return d.getCurrPlaySpeed() == SPEED_PAUSE; }));
    // Past the recorder's time-out, counted from the others' last handshake request.
    waitUntil([&] { return elapsedMs(t0) > 2 * rx::kHandshakeBoundMs + 3000; }, 2 * rx::kHandshakeBoundMs + 4000);
    EXPECT_EQ(m_sim->connectionsOpen(), 3);
    for (int ch : {0, 1, 3})
        EXPECT_TRUE(waitUntil([&] { return blocksOn(*m_sim, ch, ASK_KEEPALIVE).size() >= 5; }, 30000)) << "channel " << ch;
    EXPECT_EQ(status(d), "Connected");
    EXPECT_EQ(d.m_last_errno.load(), 0);

    // The channels that answer play.
    ASSERT_TRUE(chooseDay(d, 5));
    goToTime(d, 12, 0, 0);
    EXPECT_TRUE(waitUntil([&] { return d.m_lastFrameTime[0].load() != 0 && d.m_lastFrameTime[3].load() != 0; }));
    d.connectButtonPressed(d.m_connectButton);
    EXPECT_TRUE(waitUntil([&] { return status(d) == "Disconnected"; }));
}

// A log-date reply that claims far more body than a reply can hold: the
// connection cannot be read on, and the session ends with a text instead of
// channel 0 going deaf under "Connected". A new session works.
TEST_F(SearchFault, ALogDateReplyThatLiesAboutItsLengthEndsTheSession) {
    startRecorder(viewtest::smallRecorder(2, false));
    SearchDialog& d = dlg();
    for (int64_t length : {int64_t(4294967295), int64_t(300000)}) {
        SCOPED_TRACE(length);
        connectAndPause(d);
        ASSERT_FALSE(HasFatalFailure());
        sim::RecorderSim::Faults f;
        f.logDateContentLength = length;
        m_sim->setFaults(f);
        d.m_calenda->setMonth(2025, 6);
        setCalendarBusy(d);
        expectEnded(d, "Connection Failed");
        EXPECT_GE(m_log.find("unreadable reply"), 0);
        m_sim->setFaults({});
    }
    connectAndPause(d);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(chooseDay(d, 1));
    EXPECT_TRUE(d.m_goBackButton->isEnabled());
}

// A refused login on a further channel ends the session with its text, as
// in the live window: nothing would play.
TEST_F(SearchFault, ALoginRefusedOnAFurtherChannelEndsTheSessionWithItsText) {
    struct Case {
        int8_t error;
        const char* text;
    } cases[] = {{-9, "Device not ready..."}, {-3, "Invalid Password"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim::Config cfg = viewtest::smallRecorder(3, false);
        cfg.loginError = c.error;
        cfg.loginErrorOnChannel = 2;
        startRecorder(cfg);
        SearchDialog& d = dlg();
        viewtest::fillFields(d, m_port);
        d.connectButtonPressed(d.m_connectButton);
        expectEnded(d, c.text);
        m_sim->stop();
    }
}

// A log-info reply while no day is chosen (none yet, or the month turned
// since it was asked): go-to-time stays off, nothing moves to 1970.
TEST_F(SearchFault, ALogInfoReplyWhileNoDayIsChosenIsIgnored) {
    startRecorder(viewtest::smallRecorder(2, false));
    SearchDialog& d = dlg();
    connectAndPause(d);
    ASSERT_FALSE(HasFatalFailure());

    std::vector<uint8_t> block(778, 0);
    std::memcpy(block.data(), "YBXC", 4);
    wire::wr32le(block.data() + 4, 778);
    block[8] = MSG_RTSP_STORLOGINFO;
    const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 0\r\nContent-Length: 778\r\n\r\n";
    std::vector<uint8_t> unasked(head.begin(), head.end());
    unasked.insert(unasked.end(), block.begin(), block.end());
    const auto ignoredReplies = [&] {
        const auto lines = m_log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("while no day is chosen, ignored") != std::string::npos; });
    };
    // The reply arrives; what the window shows after a tick of its clock is
    // what it showed before (a chosen day's midnight may be shown already).
    const auto expectIgnored = [&] {
        const int year = d.m_calenda->getSelectedYear(), month = d.m_calenda->getSelectedMonth();
        const std::string shown = status(d);
        const auto before = ignoredReplies();
        ASSERT_TRUE(m_sim->sendRaw(0, unasked));
        ASSERT_TRUE(waitUntil([&] { return ignoredReplies() > before; }));
        waitUntil([] { return false; }, 700);
        EXPECT_FALSE(d.m_goBackButton->isEnabled());
        EXPECT_EQ(d.recorderTime(0), 0);
        EXPECT_EQ(d.m_calenda->getSelectedYear(), year);
        EXPECT_EQ(d.m_calenda->getSelectedMonth(), month);
        EXPECT_EQ(status(d), shown);
        EXPECT_EQ(status(d).find("1970"), std::string::npos) << status(d);
    };

    ASSERT_EQ(d.m_calenda->getSelectedDate(), 0);
    ASSERT_EQ(status(d), "Connected");
    expectIgnored();

    // A day chosen, then the month turned: its selection is gone.
    ASSERT_TRUE(chooseDay(d, 1));
    d.m_calenda->onClickForward();
    ASSERT_EQ(d.m_calenda->getSelectedDate(), 0);
    ASSERT_TRUE(waitUntil([&] { return !d.m_goBackButton->isEnabled(); }));
    expectIgnored();
    d.connectButtonPressed(d.m_connectButton);
}

// The recorder drops the session: the window says so, not "Disconnected".
TEST_F(SearchFault, ARecorderDroppingTheSessionShowsNetworkLoss) {
    startRecorder(viewtest::smallRecorder(2, false));
    SearchDialog& d = dlg();
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        connectAndPause(d);
        ASSERT_FALSE(HasFatalFailure());
        m_sim->closeAll(reset);
        expectEnded(d, "Network loss...");
        EXPECT_EQ(d.m_last_errno.load(), -2);
    }
}

// Disconnect and the window's close show their result as soon as the
// session's threads have stopped. The recorder's rest of 1 s between two
// sessions is left to the next one: Disconnect does not wait it out.
TEST_F(SearchFault, DisconnectAndCloseShowTheirResultAtOnce) {
    startRecorder(viewtest::smallRecorder(4, false));
    SearchDialog& d = dlg();
    connectAndPause(d);
    ASSERT_FALSE(HasFatalFailure());
    d.connectButtonPressed(d.m_connectButton);
    EXPECT_EQ(status(d), "Disconnected");
    EXPECT_FALSE(d.searchCommThread.isSet());
    EXPECT_GE(m_log.find("End searchRecvThread!"), 0);
    const int64_t endedUs = d.m_sessionEndedUs.load();
    ASSERT_GT(endedUs, 0);

    // Connect again at once: the new session, not the Disconnect, waits for
    // the rest, and its first request comes after it.
    const size_t before = m_sim->requests().size();
    ASSERT_TRUE(connect(d, m_port));
    const auto all = m_sim->requests();
    ASSERT_GT(all.size(), before);
    EXPECT_GE(all[before].atUs - endedUs, 1'000'000) << "the recorder got no rest";
    EXPECT_TRUE(m_log.has("the recorder's rest after the last session: ")) << "Disconnect waited the rest out";
    ASSERT_TRUE(waitUntil([&] { return d.tcpSendThread.isSet(); }, 30000));

    // The close returns once the session has ended, its threads with it.
    const int ended = m_log.find("End of searchCommThread");
    ASSERT_GE(ended, 0);
    d.reset();
    EXPECT_FALSE(d.searchCommThread.isSet());
    EXPECT_FALSE(d.searchRecvThread.isSet());
    EXPECT_FALSE(d.tcpSendThread.isSet());
    const auto lines = m_log.lines();
    EXPECT_TRUE(std::any_of(lines.begin() + ended + 1, lines.end(), [](const std::string& l) {
        return l.find("End of searchCommThread") != std::string::npos;
    })) << "the close returned before its session ended";
}

// A last PLAY reply that arrives while the session stops must not start a
// keep-alive thread that outlives it (and would send into the next session).
TEST_F(SearchFault, NoKeepAliveThreadOutlivesItsSession) {
    startRecorder(viewtest::smallRecorder(2, false));
    SearchDialog& d = dlg();
    // The reply comes 500 ms after its request; the stop begins around then.
    for (int pressAfterMs = 400; pressAfterMs <= 520; pressAfterMs += 20) {
        SCOPED_TRACE(pressAfterMs);
        sim::RecorderSim::Faults f;
        f.latePlayReplyConnection = m_sim->connectionsAccepted() + 1;  // channel 1 of the next session
        m_sim->setFaults(f);
        const size_t from = m_sim->requests().size();
        ASSERT_TRUE(connect(d, m_port));
        int64_t playUs = 0;
        ASSERT_TRUE(waitUntil([&] {
            const auto all = m_sim->requests();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].channel == 1 && all[i].method == "PLAY") playUs = all[i].atUs;
            return playUs != 0;
        }, 30000));
        waitUntil([&] { return platform::monoMicros() >= playUs + pressAfterMs * 1000; }, 2000);
        d.connectButtonPressed(d.m_connectButton);
        EXPECT_FALSE(d.tcpSendThread.isSet());
        EXPECT_FALSE(d.searchRecvThread.isSet());
    }
}

}  // namespace
