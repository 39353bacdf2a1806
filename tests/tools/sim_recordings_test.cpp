// The recorder's recordings: schedule, calendar replies, decoded search
// commands, the recorded pictures, and playback.
#include <gtest/gtest.h>

#include "tools/recorder-sim/RecorderSim.h"
#include "support/sim_client.h"
#include "tools/recorder-sim/sim_recordings.h"

#include <cmath>
#include <cstdint>
#include <vector>

using simtest::Client;
using simtest::getParameter;
using simtest::le32;

namespace {

const int64_t kDay = 86400;

std::vector<uint8_t> le32Bytes(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A GET_PARAMETER of the search window on channel 0, in Playback mode.
std::string searchRequest(int cseq, int code, int len, const std::vector<uint8_t>& payload, int version = 8) {
    std::string s = getParameter(0, cseq, code, len, payload, version);
    s.replace(s.find("/Live/"), 6, "/Playback/");
    return s;
}

sim::Config calendarConfig() {
    sim::Config c;
    c.encodeVideo = false;
    c.channels = 4;
    c.recordedUntil = sim::RecorderSim::utcDay(2026, 3, 10) + 3600;  // 2026-03-10 01:00 UTC
    return c;
}

}  // namespace

TEST(SimRecordings, DayMaskFollowsTheSchedule) {
    const int64_t mar = sim::RecorderSim::utcDay(2026, 3, 1);
    const int64_t feb = sim::RecorderSim::utcDay(2026, 2, 1);
    const int64_t jan = sim::RecorderSim::utcDay(2026, 1, 1);
    struct Case {
        const char* name;
        void (*tweak)(sim::Config&);
        int64_t month;
        uint32_t mask;
    };
    const Case cases[] = {
        // 40 days up to 10 March: 30 January .. 10 March.
        {"default, this month", [](sim::Config&) {}, mar, 0x3FFu},
        {"default, month before (28 days)", [](sim::Config&) {}, feb, 0x0FFFFFFFu},
        {"default, two months back", [](sim::Config&) {}, jan, (1u << 29) | (1u << 30)},
        {"asked by a second inside the month", [](sim::Config&) {}, mar + 12 * kDay + 5, 0x3FFu},
        {"nothing recorded", [](sim::Config& c) { c.recordedDays = 0; }, mar, 0},
        {"one channel with two spans, others none",
         [](sim::Config& c) {
             c.recordedDays = 0;
             const int64_t m = sim::RecorderSim::utcDay(2026, 3, 1);
             // the second span runs from the 4th 23:00 to the 5th 00:01
             c.recordings[2] = {{m + 2 * kDay + 100, m + 2 * kDay + 200}, {m + 4 * kDay - 3600, m + 4 * kDay + 60}};
         },
         mar, (1u << 2) | (1u << 3) | (1u << 4)},
        {"a channel the recorder lacks counts nothing",
         [](sim::Config& c) {
             c.recordedDays = 0;
             c.recordings[7] = {{sim::RecorderSim::utcDay(2026, 3, 1), sim::RecorderSim::utcDay(2026, 3, 2)}};
         },
         mar, 0},
        {"fixed mask", [](sim::Config& c) { c.dayMask = 0x00012345; }, jan, 0x00012345u},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        sim::Config cfg = calendarConfig();
        k.tweak(cfg);
        sim::RecorderSim s(cfg);
        Client c(s.start());
        ASSERT_TRUE(c.send(searchRequest(7, 33, 20, le32Bytes(uint32_t(int32_t(k.month))))));
        simtest::Reply r = c.readReply();
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.body.size(), 24u);
        EXPECT_EQ(r.body[8], 34);
        EXPECT_EQ(le32(&r.body[20]), k.mask);
        EXPECT_EQ(s.dayMaskOf(int32_t(k.month)), k.mask);

        auto cmds = s.searchCommands(33);
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0].month, int32_t(k.month));
        EXPECT_EQ(cmds[0].dayMaskSent, k.mask);
        EXPECT_EQ(cmds[0].version, 8);
        EXPECT_EQ(cmds[0].flag, 1);
        EXPECT_EQ(cmds[0].sessionId, 5150);
        EXPECT_EQ(cmds[0].channel, 0);
        EXPECT_EQ(cmds[0].length, 20);
    }
}

