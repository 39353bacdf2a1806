#pragma once
// A small owner for the calendar and the day picker that records what it is
// sent, and a clock the tests move by hand.
#include "playback/CalendaParent.h"

#include <QColor>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace caltest {

struct Owner : CalendaParent {
    std::vector<std::string> calls;  // "logDate 123", "logTimeLine 456", "reset 1", "goBack 0"
    void logDate(int32_t month) override { calls.push_back("logDate " + std::to_string(month)); }
    void logTimeLine(int32_t day) override { calls.push_back("logTimeLine " + std::to_string(day)); }
    void resetSearchControls(bool fromSelectedDay) override { calls.push_back(fromSelectedDay ? "reset 1" : "reset 0"); }
    void setGoBackEnabled(bool enabled) override { calls.push_back(enabled ? "goBack 1" : "goBack 0"); }
    // Calls since the last take, and forget them.
    std::vector<std::string> take() {
        std::vector<std::string> c;
        c.swap(calls);
        return c;
    }
};

// Microseconds since 1970, set by the test.
struct FakeClock {
    int64_t micros = 0;
    void setSeconds(double s) { micros = int64_t(s * 1e6); }
};

inline bool isBluish(QColor c) { return c.blue() > c.red() + 25 && c.blue() > c.green() + 25; }
inline bool isGreyish(QColor c) {
    return std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12;
}

}  // namespace caltest
