// The month calendar as a real widget on the offscreen platform: what it
// shows, what clicks do, what it asks its owner for and when, and its looks
// by pixels.
#include "calendar_test_support.h"
#include "playback/CalendaCtrl.h"
#include "protocol/calendar_dates.h"
#include "support/log_capture.h"

#include <QAccessible>
#include <QApplication>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using caltest::Owner;
using calendar::PointF;
using calendar::RectF;
using Calls = std::vector<std::string>;

constexpr int32_t kMarch2015 = 1425168000;  // 2015-03-01 00:00 UTC, a Sunday
constexpr int32_t kDay = 86400;

class Calendar : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setSeconds(kMarch2015 + 10 * kDay + 3600.1);  // some moment, 0.1 s past a whole second
        cal.setClock([this] { return clock.micros; });
        cal.resize(400, 300);
        cal.m_logDatePI = &busy;
        cal.show();
        cal.setParent(&owner);
        cal.setEnabled(true);
        cal.setMonth(2015, 3);
        cal.requestTimerProc();  // drop the month request of set-up once it is due
        clock.setSeconds(clock.micros / 1e6 + 1);
        cal.requestTimerProc();
        owner.take();
    }

    // A click at a point of the calendar's bottom-left coordinates.
    void clickAt(PointF p) { QTest::mouseClick(&cal, Qt::LeftButton, {}, QPoint(int(p.x), int(300 - p.y))); }
    static PointF centre(RectF r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
    void clickDay(int day) {
        CalendaItem* c = cal.FindItemByDay(day);
        ASSERT_NE(c, nullptr);
        clickAt(centre(c->ItemRect()));
    }
    void clickElement(int e) { clickAt(centre(cal.item(e)->ItemRect())); }
    void press(RectF button) {
        const PointF p = centre(button);
        QTest::mousePress(&cal, Qt::LeftButton, {}, QPoint(int(p.x), int(300 - p.y)));
    }
    void release() { QTest::mouseRelease(&cal, Qt::LeftButton, {}, QPoint(1, 1)); }
    void advance(double seconds) { clock.micros += int64_t(seconds * 1e6); }
    bool busyNow() const { return busy.maximum() == 0; }

    // Pixel of the calendar image at a bottom-left point.
    static QColor at(const QImage& img, PointF p) { return img.pixelColor(int(p.x), int(300 - p.y)); }
    // A point of a cell away from its text and its rounded corners.
    static PointF fillPoint(const CalendaItem* c) {
        const RectF r = c->ItemRect();
        return {r.x + 4, r.y + r.h / 2};
    }

    caltest::FakeClock clock;
    Owner owner;
    QProgressBar busy;
    CalendaCtrl cal;
};

