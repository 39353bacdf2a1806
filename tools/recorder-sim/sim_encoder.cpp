// The simulator's video: a synthetic picture per channel, encoded once with
// libx264 (single slice, fixed GOP, parameter sets before every key frame).
#include "tools/recorder-sim/RecorderSim.h"

#include "tools/recorder-sim/sim_draw.h"
#include "tools/recorder-sim/sim_protocol.h"
#include "tools/recorder-sim/sim_x264.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace sim {

std::vector<uint8_t> patternFrameRGB(int ch, int frameIndex, int w, int h) {
    if (w <= 0 || h <= 0) return {};
    std::vector<uint8_t> img(size_t(w) * size_t(h) * 3);
    int c = ((ch % 16) + 16) % 16;
    // Large areas that tell the channels apart: a main colour on the left,
    // the opposite hue on the right third, a grey band whose level follows the channel.
    Rgb main = hsv(c * 22.5, 0.85, 0.9);
    Rgb side = hsv(c * 22.5 + 180.0, 0.7, 0.6);
    uint8_t level = uint8_t(40 + c * 12);
    int sideX = w * 2 / 3, bandY = h * 4 / 5;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img.data() + size_t(y) * size_t(w) * 3;
        for (int x = 0; x < w; ++x) {
            Rgb px = y >= bandY ? Rgb{level, level, level} : (x >= sideX ? side : main);
            row[x * 3] = px.r;
            row[x * 3 + 1] = px.g;
            row[x * 3 + 2] = px.b;
        }
    }
    auto fill = [&](int x0, int y0, int x1, int y1, Rgb px) { fillBox(img, w, h, x0, y0, x1, y1, px); };
    // The channel number (1-based, as tiles count), large, white on black.
    int num = c + 1;
    const std::vector<int> digits = num >= 10 ? std::vector<int>{num / 10, num % 10} : std::vector<int>{num};
    int nd = int(digits.size());
    int cell = std::max(2, h / 12);
    int gx = w / 10, gy = h / 5;  // clear of the viewer's label in the top-left corner
    fill(gx - cell / 2, gy - cell / 2, gx + nd * 4 * cell - cell / 2, gy + 5 * cell + cell / 2, {0, 0, 0});
    drawGlyphs(img, w, h, digits, gx, gy, cell);
    // Moving parts: a white bar across the picture (one pass every 60 frames)
    // and a black square along the grey band.
    int f = ((frameIndex % 60) + 60) % 60;
    int barW = std::max(2, w / 24);
    int bx = f * (w - barW) / 59;
    fill(bx, 0, bx + barW, bandY, {255, 255, 255});
    int sq = std::max(2, (h - bandY) * 2 / 3);
    int sx = (59 - f) * (w - sq) / 59;
    fill(sx, bandY + (h - bandY - sq) / 2, sx + sq, bandY + (h - bandY - sq) / 2 + sq, {0, 0, 0});
    return img;
}

namespace {

std::vector<std::vector<uint8_t>> encodeUncached(int ch, int w, int h, int fps, int frames, int gop) {
    std::vector<std::vector<uint8_t>> out;
    X264Options o(w, h, fps, gop);
    o.tune = "zerolatency";
    o.params = "repeat-headers=1:annexb=1:scenecut=0:sliced-threads=0:slices=1:keyint=" + std::to_string(gop) +
               ":min-keyint=" + std::to_string(std::max(1, gop / 2)) + ":log=-1";
    o.rgbInput = true;
    X264Encoder enc(o);
    if (!enc.ok()) return out;
    auto keep = [&](Bytes au) { out.push_back(std::move(au)); };
    for (int i = 0; i < frames; ++i) {
        if (!enc.putRgb(patternFrameRGB(ch, i, w, h))) break;
        if (!enc.send(i % gop == 0, keep)) break;
    }
    enc.flush(keep);
    return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> encodePattern(int ch, int w, int h, int fps, int frames, int gop) {
    w &= ~1;
    h &= ~1;
    if (w < 16 || h < 16 || frames <= 0) return {};
    if (fps <= 0) fps = 30;
    if (gop <= 0) gop = fps;
    // Tests start many recorders with the same pictures: encode each once.
    static std::mutex mu;
    static std::map<std::tuple<int, int, int, int, int, int>, std::vector<std::vector<uint8_t>>> cache;
    auto key = std::make_tuple(ch, w, h, fps, frames, gop);
    {
        std::lock_guard<std::mutex> lk(mu);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
    }
    auto frames_ = encodeUncached(ch, w, h, fps, frames, gop);
    std::lock_guard<std::mutex> lk(mu);
    if (cache.size() > 256) cache.clear();
    cache.emplace(key, frames_);
    return frames_;
}

}  // namespace sim
