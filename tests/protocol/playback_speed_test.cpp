// The play-speed rules, go-to-time, the search-transfer fields and the clock
// fold, with the figures of the recorder protocol's playback commands.
#include "protocol/playback_speed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

using namespace playspeed;

namespace {

// The seconds of a UTC date and time.
int32_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    // Zero-initialising tm sets every field not assigned below to 0, tm_isdst included. Unlike
    // mktime, timegm reads the fields as UTC, so the result does not depend on the machine's time
    // zone.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return int32_t(timegm(&tm));
}

}  // namespace

// Each row: current code, then what play/pause, reverse, fast forward, reverse
// frame and forward frame send (-1: nothing), and the buttons it enables.
TEST(PlaybackSpeed, StateTableOfEveryCode) {
    // One code's expected behaviour: the code each button sends from it (-1 for none), whether the
    // speed and frame buttons are enabled, the label (null for none) and the direction.
    struct Row {
        int code, play, rew, ff, rframe, fframe;
        bool ffRewOn, framesOn;
        const char* text;
        Direction dir;
    };
    // Play works as a toggle: from stopped (0), the frame steps (4, 5) and paused (16) it sends 1,
    // and from every other code 16. Rewind and fast forward send nothing from 0 and 16. They
    // advance their own direction's speed, and otherwise send 2 (REW X1) or 3 (FF X1). Only 4, 5
    // and 16 enable frame steps, and codes 6, 7 and 18 have neither label nor direction.
    const Row rows[] = {
        {0, 1, -1, -1, -1, -1, false, false, "Stopped", Direction::None},
        {1, 16, 2, 3, -1, -1, true, false, "Play (X1)", Direction::Forward},
        {2, 16, 8, 3, -1, -1, true, false, "REW X1", Direction::Reverse},
        {3, 16, 2, 11, -1, -1, true, false, "FF X1", Direction::Forward},
        {4, 1, 2, 3, 5, 4, false, true, nullptr, Direction::Forward},
        {5, 1, 2, 3, 5, 4, false, true, nullptr, Direction::Reverse},
        {6, 16, 2, 3, -1, -1, true, false, nullptr, Direction::None},
        {7, 16, 2, 3, -1, -1, true, false, nullptr, Direction::None},
        {8, 16, 9, 3, -1, -1, true, false, "REW X2", Direction::Reverse},
        {9, 16, 10, 3, -1, -1, true, false, "REW X4", Direction::Reverse},
        {10, 16, 14, 3, -1, -1, true, false, "REW X8", Direction::Reverse},
        {11, 16, 2, 12, -1, -1, true, false, "FF X2", Direction::Forward},
        {12, 16, 2, 13, -1, -1, true, false, "FF X4", Direction::Forward},
        {13, 16, 2, 15, -1, -1, true, false, "FF X8", Direction::Forward},
        {14, 16, 2, 3, -1, -1, true, false, "REW X16", Direction::Reverse},
        {15, 16, 2, 3, -1, -1, true, false, "FF X16", Direction::Forward},
        {16, 1, -1, -1, 5, 4, false, true, "Paused", Direction::None},
        {17, 16, 2, 3, -1, -1, true, false, "REW X32", Direction::Reverse},
        {18, 16, 2, 3, -1, -1, true, false, nullptr, Direction::None},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(playPressed(r.code), r.play);
        EXPECT_EQ(rewPressed(r.code), r.rew);
        EXPECT_EQ(ffPressed(r.code), r.ff);
        EXPECT_EQ(reverseFramePressed(r.code), r.rframe);
        EXPECT_EQ(forwardFramePressed(r.code), r.fframe);
        EXPECT_EQ(ffRewEnabled(r.code), r.ffRewOn);
        EXPECT_EQ(frameStepsEnabled(r.code), r.framesOn);
        // speedText returns null for codes without a label, so those rows compare the pointer
        // rather than the text.
        if (r.text)
            EXPECT_STREQ(speedText(r.code), r.text);
        else
            EXPECT_EQ(speedText(r.code), nullptr);
        EXPECT_EQ(directionOf(r.code), r.dir);
    }
}

TEST(PlaybackSpeed, SpeedCyclesComeBackToX1) {
    // REW X1 -> X2 -> X4 -> X8 -> X16 -> X1, and the same for FF.
    int c = SPEED_REW_X1;
    const int rew[] = {8, 9, 10, 14, 2};
    // Assigning inside EXPECT_EQ chains the presses, each starting from the code the last one
    // returned.
    for (int next : rew) EXPECT_EQ(c = rewPressed(c), next);
    c = SPEED_FF_X1;
    const int ff[] = {11, 12, 13, 15, 3};
    for (int next : ff) EXPECT_EQ(c = ffPressed(c), next);
    // Changing direction starts the other cycle at X1.
    EXPECT_EQ(rewPressed(SPEED_FF_X8), SPEED_REW_X1);
    EXPECT_EQ(ffPressed(SPEED_REW_X4), SPEED_FF_X1);
}

