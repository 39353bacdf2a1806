#pragma once
// Calendar dates as plain values, all in UTC (proleptic Gregorian calendar).
// A month value is the signed 32-bit number of seconds from 1970-01-01 00:00
// UTC to the month's first day at 00:00 UTC; a day value the seconds to that
// day at 00:00 UTC. Both travel to the recorder as they are.
#include <cstdint>
#include <optional>

namespace calendar {

struct YearMonth {
    int year = 0;
    int month = 0;  // 1-12
    bool operator==(const YearMonth&) const = default;
};

// Weekday of y-m-d, 0 = Sunday to 6 = Saturday (Zeller's congruence shifted
// so that 0 is Sunday); right for every date of the years 1 to 9999.
int getDaybyDate(int y, int m, int d);

// 28 to 31; 31 for every month number outside 1-12 as well.
int getDayCountOfMonth(int y, int m);

// Days from 1970-01-01 to y-m-d (negative before it). m must be 1-12.
int64_t daysFromCivil(int y, int m, int d);

// Seconds from 1970-01-01 00:00 UTC to y-m-d 00:00 UTC, in 64 bits.
inline int64_t midnightUtc(int y, int m, int d) { return daysFromCivil(y, m, d) * 86400; }

// The month value of (y, m); none when m lies outside 1-12 or a day of the
// month does not fit the 32 bits it travels in (before 1902-01, after 2037-12).
std::optional<int32_t> monthValue(int y, int m);

// The month before and after (January back is December of the year before).
YearMonth prevMonth(YearMonth ym);
YearMonth nextMonth(YearMonth ym);

// Element of the calendar's 49-cell list (row x 7 + column, rows counted from
// the bottom) that shows day d of a month whose first day is weekday f.
int dayElement(int firstWeekday, int day);

// Day value of the selected day of month (1 = the month value itself); 0 when
// no day is selected (day 0 or less).
int32_t selectedDate(int32_t monthValue, int day);

// Whole days since 1970, the division truncating toward zero.
inline int64_t dayNumber(int64_t seconds) { return seconds / 86400; }

}  // namespace calendar