TEST(CalendarDateArithmetic, ComponentsAreUtcWhateverTheLocalZone) {
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    for (const char* zone : {"Pacific/Kiritimati", "Etc/GMT+12", "UTC"}) {
        setenv("TZ", zone, 1);
        tzset();
        const int64_t dec29 = calendar::midnightUtc(2014, 12, 29);  // in ISO week 1 of 2015
        EXPECT_EQ(CalendaCtrl::extractYear(dec29), 2014) << zone;
        EXPECT_EQ(CalendaCtrl::extractYear(calendar::midnightUtc(2016, 1, 1)), 2016) << zone;
        EXPECT_EQ(CalendaCtrl::extractMonth(kMarch2015), 3) << zone;
        EXPECT_EQ(CalendaCtrl::extractDay(kMarch2015), 1) << zone;
        EXPECT_EQ(CalendaCtrl::extractDay(kMarch2015 - 1), 28) << zone;
        EXPECT_EQ(CalendaCtrl::extractYearAndMonth(kMarch2015 - 1), (PointF{2015, 2})) << zone;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(CalendaCtrl::getDayCountOfMonth(2000, 2), 29);
    EXPECT_EQ(CalendaCtrl::getDaybyDate(2014, 1, 1), 3);
}

TEST(CalendarSetUp, ShowsTheCurrentUtcMonthDisabledAndAsksNothing) {
    Owner owner;
    CalendaCtrl cal;
    const int64_t now = time(nullptr);
    EXPECT_EQ(cal.getSelectedYear(), CalendaCtrl::extractYear(now));
    EXPECT_EQ(cal.getSelectedMonth(), CalendaCtrl::extractMonth(now));
    EXPECT_FALSE(cal.isEnabled());
    EXPECT_TRUE(cal.QWidget::isEnabled());  // grid clicks still reach it
    EXPECT_EQ(cal.Parent(), nullptr);
    EXPECT_EQ(cal.pendingLogDate(), 0);
    EXPECT_EQ(cal.accessibleName(), "Calendar");
    for (int j = 0; j < 7; ++j) {
        const CalendaItem* h = cal.item(42 + j);
        EXPECT_EQ(h->Text(), QString(QChar("SMTWTFS"[j])));
        EXPECT_TRUE(h->IsDayItem());
        EXPECT_EQ(h->IsSunday(), j == 0);
        EXPECT_EQ(h->Index(), (PointF{0, float(j)}));
    }
    EXPECT_EQ(cal.item(0)->Index(), (PointF{6, 0}));
    EXPECT_FALSE(cal.item(0)->IsDayItem());
    EXPECT_TRUE(cal.item(35)->IsSunday());
    EXPECT_EQ(cal.item(49), nullptr);
}

TEST_F(Calendar, MonthsFillTheGridFromTheTopRow) {
    struct Case {
        int y, m;
        std::vector<std::pair<int, int>> dayAtElement;  // (day, element)
        std::vector<int> emptyRows;
    } cases[] = {
        {2014, 1, {{1, 38}, {31, 12}}, {0}},              // from a Wednesday
        {2015, 2, {{1, 35}, {28, 20}}, {1, 0}},           // 28 days from a Sunday: rows 5 to 2
        {2015, 8, {{1, 41}, {30, 0}, {31, 1}}, {}},       // 31 days from a Saturday reach row 0
    };
    for (const Case& c : cases) {
        cal.setMonth(c.y, c.m);
        EXPECT_EQ(cal.selectedMonth(), *calendar::monthValue(c.y, c.m));
        for (auto [day, element] : c.dayAtElement) {
            EXPECT_EQ(cal.item(element)->DayOfMonth(), day) << c.y << "-" << c.m;
            EXPECT_EQ(cal.item(element)->Text(), QString::number(day));
            EXPECT_EQ(cal.FindItemByDay(day), cal.item(element));
        }
        for (int row : c.emptyRows)
            for (int j = 0; j < 7; ++j) {
                EXPECT_EQ(cal.item(row * 7 + j)->DayOfMonth(), 0);
                EXPECT_EQ(cal.item(row * 7 + j)->Text(), "");
            }
        EXPECT_EQ(cal.FindItemByDay(calendar::getDayCountOfMonth(c.y, c.m) + 1), nullptr);
        EXPECT_EQ(cal.getSelectedDate(), 0);
    }
}

TEST_F(Calendar, ADayClickSelectsItAndAsksForItsLogInformation) {
    testsupport::LogCapture log;
    clickDay(15);
    EXPECT_EQ(cal.getSelectedDay(), 15);
    EXPECT_EQ(cal.getSelectedDate(), kMarch2015 + 14 * kDay);
    EXPECT_EQ(cal.getSelectedYear(), 2015);
    EXPECT_EQ(cal.getSelectedMonth(), 3);
    EXPECT_TRUE(cal.FindItemByDay(15)->Selected());
    // The day becomes the start, go-back follows its highlight, then the
    // request disables go-back until the reply.
    EXPECT_EQ(owner.take(), (Calls{"reset 1", "goBack 0", "reset 0"}));
    EXPECT_EQ(cal.pendingTimeLine(), kMarch2015 + 14 * kDay);
    EXPECT_TRUE(log.hasLine(">>>>>> request TimeLine : " + std::to_string(kMarch2015 + 14 * kDay)));

    clickDay(16);  // the selection moves
    EXPECT_FALSE(cal.FindItemByDay(15)->Selected());
    EXPECT_TRUE(cal.FindItemByDay(16)->Selected());
    EXPECT_EQ(cal.currSelectItem(), cal.FindItemByDay(16));
}

TEST_F(Calendar, HeaderAndEmptyCellsKeepTheSelection) {
    clickDay(15);
    owner.take();
    for (int e : {44 /* header, Tuesday */, 0 /* empty cell of row 0 */}) {
        clickElement(e);
        EXPECT_EQ(owner.take(), (Calls{"goBack 0", "reset 0"})) << e;
        EXPECT_EQ(cal.getSelectedDay(), 15);
        EXPECT_EQ(cal.pendingTimeLine(), kMarch2015 + 14 * kDay);  // asks again for the day still selected
    }
}

TEST_F(Calendar, ClicksOnTheGridEdges) {
    const RectF I = cal.getItemRect();
    const float topDateRow = I.y + I.h * 5.5f / 7;
    // x = I.x is column 0: the Sunday of the top date row, the 1st of March 2015.
    clickAt({I.x, topDateRow});
    EXPECT_EQ(cal.getSelectedDay(), 1);
    owner.take();
    for (PointF p : {PointF{I.x + I.w, topDateRow} /* right edge */, PointF{I.x + 20, I.y} /* bottom edge */,
                     PointF{200, 20} /* outside the box */, PointF{200, 260} /* month strip */}) {
        clickAt(p);
        EXPECT_EQ(cal.getSelectedDay(), 1) << p.x << "," << p.y;
        EXPECT_TRUE(owner.take().empty()) << p.x << "," << p.y;
    }
    EXPECT_FALSE(cal.backButtonDown());
    EXPECT_FALSE(cal.forwardButtonDown());
    // Only the left button clicks.
    const PointF day9 = centre(cal.FindItemByDay(9)->ItemRect());
    QTest::mouseClick(&cal, Qt::RightButton, {}, QPoint(int(day9.x), int(300 - day9.y)));
    EXPECT_EQ(cal.getSelectedDay(), 1);
    EXPECT_TRUE(owner.take().empty());
}

TEST_F(Calendar, ButtonsPageTheMonthsAcrossTheYear) {
    cal.setMonth(2015, 1);
    owner.take();
    press(cal.getBackButtonRect());
    EXPECT_TRUE(cal.backButtonDown());
    EXPECT_EQ(cal.getSelectedMonth(), 1);  // pages on release
    release();
    EXPECT_FALSE(cal.backButtonDown());
    EXPECT_EQ(cal.getSelectedYear(), 2014);
    EXPECT_EQ(cal.getSelectedMonth(), 12);
    EXPECT_EQ(owner.take(), (Calls{"reset 0"}));  // the new month's request pauses playback
    EXPECT_EQ(cal.pendingLogDate(), *calendar::monthValue(2014, 12));

    press(cal.getForwardButtonRect());
    release();
    EXPECT_EQ(cal.getSelectedYear(), 2015);
    EXPECT_EQ(cal.getSelectedMonth(), 1);
    EXPECT_EQ(cal.pendingLogDate(), *calendar::monthValue(2015, 1));
}

TEST_F(Calendar, PagingBackToTheClickedMonthRestoresItsDay) {
    clickDay(15);
    owner.take();
    cal.onClickForward();
    EXPECT_EQ(cal.getSelectedMonth(), 4);
    EXPECT_EQ(cal.getSelectedDay(), 0);
    EXPECT_EQ(cal.currSelectItem(), nullptr);
    cal.onClickBack();
    EXPECT_EQ(cal.getSelectedDay(), 15);
    EXPECT_TRUE(cal.FindItemByDay(15)->Selected());
    EXPECT_EQ(owner.take(), (Calls{"reset 0", "reset 0"}));  // two month requests, no day request

    // With an empty cell clicked last (no day selected), nothing comes back.
    cal.setMonth(2015, 3);
    clickElement(0);
    cal.onClickForward();
    cal.onClickBack();
    EXPECT_EQ(cal.getSelectedDay(), 0);
    EXPECT_EQ(cal.currSelectItem(), nullptr);
}

TEST_F(Calendar, DisabledButtonsDoNotPageButTheirFlagClears) {
    cal.setEnabled(false);
    for (bool back : {true, false}) {
        press(back ? cal.getBackButtonRect() : cal.getForwardButtonRect());
        EXPECT_TRUE(back ? cal.backButtonDown() : cal.forwardButtonDown());
        release();
        EXPECT_FALSE(cal.backButtonDown() || cal.forwardButtonDown());
        EXPECT_EQ(cal.getSelectedMonth(), 3);
    }
    // Grid clicks still select, and ask for nothing.
    clickDay(9);
    EXPECT_EQ(cal.getSelectedDay(), 9);
    EXPECT_EQ(cal.pendingTimeLine(), 0);
    EXPECT_EQ(owner.take(), (Calls{"reset 1", "goBack 0"}));
}

TEST_F(Calendar, PagingStopsWhereMonthsLeaveTheir32Bits) {
    cal.setMonth(2037, 12);
    cal.onClickForward();
    EXPECT_EQ(cal.getSelectedYear(), 2037);
    EXPECT_EQ(cal.getSelectedMonth(), 12);
    cal.setMonth(1902, 1);
    cal.onClickBack();
    EXPECT_EQ(cal.getSelectedYear(), 1902);
    EXPECT_EQ(cal.getSelectedMonth(), 1);
    cal.changeYearAndMonth(2015, 13);
    EXPECT_EQ(cal.getSelectedMonth(), 1);
}

TEST_F(Calendar, TwoQuickDayClicksCostOneRequestForTheSecondDay) {
    clickDay(15);
    advance(0.3);
    clickDay(16);
    owner.take();
    cal.requestTimerProc();  // same second
    EXPECT_TRUE(owner.take().empty());
    advance(0.7);
    cal.requestTimerProc();
    EXPECT_EQ(owner.take(), (Calls{"logTimeLine " + std::to_string(kMarch2015 + 15 * kDay)}));
    advance(1);
    cal.requestTimerProc();
    EXPECT_TRUE(owner.take().empty());
}

TEST_F(Calendar, ARequestGoesOutOnTheFirstTickOfALaterSecond) {
    // Recorded 0.1 s past a whole second: the tick 0.4 s later only starts the
    // indicator, the first tick after the next whole second sends it.
    clock.setSeconds(5000000.1);
    cal.requestLogDate();
    owner.take();
    advance(0.4);
    cal.requestTimerProc();
    EXPECT_TRUE(owner.take().empty());
    EXPECT_TRUE(busyNow());
    advance(0.5);  // 5000001.0
    cal.requestTimerProc();
    EXPECT_EQ(owner.take(), (Calls{"logDate " + std::to_string(kMarch2015)}));
    EXPECT_TRUE(busyNow());  // it stops with the reply, not with the send

    // Recorded 0.9 s past: a tick 0.2 s later sends it.
    clock.setSeconds(5000010.9);
    cal.requestLogDate();
    owner.take();
    advance(0.2);
    cal.requestTimerProc();
    EXPECT_EQ(owner.take(), (Calls{"logDate " + std::to_string(kMarch2015)}));
}

TEST_F(Calendar, MonthAndDayDueOnOneTickGoMonthFirst) {
    clickDay(15);
    cal.requestLogDate();
    owner.take();
    advance(1);
    cal.requestTimerProc();
    EXPECT_EQ(owner.take(), (Calls{"logDate " + std::to_string(kMarch2015),
                                   "logTimeLine " + std::to_string(kMarch2015 + 14 * kDay)}));
}

TEST_F(Calendar, ARequestThatComesDueWhileDisabledOrParentlessIsDropped) {
    for (int variant = 0; variant < 2; ++variant) {
        clickDay(15 + variant);
        cal.requestLogDate();
        if (variant == 0)
            cal.setEnabled(false);
        else
            cal.setParent(nullptr);
        EXPECT_FALSE(busyNow());
        owner.take();
        advance(1);
        cal.requestTimerProc();
        cal.setEnabled(true);
        cal.setParent(&owner);
        advance(1);
        cal.requestTimerProc();
        EXPECT_TRUE(owner.take().empty()) << variant;
        EXPECT_EQ(cal.pendingLogDate(), 0);
        EXPECT_EQ(cal.pendingTimeLine(), 0);
    }
}

TEST_F(Calendar, WithoutAnOwnerClicksStillSelect) {
    cal.setParent(nullptr);
    clickDay(20);
    clickElement(44);
    cal.onClickForward();
    EXPECT_EQ(cal.getSelectedMonth(), 4);
    EXPECT_EQ(cal.pendingLogDate(), 0);
    EXPECT_EQ(cal.pendingTimeLine(), 0);
    cal.onLogDate(1);
    cal.onTimeLine(1, 2);
    EXPECT_TRUE(owner.take().empty());
}

TEST_F(Calendar, MonthReplyHighlightsTheDaysOfItsMask) {
    cal.setMonth(2015, 4);  // 30 days
    owner.take();
    cal.onTimeLine(100, 200);
    cal.onLogDate(int32_t(0x80000001u | (1u << 29) | (1u << 30)));  // days 1, 30, 31 and bit 31
    for (int d = 1; d <= 30; ++d) EXPECT_EQ(cal.FindItemByDay(d)->Highlight(), d == 1 || d == 30) << d;
    EXPECT_EQ(cal.getDlsBegin(), 0);
    EXPECT_EQ(cal.getDlsEnd(), 0);
    EXPECT_EQ(owner.take(), (Calls{"reset 1"}));  // no selected cell: no go-back from the mask

    cal.onLogDate(0x4);  // a new mask replaces the old highlights
    EXPECT_FALSE(cal.FindItemByDay(1)->Highlight());
    EXPECT_TRUE(cal.FindItemByDay(3)->Highlight());
    for (int e = 42; e < 49; ++e) EXPECT_FALSE(cal.item(e)->Highlight());
}

TEST_F(Calendar, GoBackWaitsForTheDaysReplyWhateverItsHighlight) {
    cal.onLogDate(1 << 4);  // the 5th holds recordings
    owner.take();
    for (int day : {5, 6}) {
        clickDay(day);
        const Calls calls = owner.take();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "reset 0") << day;  // disabled until the reply
        busy.setRange(0, 0);
        cal.onTimeLine(1000 + day, 2000 + day);
        EXPECT_EQ(owner.take(), (Calls{"reset 1"})) << day;
        EXPECT_EQ(cal.getDlsBegin(), 1000 + day);
        EXPECT_EQ(cal.getDlsEnd(), 2000 + day);
        EXPECT_FALSE(busyNow());
    }
    // A month reply sets go-back from the selected cell's highlight.
    cal.onLogDate(1 << 5);
    EXPECT_EQ(owner.take(), (Calls{"goBack 1"}));
    cal.onLogDate(0);
    EXPECT_EQ(owner.take(), (Calls{"goBack 0"}));
}

