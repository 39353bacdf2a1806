#pragma once
// Play-speed codes of recorded playback and the rules that hang on them: the
// speed text, the direction of the playback clock, which buttons a code
// enables, and what each button sends next. Pure: values in, values out.
#include <cstdint>

namespace playspeed {

enum SpeedCode : int {
    SPEED_STOP = 0,
    SPEED_PLAY_X1 = 1,
    SPEED_REW_X1 = 2,
    SPEED_FF_X1 = 3,
    SPEED_FRAME_FORWARD = 4,
    SPEED_FRAME_REVERSE = 5,
    SPEED_REW_X2 = 8,
    SPEED_REW_X4 = 9,
    SPEED_REW_X8 = 10,
    SPEED_FF_X2 = 11,
    SPEED_FF_X4 = 12,
    SPEED_FF_X8 = 13,
    SPEED_REW_X16 = 14,
    SPEED_FF_X16 = 15,
    SPEED_PAUSE = 16,
    SPEED_REW_X32 = 17,
};

enum class Direction { None, Forward, Reverse };

constexpr Direction directionOf(int code) {
    switch (code) {
    case SPEED_PLAY_X1: case SPEED_FF_X1: case SPEED_FRAME_FORWARD:
    case SPEED_FF_X2: case SPEED_FF_X4: case SPEED_FF_X8: case SPEED_FF_X16:
        return Direction::Forward;
    case SPEED_REW_X1: case SPEED_FRAME_REVERSE:
    case SPEED_REW_X2: case SPEED_REW_X4: case SPEED_REW_X8: case SPEED_REW_X16: case SPEED_REW_X32:
        return Direction::Reverse;
    default: return Direction::None;
    }
}

// The speed field's text; null for a code that leaves the text as it is.
constexpr const char* speedText(int code) {
    switch (code) {
    case SPEED_STOP: return "Stopped";
    case SPEED_PLAY_X1: return "Play (X1)";
    case SPEED_REW_X1: return "REW X1";
    case SPEED_FF_X1: return "FF X1";
    case SPEED_REW_X2: return "REW X2";
    case SPEED_REW_X4: return "REW X4";
    case SPEED_REW_X8: return "REW X8";
    case SPEED_FF_X2: return "FF X2";
    case SPEED_FF_X4: return "FF X4";
    case SPEED_FF_X8: return "FF X8";
    case SPEED_REW_X16: return "REW X16";
    case SPEED_FF_X16: return "FF X16";
    case SPEED_PAUSE: return "Paused";
    case SPEED_REW_X32: return "REW X32";
    default: return nullptr;
    }
}

// Clocks are stored and pictures drawn only while the recorder plays.
constexpr bool isRunning(int code) { return code != SPEED_STOP && code != SPEED_PAUSE; }

// The frame-step buttons work while paused or stepping.
constexpr bool frameStepsEnabled(int code) {
    return code == SPEED_FRAME_FORWARD || code == SPEED_FRAME_REVERSE || code == SPEED_PAUSE;
}
// Reverse and fast forward work while playing at any speed.
constexpr bool ffRewEnabled(int code) {
    return code == SPEED_PLAY_X1 || code == SPEED_REW_X1 || code == SPEED_FF_X1 ||
           (code > SPEED_FRAME_REVERSE && code != SPEED_PAUSE);
}

// What each button sends from the current code; -1: the press does nothing.
constexpr int playPressed(int code) {
    return (code == SPEED_STOP || code == SPEED_FRAME_FORWARD || code == SPEED_FRAME_REVERSE || code == SPEED_PAUSE)
               ? SPEED_PLAY_X1
               : SPEED_PAUSE;
}
constexpr int rewPressed(int code) {
    if (code == SPEED_STOP || code == SPEED_PAUSE) return -1;
    switch (code) {
    case SPEED_REW_X1: return SPEED_REW_X2;
    case SPEED_REW_X2: return SPEED_REW_X4;
    case SPEED_REW_X4: return SPEED_REW_X8;
    case SPEED_REW_X8: return SPEED_REW_X16;
    default: return SPEED_REW_X1;
    }
}
constexpr int ffPressed(int code) {
    if (code == SPEED_STOP || code == SPEED_PAUSE) return -1;
    switch (code) {
    case SPEED_FF_X1: return SPEED_FF_X2;
    case SPEED_FF_X2: return SPEED_FF_X4;
    case SPEED_FF_X4: return SPEED_FF_X8;
    case SPEED_FF_X8: return SPEED_FF_X16;
    default: return SPEED_FF_X1;
    }
}
constexpr int reverseFramePressed(int code) { return frameStepsEnabled(code) ? SPEED_FRAME_REVERSE : -1; }
constexpr int forwardFramePressed(int code) { return frameStepsEnabled(code) ? SPEED_FRAME_FORWARD : -1; }

// The playback clock over the 16 channel times: the first non-zero time,
// then the latest of the non-zero ones going forward, the earliest going back.
inline int32_t foldClock(const int32_t* times, int count, int code) {
    const Direction dir = directionOf(code);
    int32_t c = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t v = times[i];
        if (c == 0) {
            c = v;
        } else if (v != 0) {
            if (dir == Direction::Forward && v > c) c = v;
            if (dir == Direction::Reverse && v < c) c = v;
        }
    }
    return c;
}

