#pragma once
// Real H.264 frames for the decoder tests and the picture they encode.
#include "tools/recorder-sim/RecorderSim.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace testframes {

// The simulator's picture of channel ch at frame i, and its encoding: one
// access unit per frame, SPS and PPS before every key frame, no B-frames.
inline std::vector<uint8_t> rgb(int ch, int i, int w, int h) { return sim::patternFrameRGB(ch, i, w, h); }
inline std::vector<std::vector<uint8_t>> encode(int ch, int w, int h, int frames, int gop = 30) {
    return sim::encodePattern(ch, w, h, 30, frames, gop);
}

// Mean absolute difference per byte between the w x h RGB24 picture at the
// top-left of plane (stride bytes per row) and a packed w x h reference.
inline double meanAbsDiff(const uint8_t* plane, int stride, const std::vector<uint8_t>& ref, int w, int h) {
    uint64_t sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) sum += uint64_t(std::abs(int(plane[size_t(y) * stride + x]) - int(ref[size_t(y) * w * 3 + x])));
    return double(sum) / (double(w) * h * 3);
}

}  // namespace testframes