TEST_F(Calendar, EnabledAndDisabledLooks) {
    cal.onLogDate((1 << 9) | (1 << 14));  // the 10th and the 15th hold recordings
    clickDay(15);                          // selected and highlighted
    const CalendaItem* selected = cal.FindItemByDay(15);
    const CalendaItem* highlighted = cal.FindItemByDay(10);
    const CalendaItem* plain = cal.FindItemByDay(11);

    const QImage on = cal.grab().toImage();
    const QColor bgOn = at(on, fillPoint(plain));
    EXPECT_TRUE(caltest::isBluish(at(on, fillPoint(selected)))) << at(on, fillPoint(selected)).name().toStdString();
    EXPECT_TRUE(caltest::isGreyish(at(on, fillPoint(highlighted))));
    EXPECT_LT(at(on, fillPoint(highlighted)).lightness() + 20, bgOn.lightness());  // darker than the box

    cal.setEnabled(false);
    const QImage off = cal.grab().toImage();
    for (const CalendaItem* c : {selected, highlighted, plain})
        EXPECT_EQ(at(off, fillPoint(c)), bgOn) << c->DayOfMonth();  // no fills at all

    // The selected day number: blue while enabled, white like the others when not.
    const auto blueIn = [](const QImage& img, RectF r) {
        int n = 0;
        for (int y = int(300 - r.y - r.h); y < int(300 - r.y); ++y)
            for (int x = int(r.x); x < int(r.x + r.w); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.blue() > 180 && c.red() < 90 && c.green() < 90) ++n;
            }
        return n;
    };
    EXPECT_GT(blueIn(on, selected->ItemRect()), 5);
    EXPECT_EQ(blueIn(off, selected->ItemRect()), 0);
    EXPECT_EQ(blueIn(on, plain->ItemRect()), 0);
}