// Go-to-time: the chosen day plus the typed hour, minute and second, one
// hour earlier strictly inside the day's daylight-saving span (the recorder
// stamps that span in standard time). Signed 32-bit arithmetic that wraps.
constexpr int32_t goToTime(int32_t day, int hour, int minute, int second, int32_t dlsBegin, int32_t dlsEnd) {
    uint32_t t = uint32_t(day) + uint32_t(3600) * uint32_t(hour) + uint32_t(60) * uint32_t(minute) + uint32_t(second);
    int32_t s = int32_t(t);
    if (dlsBegin < s && s < dlsEnd) s = int32_t(uint32_t(s) - 3600u);
    return s;
}

// The recorder's sender-report time as the playback clock shows it: one
// hour later strictly inside the day's daylight-saving span.
constexpr int32_t clockFromReport(uint32_t ntpSeconds, int32_t dlsBegin, int32_t dlsEnd) {
    int32_t t = int32_t(ntpSeconds - 2208988800u);
    if (dlsBegin < t && t < dlsEnd) t = int32_t(uint32_t(t) + 3600u);
    return t;
}

// The fields of one search-transfer command, for both block forms.
struct SearchTransfer {
    int32_t beginTime = 0;
    uint8_t cmd = 0;
    uint32_t channelMask = 0;      // newer form only
    uint32_t displayMaskAfter = 0; // the page's mask without channels that have no connection
};

// Fills the command for code a with begin time t from the current code.
// newerForm: protocol version above 7. openChannels: bit ch set when channel
// ch has a connection. Play x1 repeated goes out as command 0.
constexpr SearchTransfer fillSearchTransfer(int a, int32_t t, int current, bool newerForm, uint32_t displayMask,
                                            uint32_t openChannels) {
    SearchTransfer s;
    const bool repeat = a == SPEED_PLAY_X1 && current == SPEED_PLAY_X1;
    const uint8_t cmd = repeat ? 0 : uint8_t(a & 0xFF);
    s.displayMaskAfter = displayMask;
    if (newerForm) {
        s.beginTime = t;
        s.cmd = cmd;
        s.displayMaskAfter = displayMask & (openChannels | ~uint32_t(0xFFFF));
        s.channelMask = a == SPEED_PAUSE ? 0 : s.displayMaskAfter;
    } else if (a == SPEED_PAUSE) {
        s.beginTime = 0;
        s.cmd = SPEED_PAUSE;
    } else {
        s.beginTime = t;
        s.cmd = cmd;
    }
    return s;
}

}  // namespace playspeed
