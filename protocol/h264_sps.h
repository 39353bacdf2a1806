#pragma once
// The picture size an H.264 access unit announces in its sequence parameter
// set, read before anything is decoded. Pure: bytes in, numbers out.
#include "protocol/picture_sizes.h"

#include <cstddef>
#include <cstdint>

namespace h264 {

// The size of the first SPS of an Annex-B access unit. False when the unit
// holds no SPS, or one this does not follow to its size fields.
bool spsPictureSize(const uint8_t* au, size_t len, picturesizes::PictureSize& out);

}  // namespace h264
