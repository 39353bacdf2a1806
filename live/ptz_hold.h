#pragma once
// A PTZ press on its way to the recorder, shared by the press and its stop
// (live/ptz_hold.cpp): the stop goes out no sooner than the button was held
// after the press went out, however late the two go (a channel in its
// handshake, or one whose connection takes nothing, holds both).
#include <atomic>
#include <cstdint>

namespace live {

struct PtzPress {
    int ch = 0;                      // main: the channel the press went to
    int64_t pressedUs = 0;           // main: when the button went down (monotonic)
    std::atomic<int64_t> sentUs{0};  // sender: when its command went out (0: not, or it found no connection)
};

}  // namespace live
