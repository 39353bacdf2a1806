// The search window's controls on the offscreen platform, without a
// recorder: what each press leaves enabled, the play button's faces, the
// layout change's channel mask, the playback clock in the status field and
// the calendar following it, and the names assistive technology finds.
#include "support/search_session.h"

#include "live/Bitmask.h"
#include "live/VideoCIView.h"
#include "protocol/view_rules.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace searchtest;
using namespace playspeed;

namespace {

// What the controls show: the code, its text and the enabled buttons.
struct Looks {
    int code;
    const char* text;
    bool play, rew, ff, rframe, fframe, goBack;
};

void expectLooks(SearchDialog& d, const Looks& l) {
    EXPECT_EQ(d.getCurrPlaySpeed(), l.code);
    EXPECT_EQ(speed(d), l.text);
    EXPECT_EQ(d.m_playButton->isEnabled(), l.play);
    EXPECT_EQ(d.m_rewButton->isEnabled(), l.rew);
    EXPECT_EQ(d.m_ffButton->isEnabled(), l.ff);
    EXPECT_EQ(d.m_reverseFrameButton->isEnabled(), l.rframe);
    EXPECT_EQ(d.m_fowardFrameButton->isEnabled(), l.fframe);
    EXPECT_EQ(d.m_goBackButton->isEnabled(), l.goBack);
    for (QLineEdit* f : {d.m_textField_Hour, d.m_textField_Minute, d.m_textField_Second})
        EXPECT_EQ(f->isEnabled(), l.goBack);
}

class SearchControls : public ::testing::Test {
protected:
    void SetUp() override {
        m_dlg = std::make_unique<SearchDialog>();
        // The clock tick is driven by the tests themselves.
        m_dlg->m_timer->stop();
        m_dlg->resize(1000, 700);
        m_dlg->show();
    }
    void TearDown() override { m_dlg.reset(); }

    // The state a session leaves once it is up and has asked for the month.
    void asIfConnected() {
        SearchDialog& d = *m_dlg;
        d.m_isConnected = 1;
        d.setGoBackEnabled(true);
        d.m_calenda->setEnabled(true);
        d.resetSearchControls(false);
    }

    void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    viewtest::LogCapture m_log;
    std::unique_ptr<SearchDialog> m_dlg;
};

}  // namespace

