#pragma once
// Pauses and the clocks. The wall clock can be shifted by tests that must
// control time (staleness rules); pauses are always real.
#include <cstdint>

namespace platform {

void pauseMs(int ms);
void pauseUs(int us);

// Wall clock, seconds and microseconds since 1970 (plus the test offset).
int64_t wallSeconds();
int64_t wallMicros();
// Monotonic microseconds (not shifted): for periods and time-outs.
int64_t monoMicros();

// Tests: add this many seconds to the wall clock.
void setWallClockOffsetForTest(int64_t seconds);

}  // namespace platform