TEST_F(Calendar, HeldButtonsAreBlueOnlyWhileEnabled) {
    const RectF back = cal.getBackButtonRect();
    const PointF discPoint{back.x + 7.5f, back.y + 2.5f};  // below the arrow, inside the disc
    const QColor idle = at(cal.grab().toImage(), discPoint);
    EXPECT_TRUE(caltest::isGreyish(idle));
    press(back);
    EXPECT_TRUE(caltest::isBluish(at(cal.grab().toImage(), discPoint)));
    release();
    cal.setEnabled(false);
    press(back);
    EXPECT_EQ(at(cal.grab().toImage(), discPoint), idle);
    release();
    // The arrow itself is white.
    EXPECT_EQ(at(cal.grab().toImage(), PointF{back.x + 8.5f, back.y + 7.5f}), QColor(Qt::white));
}

TEST_F(Calendar, TheMonthLabelIsDrawnInTheStrip) {
    const RectF M = cal.getMonthRect();
    const auto darkIn = [&](const QImage& img) {
        int n = 0;
        for (int y = int(300 - M.y - M.h); y < int(300 - M.y); ++y)
            for (int x = int(M.x + 30); x < int(M.x + M.w - 30); ++x)
                if (img.pixelColor(x, y).lightness() < 80) ++n;
        return n;
    };
    EXPECT_GT(darkIn(cal.grab().toImage()), 20);
}

