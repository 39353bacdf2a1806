// The SPS reader that guards the decoders: the size it reads from sequence
// parameter sets libx264 made (baseline and high profile, cropped heights),
// and no size from units without a whole SPS.
#include "protocol/h264_sps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A 4-byte start code and the SPS of the first access unit libx264 (build
// 164) makes of a grey picture of this size. Each SPS starts with its NAL
// header 0x67, profile_idc (0x42 Baseline, 0x64 High), the constraint flags
// and level_idc; the exp-Golomb fields, the cropping and the VUI follow.
struct RealSps {
    int width, height;
    const char* what;
    Bytes unit;
};

const RealSps kRealSps[] = {
    {704, 480, "baseline",
     {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0xC0, 0xF6, 0x84, 0x00, 0x00, 0x03,
      0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xF0, 0x3C, 0x58, 0xBA, 0x80}},
    {1920, 1080, "baseline, coded 1088 and cropped",
     {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x28, 0xDA, 0x01, 0xE0, 0x08, 0x9F, 0x96, 0x10, 0x00,
      0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xC0, 0xF1, 0x83, 0x2A}},
    {100, 62, "baseline, cropped on both axes",
     {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x0A, 0xDA, 0x1C, 0x9E, 0x7A, 0x84, 0x00, 0x00, 0x03,
      0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xF0, 0x3C, 0x48, 0x9A, 0x80}},
    // High: chroma format, bit depths and the scaling-matrix flag come
    // before the size fields.
    {352, 240, "high",
     {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x0D, 0xAC, 0xB2, 0x02, 0xC3, 0xF4, 0x20, 0x00, 0x00,
      0x03, 0x00, 0x20, 0x00, 0x00, 0x07, 0x81, 0xE2, 0x85, 0x49}},
    {704, 480, "high",
     {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1E, 0xAC, 0xB2, 0x01, 0x60, 0x7B, 0x42, 0x00, 0x00,
      0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x78, 0x1E, 0x2C, 0x5C, 0x90}},
    {1920, 1080, "high, coded 1088 and cropped",
     {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xB2, 0x00, 0xF0, 0x04, 0x4F, 0xCB, 0x08,
      0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x01, 0xE0, 0x78, 0xC1, 0x92, 0x40}},
};

TEST(H264Sps, ReadsTheSizeOfRealStreams) {
    for (const RealSps& c : kRealSps) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.what);
        picturesizes::PictureSize s;
        ASSERT_TRUE(h264::spsPictureSize(c.unit.data(), c.unit.size(), s));
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
    }
}

TEST(H264Sps, GivesNoSizeWithoutAWholeSps) {
    for (const RealSps& c : kRealSps) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.what);
        const Bytes& au = c.unit;
        const size_t sps = 4;  // the NAL header, after the start code
        picturesizes::PictureSize s;
        // Cut anywhere inside the SPS, each cut in a buffer of its own length
        // (so that AddressSanitizer sees a read past it): no size before the
        // size fields, and never a wrong one (the last bytes hold only the
        // VUI, so a cut there may still give the size).
        const auto cutAt = [&](size_t cut) { return Bytes(au.begin(), au.begin() + long(cut)); };
        for (size_t cut = 0; cut < sps + 4; ++cut) {
            s = {};
            const auto part = cutAt(cut);
            EXPECT_FALSE(h264::spsPictureSize(part.data(), part.size(), s)) << "cut at " << cut;
        }
        for (size_t cut = sps + 4; cut < au.size(); ++cut) {
            s = {};
            const auto part = cutAt(cut);
            if (h264::spsPictureSize(part.data(), part.size(), s)) {
                EXPECT_EQ(s.width, c.width) << "cut at " << cut;
                EXPECT_EQ(s.height, c.height) << "cut at " << cut;
            }
        }
    }
    // A unit of slices alone, and one of nothing.
    picturesizes::PictureSize s;
    const Bytes slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    EXPECT_FALSE(h264::spsPictureSize(slice.data(), slice.size(), s));
    EXPECT_FALSE(h264::spsPictureSize(nullptr, 0, s));
}

}  // namespace
