#pragma once
// One debounced request of the calendar: the last value asked for, stamped
// with the whole second of its recording, goes out on the first timer tick
// in a later second. Clicks within one second cost one request, the last.
#include <cstdint>

namespace calendar {

// Whole seconds of a time in microseconds since 1970, truncated toward zero.
inline int32_t wholeSeconds(int64_t micros) { return int32_t(micros / 1000000); }

class RequestSlot {
public:
    enum class Tick {
        Idle,  // nothing pending
        Wait,  // pending, still the second of its recording
        Due,   // taken out of the slot: send it (when the calendar may)
    };
    struct TickResult {
        Tick tick = Tick::Idle;
        int32_t value = 0;
    };

    // A value of 0 leaves the slot empty.
    void record(int32_t value, int32_t nowSeconds) {
        m_value = value;
        m_stamp = nowSeconds;
    }

    TickResult tick(int32_t nowSeconds) {
        if (m_value == 0) return {};
        if (int64_t(nowSeconds) - int64_t(m_stamp) <= 0) return {Tick::Wait, m_value};
        const TickResult due{Tick::Due, m_value};
        m_value = 0;
        m_stamp = 0;
        return due;
    }

    int32_t value() const { return m_value; }
    int32_t stamp() const { return m_stamp; }

private:
    int32_t m_value = 0;
    int32_t m_stamp = 0;
};

}  // namespace calendar
