#include "protocol/calendar_dates.h"

namespace calendar {

int getDaybyDate(int y, int m, int d) {
    if (m == 1 || m == 2) {
        m += 12;
        y -= 1;
    }
    const int J = y / 100;
    const int K = y % 100;
    return (d + (21 * J) / 4 + (5 * K) / 4 + (26 * m + 26) / 10 - 1) % 7;
}

int getDayCountOfMonth(int y, int m) {
    switch (m) {
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    case 2:
        if (y % 400 == 0) return 29;
        if (y % 100 == 0) return 28;
        return y % 4 == 0 ? 29 : 28;
    default:
        return 31;
    }
}

int64_t daysFromCivil(int y, int m, int d) {
    // Counted in eras of 400 years from 0000-03-01, so that the leap day
    // ends a year.
    const int64_t yy = int64_t(y) - (m <= 2 ? 1 : 0);
    const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const int64_t yoe = yy - era * 400;                                  // 0-399
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // 0-365
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // 0-146096
    return era * 146097 + doe - 719468;
}

std::optional<int32_t> monthValue(int y, int m) {
    if (m < 1 || m > 12) return std::nullopt;
    const int64_t s = midnightUtc(y, m, 1);
    // Every day of the month must fit too: its day value is sent as well.
    const int64_t last = s + int64_t(getDayCountOfMonth(y, m) - 1) * 86400;
    if (s < INT32_MIN || last > INT32_MAX) return std::nullopt;
    return int32_t(s);
}

YearMonth prevMonth(YearMonth ym) { return ym.month == 1 ? YearMonth{ym.year - 1, 12} : YearMonth{ym.year, ym.month - 1}; }

YearMonth nextMonth(YearMonth ym) { return ym.month == 12 ? YearMonth{ym.year + 1, 1} : YearMonth{ym.year, ym.month + 1}; }

int dayElement(int firstWeekday, int day) {
    const int k = firstWeekday + day - 1;
    return (5 - k / 7) * 7 + k % 7;
}

int32_t selectedDate(int32_t month, int day) {
    if (day <= 0) return 0;
    // Every day of a month that has a month value fits in 32 bits.
    return int32_t(int64_t(month) + int64_t(day - 1) * 86400);
}

}  // namespace calendar
