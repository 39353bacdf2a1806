/*
 * Pauses sleep the calling thread for real time. The wall clock adds a test offset, kept in
 * seconds and scaled to microseconds on each read. The monotonic clock never takes that offset.
 */
#include "platform/Time.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {
// Seconds that tests add to the wall clock; only its own value is shared, hence the relaxed
// accesses.
std::atomic<int64_t> g_offset{0};
}

void pauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void pauseUs(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

int64_t wallMicros() {
    using namespace std::chrono;
    // An offset of 2 adds 2000000 µs to the system clock's reading.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() +
           g_offset.load(std::memory_order_relaxed) * 1000000;
}

// Integer division truncates, so an offset shifts this by whole seconds.
int64_t wallSeconds() { return wallMicros() / 1000000; }

int64_t monoMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void setWallClockOffsetForTest(int64_t seconds) { g_offset.store(seconds, std::memory_order_relaxed); }

}  // namespace platform
