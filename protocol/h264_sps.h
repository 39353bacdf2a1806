#pragma once
// The picture size an H.264 access unit announces in its sequence parameter
// set, read before anything is decoded. Pure: bytes in, numbers out.
#include <cstddef>
#include <cstdint>

namespace h264 {

struct PictureSize {
    int width = 0, height = 0;  // cropped, in pixels
};

// The size of the first SPS of an Annex-B access unit. False when the unit
// holds no SPS, or one this does not follow to its size fields.
bool spsPictureSize(const uint8_t* au, size_t len, PictureSize& out);

}  // namespace h264