// goToTime adds h, m and s to the day and takes 3600 off when the sum falls strictly between
// dlsBegin and dlsEnd. 02:30 lies between 01:00 and 07:00 and comes out as 01:30, while 01:00 and
// 07:00 themselves are unchanged. A span of 0 to 0 changes nothing.
TEST(PlaybackSpeed, GoToTimeTakesTheDaylightSavingHourOff) {
    const int32_t day = utc(2015, 3, 29);
    const int32_t b = utc(2015, 3, 29, 1), e = utc(2015, 3, 29, 7);
    struct Case {
        int h, m, s;
        int32_t dlsBegin, dlsEnd, want;
    };
    const Case cases[] = {
        {2, 30, 0, b, e, utc(2015, 3, 29, 1, 30)},   // inside the span: one hour less
        {1, 0, 0, b, e, utc(2015, 3, 29, 1)},        // at the begin: unchanged
        {7, 0, 0, b, e, utc(2015, 3, 29, 7)},        // at the end: unchanged
        {0, 59, 59, b, e, utc(2015, 3, 29, 0, 59, 59)},
        {2, 30, 0, 0, 0, utc(2015, 3, 29, 2, 30)},   // no span
        {25, 90, -5, 0, 0, day + 25 * 3600 + 90 * 60 - 5},  // fields are not range-checked
    };
    for (const Case& c : cases) {
        // Packs h, m and s into one number to name the case, such as 23000 for 2:30:00.
        SCOPED_TRACE(c.h * 10000 + c.m * 100 + c.s);
        EXPECT_EQ(goToTime(day, c.h, c.m, c.s, c.dlsBegin, c.dlsEnd), c.want);
    }
    // No day chosen: the time of day from 1970-01-01.
    EXPECT_EQ(goToTime(0, 10, 0, 5, 0, 0), 36005);
}

TEST(PlaybackSpeed, SenderReportClockAddsTheHourInsideTheSpan) {
    // 2208988800 is the number of seconds from 1900, where the NTP clock starts, to 1970.
    // clockFromReport subtracts it and adds 3600 only strictly inside the span, so 3000 between
    // 1000 and 5000 becomes 6600.
    const uint32_t ntp1970 = 2208988800u;
    const int32_t b = 1000, e = 5000;
    EXPECT_EQ(clockFromReport(ntp1970 + 3000, b, e), 3000 + 3600);
    EXPECT_EQ(clockFromReport(ntp1970 + 1000, b, e), 1000);
    EXPECT_EQ(clockFromReport(ntp1970 + 5000, b, e), 5000);
    EXPECT_EQ(clockFromReport(ntp1970 + 3000, 0, 0), 3000);
}

TEST(PlaybackSpeed, SearchTransferFieldsOfBothBlockForms) {
    const uint32_t all16 = 0xFFFF, four = 0x000F;
    struct Case {
        const char* name;
        int code;
        int32_t t;
        int current;
        bool newer;
        uint32_t display, open;
        int32_t wantBegin;
        int wantCmd;
        uint32_t wantMask, wantDisplayAfter;
    };
    // In these cases, play x1 sent while the current code is already 1 goes out as command 0. The
    // newer form keeps t as the begin time and gives a pause mask 0. The older form gives mask 0
    // for every code, begins a pause at 0 and leaves the display mask as it was. Four open
    // channels on the 16 page give 0x0F for both masks.
    const Case cases[] = {
        {"4 channels on the 16 page", 1, 777, 16, true, all16, four, 777, 1, 0x0000000F, 0x0000000F},
        {"newer pause carries mask 0", 16, 777, 1, true, all16, four, 777, 16, 0, 0x0000000F},
        {"play x1 again goes as 0", 1, 555, 1, true, four, four, 555, 0, 0x0F, 0x0F},
        {"ff from play", 3, 0, 1, true, four, four, 0, 3, 0x0F, 0x0F},
        {"old pause: begin time 0", 16, 777, 1, false, all16, four, 0, 16, 0, all16},
        {"old play", 1, 777, 16, false, all16, four, 777, 1, 0, all16},
        {"old play again goes as 0", 1, 777, 1, false, all16, four, 777, 0, 0, all16},
        {"bits above 15 are kept", 1, 0, 16, true, 0x0003FE00u | 0x3u, all16, 0, 1, 0x0003FE03u, 0x0003FE03u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchTransfer s = fillSearchTransfer(c.code, c.t, c.current, c.newer, c.display, c.open);
        EXPECT_EQ(s.beginTime, c.wantBegin);
        EXPECT_EQ(int(s.cmd), c.wantCmd);
        EXPECT_EQ(s.channelMask, c.wantMask);
        EXPECT_EQ(s.displayMaskAfter, c.wantDisplayAfter);
    }
}

// foldClock gives the latest non-zero time for a forward code and the earliest for a reverse code.
TEST(PlaybackSpeed, ClockFoldFollowsTheDirection) {
    const int32_t t5 = utc(2015, 3, 1, 10, 0, 5), t7 = utc(2015, 3, 1, 10, 0, 7);
    // A zero entry stands for a channel with no time and is passed over, which is why the reverse
    // result is t5 rather than 0.
    int32_t times[16] = {};
    times[0] = t5;
    times[1] = t7;
    EXPECT_EQ(foldClock(times, 16, SPEED_PLAY_X1), t7);
    EXPECT_EQ(foldClock(times, 16, SPEED_REW_X1), t5);
    EXPECT_EQ(foldClock(times, 16, SPEED_FRAME_FORWARD), t7);
    EXPECT_EQ(foldClock(times, 16, SPEED_FRAME_REVERSE), t5);
    // No direction: the first non-zero time.
    std::swap(times[0], times[1]);
    EXPECT_EQ(foldClock(times, 16, SPEED_PAUSE), t7);
    EXPECT_EQ(foldClock(times, 16, 6), t7);
    EXPECT_EQ(foldClock(times, 16, SPEED_FF_X16), t7);
    EXPECT_EQ(foldClock(times, 16, SPEED_REW_X32), t5);
    // Only channel 3, any direction; none at all gives 0.
    int32_t one[16] = {};
    one[3] = t5;
    for (int code : {1, 2, 16}) EXPECT_EQ(foldClock(one, 16, code), t5);
    int32_t none[16] = {};
    EXPECT_EQ(foldClock(none, 16, 1), 0);
}