TEST_F(Calendar, SetEnabledStopsTheIndicator) {
    busy.setRange(0, 0);
    cal.setEnabled(true);
    EXPECT_FALSE(busyNow());
    clickDay(3);
    cal.requestTimerProc();  // same second: busy
    EXPECT_TRUE(busyNow());
    cal.onLogDate(0);
    EXPECT_FALSE(busyNow());
}

// The keyboard: a cursor over the shown month's days, drawn while the
// calendar has the focus; Enter and Space pick as a click does, Page Up and
// Page Down page as the buttons do.
TEST_F(Calendar, TheKeyboardMovesOverTheDaysAndPicksAsAClickDoes) {
    cal.activateWindow();
    cal.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&cal));
    ASSERT_TRUE(cal.hasFocus());
    EXPECT_EQ(cal.cursorDay(), 11);  // no day selected: today, the 11th of the month shown

    const struct {
        Qt::Key key;
        int day;
    } moves[] = {{Qt::Key_Home, 1}, {Qt::Key_Left, 1},  {Qt::Key_Right, 2}, {Qt::Key_Down, 9}, {Qt::Key_Up, 2},
                 {Qt::Key_Up, 2},   {Qt::Key_End, 31}, {Qt::Key_Down, 31}, {Qt::Key_Right, 31}, {Qt::Key_Up, 24}};
    for (const auto& m : moves) {
        QTest::keyClick(&cal, m.key);
        EXPECT_EQ(cal.cursorDay(), m.day) << QKeySequence(m.key).toString().toStdString();
    }
    EXPECT_EQ(cal.getSelectedDay(), 0);  // moving picks nothing
    EXPECT_TRUE(owner.take().empty());

    // The cursor's ring in the highlight colour, only while focused.
    const auto ringPixels = [&](const QImage& img) {
        const RectF r = cal.FindItemByDay(24)->ItemRect();
        const QColor hl = cal.palette().color(QPalette::Highlight);
        int n = 0;
        for (int x = int(r.x) + 6; x < int(r.x + r.w) - 6; ++x) {
            const QColor c = img.pixelColor(x, int(300 - r.y - r.h) + 1);
            if (std::abs(c.red() - hl.red()) + std::abs(c.green() - hl.green()) + std::abs(c.blue() - hl.blue()) < 90) ++n;
        }
        return n;
    };
    EXPECT_GT(ringPixels(cal.grab().toImage()), 5);

    for (Qt::Key pick : {Qt::Key_Return, Qt::Key_Space}) {
        QTest::keyClick(&cal, Qt::Key_Left);
        const int day = cal.cursorDay();
        QTest::keyClick(&cal, pick);
        EXPECT_EQ(cal.getSelectedDay(), day);
        EXPECT_TRUE(cal.FindItemByDay(day)->Selected());
        EXPECT_EQ(owner.take(), (Calls{"reset 1", "goBack 0", "reset 0"}));  // as a click on the day
        EXPECT_EQ(cal.pendingTimeLine(), kMarch2015 + (day - 1) * kDay);
    }

    QTest::keyClick(&cal, Qt::Key_PageDown);
    EXPECT_EQ(cal.getSelectedMonth(), 4);
    EXPECT_EQ(owner.take(), (Calls{"reset 0"}));  // as the forward button: the new month's request
    EXPECT_EQ(cal.pendingLogDate(), *calendar::monthValue(2015, 4));
    QTest::keyClick(&cal, Qt::Key_PageUp);
    EXPECT_EQ(cal.getSelectedMonth(), 3);
    EXPECT_EQ(cal.getSelectedDay(), 22);  // the day picked last comes back with its month

    cal.clearFocus();
    EXPECT_EQ(ringPixels(cal.grab().toImage()), 0);
}