TEST_F(SearchControls, EnablingFollowsTheCodesAlongAUsersPath) {
    SearchDialog& d = *m_dlg;
    SCOPED_TRACE("set-up");
    expectLooks(d, {SPEED_STOP, "Stopped", false, false, false, false, false, false});
    EXPECT_FALSE(d.m_calenda->isEnabled());

    asIfConnected();
    {
        SCOPED_TRACE("first month request");
        expectLooks(d, {SPEED_PAUSE, "Paused", false, false, false, false, false, false});
    }
    // The chosen day's log information: go-to-time comes back, the clock
    // starts at the day's midnight.
    d.m_calenda->setMonth(2026, 3);
    d.m_calenda->changeDay(d.m_calenda->FindItemByDay(14));
    d.resetSearchControls(true);
    {
        SCOPED_TRACE("day chosen");
        expectLooks(d, {SPEED_PAUSE, "Paused", false, false, false, false, false, true});
        EXPECT_EQ(d.recorderTime(0), d.m_calenda->getSelectedDate());
        EXPECT_NE(d.recorderTime(0), 0);
    }
    ASSERT_TRUE(d.playFaceShown());

    struct Step {
        const char* what;
        QPushButton* button;
        Looks after;
    };
    const Step steps[] = {
        {"go to time", d.m_goBackButton, {1, "Play (X1)", true, true, true, false, false, true}},
        {"ff", d.m_ffButton, {3, "FF X1", true, true, true, false, false, true}},
        {"ff", d.m_ffButton, {11, "FF X2", true, true, true, false, false, true}},
        {"ff", d.m_ffButton, {12, "FF X4", true, true, true, false, false, true}},
        {"ff", d.m_ffButton, {13, "FF X8", true, true, true, false, false, true}},
        {"ff", d.m_ffButton, {15, "FF X16", true, true, true, false, false, true}},
        {"ff at X16", d.m_ffButton, {3, "FF X1", true, true, true, false, false, true}},
        {"rew at FF", d.m_rewButton, {2, "REW X1", true, true, true, false, false, true}},
        {"rew", d.m_rewButton, {8, "REW X2", true, true, true, false, false, true}},
        {"rew", d.m_rewButton, {9, "REW X4", true, true, true, false, false, true}},
        {"rew", d.m_rewButton, {10, "REW X8", true, true, true, false, false, true}},
        {"rew", d.m_rewButton, {14, "REW X16", true, true, true, false, false, true}},
        {"ff at REW", d.m_ffButton, {3, "FF X1", true, true, true, false, false, true}},
        {"pause", d.m_playButton, {16, "Paused", true, false, false, true, true, true}},
        {"ff while paused (disabled)", d.m_ffButton, {16, "Paused", true, false, false, true, true, true}},
        {"frame forward", d.m_fowardFrameButton, {4, "Paused", true, false, false, true, true, true}},
        {"frame back", d.m_reverseFrameButton, {5, "Paused", true, false, false, true, true, true}},
        {"play after a step", d.m_playButton, {1, "Play (X1)", true, true, true, false, false, true}},
        {"go to time while playing", d.m_goBackButton, {1, "Play (X1)", true, true, true, false, false, true}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        click(s.button);
        expectLooks(d, s.after);
    }
    // Playing shows the pause face, and the reset of the controls leaves it
    // (the face rule only ever swaps away from the "play" face).
    EXPECT_FALSE(d.playFaceShown());
    d.m_textField_Hour->setText("7");
    d.resetSearchControls(false);
    {
        SCOPED_TRACE("month request while playing");
        expectLooks(d, {SPEED_PAUSE, "Paused", false, false, false, false, false, false});
        EXPECT_FALSE(d.playFaceShown());
        EXPECT_EQ(d.m_textField_Hour->text(), "0");
        EXPECT_EQ(d.recorderTime(0), 0);
    }

    // Paused, the button shows its "play" face; disabling it swaps it first.
    click(d.m_goBackButton);  // disabled: nothing
    EXPECT_EQ(d.getCurrPlaySpeed(), SPEED_PAUSE);
    d.resetSearchControls(true);
    click(d.m_goBackButton);
    click(d.m_playButton);
    ASSERT_TRUE(d.playFaceShown());
    d.resetSearchControls(true);
    EXPECT_FALSE(d.m_playButton->isEnabled());
    EXPECT_FALSE(d.playFaceShown());

    // Without a session the tick disables every control, the speed text too.
    click(d.m_goBackButton);
    d.m_isConnected = 0;
    d.searchTimerProc();
    expectLooks(d, {SPEED_PLAY_X1, "Play (X1)", false, false, false, false, false, false});
    EXPECT_FALSE(d.m_calenda->isEnabled());
    EXPECT_FALSE(d.m_textField_currPlaySpeed->isEnabled());
    EXPECT_FALSE(d.playFaceShown());
}

TEST_F(SearchControls, LayoutChangeKeepsTheCodeAndMarksThePagesChannels) {
    SearchDialog& d = *m_dlg;
    asIfConnected();
    d.resetSearchControls(true);
    click(d.m_goBackButton);
    for (int i = 0; i < 3; ++i) click(d.m_ffButton);
    ASSERT_EQ(d.getCurrPlaySpeed(), SPEED_FF_X4);

    struct Case {
        const char* what;
        QPushButton* button;
        uint32_t mask;
    };
    const Case cases[] = {
        {"1 tile", d.m_split_1, 0x0001},
        {"4 tiles", d.m_split_4, 0x000F},
        {"9 tiles", d.m_split_9, 0x01FF},
        {"9 tiles, next page wraps to channels 0 and 1", d.m_split_9, 0xFE03},
        {"10 tiles", d.m_split_10, 0x03FF},
        {"10 tiles, next page wraps to channels 0 to 3", d.m_split_10, 0xFC0F},
        {"16 tiles", d.m_split_16, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        click(c.button);
        EXPECT_EQ(uint32_t(d.m_displayChannelMask->mask()), c.mask);
        EXPECT_EQ(d.getCurrPlaySpeed(), SPEED_FF_X4);
        EXPECT_EQ(speed(d), "FF X4");
        EXPECT_TRUE(d.m_ffButton->isEnabled());
    }
    // Paused stays paused with the frame steps; stopped ends as "Stopped".
    click(d.m_playButton);
    click(d.m_split_4);
    expectLooks(d, {SPEED_PAUSE, "Paused", true, false, false, true, true, true});
    d.searchTransfer(SPEED_STOP, 0);
    click(d.m_split_1);
    EXPECT_EQ(d.getCurrPlaySpeed(), SPEED_STOP);
    EXPECT_EQ(speed(d), "Stopped");
}

TEST_F(SearchControls, ClockShowsTheChannelFarthestInTheDirectionAndTheCalendarFollows) {
    SearchDialog& d = *m_dlg;
    asIfConnected();
    d.m_calenda->setMonth(2026, 3);
    d.m_calenda->changeDay(d.m_calenda->FindItemByDay(14));
    auto shown = [&] {
        platform::drainMainQueue();
        return status(d);
    };
    const int32_t day14 = int32_t(sim::RecorderSim::utcDay(2026, 3, 14));

    // Forward: the latest channel; reverse: the earliest.
    struct Case {
        int code;
        int32_t ch0, ch1;
        const char* text;
    };
    const Case cases[] = {
        {SPEED_PLAY_X1, 10 * 3600 + 5, 10 * 3600 + 7, "2026-03-14 10:00:07"},
        {SPEED_REW_X4, 10 * 3600 + 5, 10 * 3600 + 7, "2026-03-14 10:00:05"},
        {SPEED_FRAME_FORWARD, 10 * 3600 + 5, 10 * 3600 + 7, "2026-03-14 10:00:07"},
        {SPEED_FRAME_REVERSE, 10 * 3600 + 5, 10 * 3600 + 7, "2026-03-14 10:00:05"},
        {SPEED_PLAY_X1, 0, 11 * 3600, "2026-03-14 11:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        d.searchTransfer(c.code, 0);
        if (c.ch0) d.setRecorderTime(0, day14 + c.ch0, 0);
        d.setRecorderTime(1, day14 + c.ch1, 0);
        d.searchTimerProc();
        EXPECT_EQ(shown(), c.text);
        EXPECT_EQ(d.m_calenda->getSelectedDay(), 14);
    }

    // Every time 0 (right after a command): the field keeps its text.
    d.searchTransfer(SPEED_PAUSE, 0);
    d.searchTimerProc();
    EXPECT_EQ(shown(), "2026-03-14 11:00:00");

    // Past midnight: the next day of the same month, no month request.
    d.searchTransfer(SPEED_PLAY_X1, 0);
    d.setRecorderTime(2, day14 + 86400 + 3, 0);
    d.searchTimerProc();
    EXPECT_EQ(shown(), "2026-03-15 00:00:03");
    EXPECT_EQ(d.m_calenda->getSelectedMonth(), 3);
    EXPECT_EQ(d.m_calenda->getSelectedDay(), 15);

    // Into the next month: that month with day 1; back over the first: the
    // previous month's last day. December to January counts as later.
    struct Turn {
        int32_t t;
        int year, month, day;
    };
    const Turn turns[] = {
        {int32_t(sim::RecorderSim::utcDay(2026, 4, 1) + 60), 2026, 4, 1},
        {int32_t(sim::RecorderSim::utcDay(2026, 3, 31) + 60), 2026, 3, 31},
        {int32_t(sim::RecorderSim::utcDay(2026, 2, 27) + 60), 2026, 2, 28},
        {int32_t(sim::RecorderSim::utcDay(2027, 1, 9) + 60), 2027, 1, 1},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.month);
        d.searchTransfer(SPEED_PLAY_X1, 0);
        d.setRecorderTime(0, t.t, 0);
        d.searchTimerProc();
        EXPECT_EQ(d.m_calenda->getSelectedYear(), t.year);
        EXPECT_EQ(d.m_calenda->getSelectedMonth(), t.month);
        EXPECT_EQ(d.m_calenda->getSelectedDay(), t.day);
        EXPECT_EQ(shown(), viewrules::formatClock(t.t));
    }
}

TEST_F(SearchControls, AccessibleNamesAndDescriptions) {
    SearchDialog& d = *m_dlg;
    auto named = [&](const QString& name) {
        std::vector<QWidget*> found;
        for (QWidget* w : d.findChildren<QWidget*>())
            if (w->accessibleName() == name) found.push_back(w);
        return found;
    };
    struct Name {
        const char* name;
        QWidget* widget;
    };
    std::vector<Name> names = {
        {"Hour", d.m_textField_Hour},         {"Minute", d.m_textField_Minute},
        {"Second", d.m_textField_Second},     {"Go To Time", d.m_goBackButton},
        {"Play", d.m_playButton},             {"Reverse", d.m_rewButton},
        {"Fast Forward", d.m_ffButton},       {"Reverse Frame", d.m_reverseFrameButton},
        {"Forward Frame", d.m_fowardFrameButton}, {"Speed", d.m_textField_currPlaySpeed},
        {"Status", d.m_textField_Time},       {"Calendar", d.m_calenda},
        {"IP/DNS", d.m_textField_IPDNS},      {"Port", d.m_textField_Port},
        {"ID", d.m_textField_ID},             {"Password", d.m_textField_Pwd},
    };
    const std::vector<std::string> tiles = [] {
        std::vector<std::string> t;
        for (int i = 1; i <= kChannels; ++i) t.push_back("CH-" + std::to_string(i));
        return t;
    }();
    for (int i = 0; i < kChannels; ++i) names.push_back({tiles[size_t(i)].c_str(), d.getView(i)});
    for (const Name& n : names) {
        SCOPED_TRACE(n.name);
        const auto found = named(QString::fromUtf8(n.name));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], n.widget);
    }
    // The play button keeps its name on either face.
    d.m_playButton->swapFaces();
    EXPECT_EQ(d.m_playButton->accessibleName(), "Play");

    // The status and speed texts are read out as descriptions.
    d.statusDisplay("2026-03-14 10:00:07");
    platform::drainMainQueue();
    EXPECT_EQ(d.m_textField_Time->accessibleDescription(), "2026-03-14 10:00:07");
    d.searchTransfer(SPEED_FF_X8, 0);
    EXPECT_EQ(d.m_textField_currPlaySpeed->accessibleDescription(), "FF X8");
    EXPECT_EQ(d.m_connectButton->text(), "Connect");
}