TEST(SimRecordings, TimeLineReplyCarriesTheDaysSpanAndRecordedSlices) {
    sim::Config cfg = calendarConfig();
    const int64_t day = sim::RecorderSim::utcDay(2026, 3, 8);
    cfg.recordedDays = 0;
    cfg.recordings[0] = {{day + 10 * 3600, day + 11 * 3600}};  // 10:00 to 11:00
    cfg.dlsSpans[int32_t(day)] = {int32_t(day + 3600), int32_t(day + 7 * 3600)};
    cfg.dlsBegin = 5;
    cfg.dlsEnd = 6;
    cfg.timeLineByte = 3;
    sim::RecorderSim s(cfg);
    Client c(s.start());
    ASSERT_TRUE(c.send(searchRequest(8, 35, 20, le32Bytes(uint32_t(day)))));
    ASSERT_TRUE(c.send(searchRequest(9, 35, 20, le32Bytes(uint32_t(day + kDay)))));
    simtest::Reply r = c.readReply();
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.body.size(), 778u);
    EXPECT_EQ(r.body[8], 36);
    EXPECT_EQ(le32(&r.body[20]), uint32_t(day + 3600));
    EXPECT_EQ(le32(&r.body[24]), uint32_t(day + 7 * 3600));
    // 115.2 s per byte: 10:00 falls in byte 312, 11:00 starts byte 343 (11:00 itself is not recorded).
    EXPECT_EQ(r.body[28 + 311], 0);
    EXPECT_EQ(r.body[28 + 312], 3);
    EXPECT_EQ(r.body[28 + 343], 3);  // 10:58:33.6 .. 11:00:28.8 holds recorded seconds
    EXPECT_EQ(r.body[28 + 344], 0);
    EXPECT_EQ(r.body[28 + 749], 0);
    simtest::Reply r2 = c.readReply();
    ASSERT_TRUE(r2.ok);
    ASSERT_EQ(r2.body.size(), 778u);
    EXPECT_EQ(le32(&r2.body[20]), 5u);  // a day without its own span gets the default
    EXPECT_EQ(le32(&r2.body[24]), 6u);
    EXPECT_EQ(std::count(r2.body.begin() + 28, r2.body.end(), 0), 750);

    auto cmds = s.searchCommands(35);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].day, int32_t(day));
    EXPECT_EQ(cmds[0].dlsSent.begin, int32_t(day + 3600));
    EXPECT_EQ(cmds[0].dlsSent.end, int32_t(day + 7 * 3600));
    EXPECT_EQ(cmds[1].day, int32_t(day + kDay));
    EXPECT_EQ(cmds[1].dlsSent.begin, 5);
    EXPECT_LT(cmds[0].index, cmds[1].index);
}

TEST(SimRecordings, SearchTransferFieldsOfBothFormsAreRecorded) {
    sim::Config cfg = calendarConfig();
    sim::RecorderSim s(cfg);
    Client c(s.start());
    // Newer form: begin, end, cmd, is_seek, is_iframe_only, reserved, mask, 4 zero bytes.
    std::vector<uint8_t> p2 = le32Bytes(1773100000u);
    for (uint8_t b : le32Bytes(7)) p2.push_back(b);
    p2.insert(p2.end(), {12, 1, 2, 3});
    for (uint8_t b : le32Bytes(0x0000000Fu)) p2.push_back(b);
    ASSERT_TRUE(c.send(searchRequest(10, 25, 36, p2, 8)));
    ASSERT_TRUE(c.readReply().ok);
    // Older form, as a version-4 viewer sends it: header version 1, 28 bytes.
    std::vector<uint8_t> p1 = le32Bytes(0);
    for (uint8_t b : le32Bytes(0)) p1.push_back(b);
    p1.insert(p1.end(), {16, 4, 5, 6});
    ASSERT_TRUE(c.send(searchRequest(11, 25, 28, p1, 1)));
    simtest::Reply r = c.readReply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body.at(8), 32);

    auto cmds = s.searchCommands(25);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_TRUE(cmds[0].newForm);
    EXPECT_EQ(cmds[0].bodyLength, 36);
    EXPECT_EQ(cmds[0].beginTime, 1773100000);
    EXPECT_EQ(cmds[0].endTime, 7);
    EXPECT_EQ(cmds[0].cmd, 12);
    EXPECT_EQ(cmds[0].byte25, 1);
    EXPECT_EQ(cmds[0].byte26, 2);
    EXPECT_EQ(cmds[0].byte27, 3);
    EXPECT_EQ(cmds[0].channelMask, 0x0000000Fu);
    EXPECT_EQ(cmds[0].version, 8);
    EXPECT_FALSE(cmds[1].newForm);
    EXPECT_EQ(cmds[1].bodyLength, 28);
    EXPECT_EQ(cmds[1].cmd, 16);
    EXPECT_EQ(cmds[1].beginTime, 0);
    EXPECT_EQ(cmds[1].byte26, 5);
    EXPECT_EQ(cmds[1].channelMask, 0u);
    EXPECT_EQ(cmds[1].version, 1);
    // One log in arrival order over the kinds.
    EXPECT_EQ(s.searchCommands().size(), 2u);
}

