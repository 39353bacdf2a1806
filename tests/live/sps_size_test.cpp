// The SPS reader that guards the decoders: the size it reads from streams
// libx264 really makes (baseline and high profile, cropped heights), and no
// size from units without a whole SPS.
#include "protocol/h264_sps.h"
#include "tools/recorder-sim/sim_x264.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// The first access unit (an IDR with SPS and PPS) of a grey picture.
sim::Bytes firstUnit(int w, int h, const char* profile) {
    sim::X264Options o(w, h, 30, 30);
    o.profile = profile;
    sim::X264Encoder enc(o);
    if (!enc.ok()) return {};
    AVFrame* f = enc.frame();
    if (!f) return {};
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? h / 2 : h); ++y) std::memset(f->data[p] + y * f->linesize[p], 128, size_t(p ? w / 2 : w));
    sim::Bytes au;
    auto keep = [&](sim::Bytes b) {
        if (au.empty()) au = std::move(b);
    };
    enc.send(true, keep);
    enc.flush(keep);
    return au;
}

TEST(SpsPictureSize, ReadsTheSizeOfRealStreams) {
    const struct {
        int w, h;
        const char* profile;
    } cases[] = {
        {704, 480, "baseline"}, {1920, 1080, "baseline"},  // 1080: coded 1088, cropped
        {352, 240, "high"},     {1920, 1080, "high"},      // high: chroma format and more fields first
        {100, 62, "baseline"},                             // cropped on both axes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.profile);
        const sim::Bytes au = firstUnit(c.w, c.h, c.profile);
        ASSERT_FALSE(au.empty());
        picturesizes::PictureSize s;
        ASSERT_TRUE(h264::spsPictureSize(au.data(), au.size(), s));
        EXPECT_EQ(s.width, c.w);
        EXPECT_EQ(s.height, c.h);
    }
}

TEST(SpsPictureSize, GivesNoSizeWithoutAWholeSps) {
    const sim::Bytes au = firstUnit(704, 480, "high");
    ASSERT_FALSE(au.empty());
    // Where the SPS starts and how long it is (up to the next start code).
    size_t sps = 0;
    for (size_t i = 0; i + 4 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 7) {
            sps = i + 3;
            break;
        }
    ASSERT_GT(sps, 0u);
    size_t end = sps + 1;
    while (end + 3 < au.size() && !(au[end] == 0 && au[end + 1] == 0 && au[end + 2] == 1)) ++end;

    picturesizes::PictureSize s;
    // Cut anywhere inside the SPS, each cut in a buffer of its own length (so
    // that AddressSanitizer sees a read past it): no size before the size
    // fields, and never a wrong one (the last bytes hold only the VUI, so a
    // cut there may still give the size).
    const auto cutAt = [&](size_t cut) { return std::vector<uint8_t>(au.begin(), au.begin() + long(cut)); };
    for (size_t cut = 0; cut < sps + 4; ++cut) {
        s = {};
        const auto part = cutAt(cut);
        EXPECT_FALSE(h264::spsPictureSize(part.data(), part.size(), s)) << "cut at " << cut;
    }
    for (size_t cut = sps + 4; cut < end; ++cut) {
        s = {};
        const auto part = cutAt(cut);
        if (h264::spsPictureSize(part.data(), part.size(), s)) {
            EXPECT_EQ(s.width, 704) << "cut at " << cut;
            EXPECT_EQ(s.height, 480) << "cut at " << cut;
        }
    }
    // A unit of slices alone, and one of nothing.
    const std::vector<uint8_t> slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    EXPECT_FALSE(h264::spsPictureSize(slice.data(), slice.size(), s));
    EXPECT_FALSE(h264::spsPictureSize(nullptr, 0, s));
}

}  // namespace
