// Calendar dates in UTC: weekdays, month lengths, month and day values,
// the place of a day in the grid, paging and the debounced request slot.
#include "protocol/calendar_dates.h"
#include "protocol/calendar_request.h"

#include <gtest/gtest.h>

namespace {

using calendar::YearMonth;

TEST(CalendarDates, WeekdayOfADate) {
    struct Case {
        int y, m, d, weekday;
    } cases[] = {
        {2014, 1, 1, 3},   // Wednesday
        {2015, 2, 1, 0},   // Sunday
        {2015, 8, 1, 6},   // Saturday
        {2000, 2, 1, 2},   // Tuesday
        {2000, 2, 29, 2},  // leap day
        {1970, 1, 1, 4},   // Thursday
        {1, 1, 1, 1},      // Monday (proleptic Gregorian)
        {9999, 12, 31, 5}, // Friday
    };
    for (const Case& c : cases) EXPECT_EQ(calendar::getDaybyDate(c.y, c.m, c.d), c.weekday) << c.y << "-" << c.m << "-" << c.d;
}

TEST(CalendarDates, WeekdayAgreesWithTheDayCountEveryDay) {
    // Day numbers since 1970 and Zeller's rule must agree on every date of a
    // wide span (1970-01-01 was a Thursday).
    for (int y = 1890; y <= 2110; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= calendar::getDayCountOfMonth(y, m); ++d) {
                const int64_t days = calendar::daysFromCivil(y, m, d);
                const int expect = int(((days % 7) + 7 + 4) % 7);
                ASSERT_EQ(calendar::getDaybyDate(y, m, d), expect) << y << "-" << m << "-" << d;
            }
}

TEST(CalendarDates, DaysInAMonth) {
    struct Case {
        int y, m, n;
    } cases[] = {
        {2000, 2, 29}, {2016, 2, 29}, {1900, 2, 28}, {2015, 2, 28}, {2015, 12, 31},
        {2015, 13, 31}, {2015, 0, 31}, {2015, 4, 30}, {2015, 9, 30}, {2015, 1, 31},
    };
    for (const Case& c : cases) EXPECT_EQ(calendar::getDayCountOfMonth(c.y, c.m), c.n) << c.y << "-" << c.m;
}

TEST(CalendarDates, MonthValuesAreUtcMidnightsOfTheFirst) {
    EXPECT_EQ(calendar::monthValue(2015, 3), 1425168000);  // 2015-03-01 00:00 UTC
    EXPECT_EQ(calendar::monthValue(1970, 1), 0);
    EXPECT_EQ(calendar::monthValue(1969, 12), -31 * 86400);
    EXPECT_EQ(calendar::monthValue(2016, 1), 1451606400);
    EXPECT_EQ(calendar::selectedDate(1425168000, 15), 1425168000 + 14 * 86400);  // 2015-03-15
    EXPECT_EQ(calendar::selectedDate(1425168000, 1), 1425168000);
    EXPECT_EQ(calendar::selectedDate(1425168000, 0), 0);
    EXPECT_EQ(calendar::selectedDate(1425168000, -3), 0);
}

TEST(CalendarDates, MonthsWhoseDaysDoNotFit32BitsHaveNoValue) {
    // Jan 2038 runs past 2^31 s on the 19th, Dec 1901 starts before -2^31 s.
    EXPECT_EQ(calendar::monthValue(2037, 12), 2143238400);
    EXPECT_EQ(calendar::selectedDate(2143238400, 31), 2143238400 + 30 * 86400);
    EXPECT_FALSE(calendar::monthValue(2038, 1));
    EXPECT_EQ(calendar::monthValue(1902, 1), -2145916800);
    EXPECT_FALSE(calendar::monthValue(1901, 12));
    EXPECT_FALSE(calendar::monthValue(2015, 0));
    EXPECT_FALSE(calendar::monthValue(2015, 13));
}

TEST(CalendarDates, PagingWrapsTheYear) {
    EXPECT_EQ(calendar::prevMonth({2015, 1}), (YearMonth{2014, 12}));
    EXPECT_EQ(calendar::nextMonth({2014, 12}), (YearMonth{2015, 1}));
    EXPECT_EQ(calendar::prevMonth({2015, 7}), (YearMonth{2015, 6}));
    EXPECT_EQ(calendar::nextMonth({2015, 7}), (YearMonth{2015, 8}));
}

TEST(CalendarDates, DayToGridElement) {
    // The 1st on a Wednesday: day 1 in the top date row (row 5), column 3.
    EXPECT_EQ(calendar::dayElement(3, 1), 38);
    EXPECT_EQ(calendar::dayElement(3, 31), 12);
    // A 28-day month from a Sunday fills rows 5 to 2 exactly.
    EXPECT_EQ(calendar::dayElement(0, 1), 35);
    EXPECT_EQ(calendar::dayElement(0, 28), 20);  // row 2, column 6
    // 31 days from a Saturday reach row 0, column 1; never further.
    EXPECT_EQ(calendar::dayElement(6, 31), 1);
    for (int f = 0; f < 7; ++f)
        for (int d = 1; d <= 31; ++d) {
            const int e = calendar::dayElement(f, d);
            ASSERT_GE(e, 0);
            ASSERT_LT(e, 42);  // never in the header row
        }
}

TEST(CalendarRequestSlot, GoesOutOnTheFirstTickOfALaterSecond) {
    using Tick = calendar::RequestSlot::Tick;
    calendar::RequestSlot slot;
    EXPECT_EQ(slot.tick(100).tick, Tick::Idle);

    slot.record(42, 100);
    EXPECT_EQ(slot.tick(100).tick, Tick::Wait);  // same second: the indicator starts
    slot.record(43, 100);                         // a later click replaces the value
    const auto due = slot.tick(101);
    EXPECT_EQ(due.tick, Tick::Due);
    EXPECT_EQ(due.value, 43);
    EXPECT_EQ(slot.tick(102).tick, Tick::Idle);  // sent once
    EXPECT_EQ(slot.value(), 0);
    EXPECT_EQ(slot.stamp(), 0);

    slot.record(0, 200);  // no day selected: nothing pending
    EXPECT_EQ(slot.tick(201).tick, Tick::Idle);

    // Whole seconds of a microsecond clock truncate toward zero.
    EXPECT_EQ(calendar::wholeSeconds(1'000'900'000), 1000);
    EXPECT_EQ(calendar::wholeSeconds(999'999), 0);
}

}  // namespace