TEST(SimRecordings, RecordedPictureReadsBackAtAnySize) {
    struct Case {
        int ch;
        int64_t t;
        int w, h;  // shown size (nearest neighbour from 352 x 240)
    };
    const int64_t day = sim::RecorderSim::utcDay(2026, 12, 31);
    const Case cases[] = {
        {0, day, 352, 240},
        {15, day + 86399, 352, 240},
        {5, day + 12 * 3600 + 34 * 60 + 56, 176, 120},
        {9, sim::RecorderSim::utcDay(2026, 2, 1) + 3723, 1013, 677},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.ch);
        const std::vector<uint8_t> img = sim::recordedFrameRGB(k.ch, k.t, 352, 240);
        auto bright = [&](int x, int y) {
            const int sx = x * 352 / k.w, sy = y * 240 / k.h;
            const uint8_t* p = &img[(size_t(sy) * 352 + size_t(sx)) * 3];
            return (p[0] + p[1] + p[2]) / 3;
        };
        sim::RecordedStamp st;
        ASSERT_TRUE(sim::readRecordedStamp(bright, 0, 0, k.w, k.h, st));
        EXPECT_EQ(st.channel, k.ch);
        EXPECT_EQ(st.secondOfDay, int(k.t % kDay));
        int y, m, d;
        (void)y, (void)m;
        d = k.ch == 9 ? 1 : 31;
        EXPECT_EQ(st.dayOfMonth, d);
    }
    // The live picture is not a recorded one.
    const std::vector<uint8_t> live = sim::patternFrameRGB(3, 0, 352, 240);
    sim::RecordedStamp st;
    EXPECT_FALSE(sim::readRecordedStamp(
        [&](int x, int y) {
            const uint8_t* p = &live[(size_t(y) * 352 + size_t(x)) * 3];
            return (p[0] + p[1] + p[2]) / 3;
        },
        0, 0, 352, 240, st));
}

// Pacing on the recorder's own clock (simulated, 1 ms ticks): each picture
// goes at the first tick at which the position has reached it, never
// before, in steps of its speed; one that is late is owed or jumped over.
TEST(SimRecordings, PlaybackIsPacedByItsSpeed) {
    struct Case {
        int code;
        int step;       // recorded seconds between pictures (sign: direction); 0: every frame at X1
        double speed;   // recorded seconds per real second
    };
    const Case cases[] = {{1, 0, 1}, {12, 1, 4}, {15, 2, 16}, {9, -1, 4}, {17, -4, 32}, {2, -1, 1}};
    const int32_t begin = int32_t(sim::RecorderSim::utcDay(2026, 3, 9) + 10 * 3600);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        sim::PlaySession s;
        sim::SearchCommand c;
        c.cmd = k.code;
        c.beginTime = begin;
        s.apply(c, 0);
        sim::StreamCursor cur;
        struct Sent {
            int64_t frame, atUs;
        };
        std::vector<Sent> sent;
        for (int64_t t = 0; t <= 10'000'000 && sent.size() < 8; t += 1000) {
            int64_t next = INT64_MAX;
            for (const auto& d : cur.due(s, t, next)) sent.push_back({d.frame, t});
        }
        ASSERT_EQ(sent.size(), 8u);
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            const int64_t second = k.step ? int64_t(begin) + int64_t(i) * k.step : 0;
            EXPECT_EQ(sent[i].frame, k.step ? second * s.fps : int64_t(begin) * s.fps + int64_t(i));
            // Due: the position has reached the picture (going back: entered its second).
            const auto reached = [&](int64_t atUs) {
                const double pos = s.position(atUs);
                if (!k.step) return pos * s.fps + 1e-6 >= double(sent[i].frame);
                return k.step > 0 ? pos >= double(second) : pos < double(second + 1);
            };
            EXPECT_TRUE(reached(sent[i].atUs));
            if (sent[i].atUs > 0) {
                EXPECT_FALSE(reached(sent[i].atUs - 1000)) << "sent a tick late";
            }
        }
        // The steps of the speed: for X4 forward a picture every 250 ms.
        const double stepUs = (k.step ? std::abs(k.step) : 1.0 / s.fps) / k.speed * 1e6;
        EXPECT_NEAR(double(sent[5].atUs - sent[4].atUs), stepUs, 1000.0);
    }
}

// Late by 2 s: the stream jumps to where the recording is, or (a test's
// recorder) sends every frame it owes, a few per call.
TEST(SimRecordings, LatePlaybackJumpsOrSendsWhatItOwes) {
    const int32_t begin = int32_t(sim::RecorderSim::utcDay(2026, 3, 9) + 10 * 3600);
    for (bool jump : {true, false}) {
        SCOPED_TRACE(jump);
        sim::PlaySession s;
        sim::SearchCommand c;
        c.cmd = 1;
        c.beginTime = begin;
        s.apply(c, 0);
        sim::StreamCursor cur;
        cur.jumpWhenBehind = jump;
        int64_t next = INT64_MAX;
        ASSERT_EQ(cur.due(s, 0, next).size(), 1u);
        const auto late = cur.due(s, 2'000'000, next);
        ASSERT_FALSE(late.empty());
        EXPECT_LE(late.size(), 3u);
        EXPECT_EQ(late.front().frame, int64_t(begin) * s.fps + (jump ? 60 : 1));
    }
}