// On the accessibility bus: the month, the two buttons and every day by its
// date; a day's press picks it as a click does, a button's pages.
TEST_F(Calendar, TheBusNamesEveryDayAndItsPressIsAClick) {
    cal.onLogDate(1 << 9);  // the 10th holds recordings
    owner.take();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&cal);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::List);
    EXPECT_EQ(a->text(QAccessible::Name), "Calendar");
    EXPECT_EQ(a->text(QAccessible::Value), "2015.03");
    ASSERT_EQ(a->childCount(), 2 + 31);
    EXPECT_EQ(a->child(0)->text(QAccessible::Name), "Previous Month");
    EXPECT_EQ(a->child(1)->text(QAccessible::Name), "Next Month");
    for (int day = 1; day <= 31; ++day) {
        QAccessibleInterface* d = a->child(1 + day);
        EXPECT_EQ(d->text(QAccessible::Name), QString::asprintf("2015-03-%02d", day));
        EXPECT_EQ(d->role(), QAccessible::ListItem);
        EXPECT_EQ(d->text(QAccessible::Description), day == 10 ? "holds recordings" : "");
        EXPECT_EQ(a->indexOfChild(d), 1 + day);
        // Where the day is drawn, on the screen.
        const QRect local(cal.mapFromGlobal(d->rect().topLeft()), d->rect().size());
        EXPECT_TRUE(local.contains(qtRect(cal.FindItemByDay(day)->ItemRect(), 300).center().toPoint())) << day;
    }

    QAccessibleInterface* fifteenth = a->child(1 + 15);
    ASSERT_NE(fifteenth->actionInterface(), nullptr);
    EXPECT_EQ(fifteenth->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    EXPECT_FALSE(fifteenth->state().selected);
    fifteenth->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(cal.getSelectedDay(), 15);
    EXPECT_TRUE(fifteenth->state().selected);
    EXPECT_EQ(owner.take(), (Calls{"reset 1", "goBack 0", "reset 0"}));
    EXPECT_EQ(cal.pendingTimeLine(), kMarch2015 + 14 * kDay);

    a->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(a->text(QAccessible::Value), "2015.04");
    ASSERT_EQ(a->childCount(), 2 + 30);
    EXPECT_EQ(a->child(2 + 29)->text(QAccessible::Name), "2015-04-30");
    cal.setEnabled(false);
    EXPECT_TRUE(a->child(0)->state().disabled);  // paging does nothing while disabled
    EXPECT_FALSE(a->child(2)->state().disabled);  // a day is picked all the same
}

// A calendar made while the bus listens (its naming already shows it there)
// is shown with its own interface, not that of a plain frame.
TEST(CalendarOnTheBus, MadeWhileTheBusListensItShowsItsDays) {
    QAccessible::setActive(true);
    {
        CalendaCtrl cal;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&cal);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::List);
        EXPECT_EQ(a->childCount(), 2 + CalendaCtrl::getDayCountOfMonth(cal.getSelectedYear(), cal.getSelectedMonth()));
    }
    QAccessible::setActive(false);
}

}  // namespace
