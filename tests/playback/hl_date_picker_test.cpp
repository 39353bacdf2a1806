// The day picker as a real widget: outlines of the recording days, the month
// arrows' requests and the day-change notice.
#include "calendar_test_support.h"
#include "playback/HLDatePicker.h"
#include "protocol/calendar_dates.h"

#include <QAbstractItemView>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <map>

namespace {

using caltest::Owner;
using Calls = std::vector<std::string>;

// Remembers where each date was painted (in the month view's coordinates).
class Picker : public HLDatePicker {
public:
    mutable std::map<QDate, QRect> cells;

protected:
    void paintCell(QPainter* p, const QRect& r, QDate d) const override {
        HLDatePicker::paintCell(p, r, d);
        cells[d] = r;
    }
};

class DayPicker : public ::testing::Test {
protected:
    void SetUp() override {
        picker.resize(320, 240);
        picker.setParent(&owner);
        picker.setDateValue(QDate(2015, 3, 10));
        picker.setCurrentPage(2015, 3);
        picker.show();
        view = picker.findChild<QAbstractItemView*>("qt_calendar_calendarview");
        ASSERT_NE(view, nullptr);
        render();
    }

    QImage render() {
        picker.cells.clear();
        return view->viewport()->grab().toImage();
    }
    // Strong blue pixels (the outline colour) on the cell of a date.
    int outlinePixels(const QImage& img, QDate d) {
        const auto it = picker.cells.find(d);
        if (it == picker.cells.end()) return 0;
        int n = 0;
        const QRect r = it->second;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.blue() > 200 && c.red() < 90 && c.green() < 90) ++n;
            }
        return n;
    }
    void clickDate(QDate d) {
        render();
        ASSERT_TRUE(picker.cells.count(d));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, picker.cells[d].center());
    }
    void pressArrow(const char* name) {
        auto* arrow = picker.findChild<QToolButton*>(name);
        ASSERT_NE(arrow, nullptr);
        QTest::mouseClick(arrow, Qt::LeftButton);
    }

    Owner owner;
    Picker picker;
    QAbstractItemView* view = nullptr;
};

TEST_F(DayPicker, OutlinesTheRecordingDaysOfItsMonth) {
    picker.setDayMask((1 << 0) | (1 << 14));  // the 1st and the 15th
    // Without a month nothing is outlined, whatever the mask.
    QImage img = render();
    EXPECT_EQ(outlinePixels(img, QDate(2015, 3, 1)), 0);

    picker.setMonth(QDate(2015, 3, 1));
    img = render();
    EXPECT_GT(outlinePixels(img, QDate(2015, 3, 1)), 20);
    EXPECT_GT(outlinePixels(img, QDate(2015, 3, 15)), 20);
    EXPECT_EQ(outlinePixels(img, QDate(2015, 3, 2)), 0);
    EXPECT_EQ(outlinePixels(img, QDate(2015, 3, 10)), 0);  // the picked day, not a recording day
    EXPECT_EQ(outlinePixels(img, QDate(2015, 4, 1)), 0);   // the next month's days on the page

    // Another page than the month given: no outlines until the owner feeds it.
    picker.setCurrentPage(2015, 4);
    img = render();
    EXPECT_EQ(outlinePixels(img, QDate(2015, 4, 1)), 0);
    EXPECT_EQ(outlinePixels(img, QDate(2015, 3, 31)), 0);
}

TEST_F(DayPicker, ArrowsAskForTheMonthNextToTheGivenOne) {
    picker.setMonth(QDate(2015, 1, 1));
    pressArrow("qt_calendar_prevmonth");
    pressArrow("qt_calendar_prevmonth");  // the given month does not move: the same request
    const std::string dec2014 = "logDate " + std::to_string(*calendar::monthValue(2014, 12));
    EXPECT_EQ(owner.take(), (Calls{dec2014, dec2014}));
    EXPECT_EQ(picker.monthShown(), 1);  // the picker itself paged (from March) twice
    EXPECT_EQ(picker.selectedDate(), QDate(2015, 3, 10));

    picker.setMonth(QDate(2014, 12, 1));
    pressArrow("qt_calendar_nextmonth");
    EXPECT_EQ(owner.take(), (Calls{"logDate " + std::to_string(*calendar::monthValue(2015, 1))}));

    // Without a month there is nothing to count from.
    picker.setMonth(QDate());
    pressArrow("qt_calendar_nextmonth");
    EXPECT_TRUE(owner.take().empty());
}

TEST_F(DayPicker, TellsTheOwnerOnlyWhenTheDayChanges) {
    QSignalSpy spy(&picker, &HLDatePicker::dayChanged);
    clickDate(QDate(2015, 3, 10));  // the day set before: no change
    EXPECT_TRUE(owner.take().empty());
    EXPECT_EQ(spy.count(), 0);

    clickDate(QDate(2015, 3, 15));
    EXPECT_EQ(owner.take(), (Calls{"reset 0"}));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), int(calendar::midnightUtc(2015, 3, 15)));
    clickDate(QDate(2015, 3, 15));  // the same day again
    EXPECT_EQ(spy.count(), 0);

    picker.setDateValue(QDate(2015, 3, 20));  // set by the owner: no notice
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(owner.take().empty());
}

TEST_F(DayPicker, CellGeometryAndInvalidPoints) {
    picker.setMonth(QDate(2014, 1, 1));  // a Wednesday
    picker.setDayMask(1);
    const float H = float(picker.height());
    const calendar::RectF d1 = picker.getCellRect(1, HLDatePicker::getDayOfWeek(picker.month()));
    EXPECT_FLOAT_EQ(d1.x, 60.2f);
    EXPECT_FLOAT_EQ(d1.y, H - 55);
    EXPECT_FALSE(picker.isInInvalidDate({d1.x + 9, d1.y + 8}));  // day 1 holds recordings
    const calendar::RectF d5 = picker.getCellRect(5, 3);
    EXPECT_TRUE(picker.isInInvalidDate({d5.x + 9, d5.y + 8}));
    EXPECT_EQ(HLDatePicker::getFirstDayOfMonth(QDate(2015, 3, 17)), QDate(2015, 3, 1));
}

}  // namespace
