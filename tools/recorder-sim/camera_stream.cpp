/*
 * Produces camera-like H.264 streams for the benchmarks and keeps them on disk. encodeCamera draws
 * each frame's scene straight into the encoder's YUV frame with drawScene, gathers the access
 * units the encoder returns and flushes at the end. saveAccessUnits and loadAccessUnits store such
 * a list as length-prefixed units. streamCacheName builds the file name from every parameter that
 * shapes the stream.
 */
#include "tools/recorder-sim/camera_stream.h"

#include "tools/recorder-sim/sim_protocol.h"
#include "tools/recorder-sim/sim_x264.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

extern "C" {
#include <libavutil/frame.h>
}

namespace sim {

namespace {

// A fast, repeatable noise source (xorshift32).
struct Noise {
    uint32_t s;
    // xorshift never leaves state 0, so a zero seed is replaced by a fixed non-zero one.
    explicit Noise(uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// One picture of channel ch's scene at frame i, straight into the YUV 4:2:0
// planes: a slowly panning textured background, a few objects that move at
// their own speeds, and sensor noise that changes every frame.
void drawScene(AVFrame* f, int ch, int i) {
    const int w = f->width, h = f->height;
    // The seed depends on channel and frame, so the noise changes every frame, yet a second encode
    // draws the same pictures bit for bit.
    Noise n(uint32_t(ch * 7919 + i * 104729 + 1));
    // Scene time advances 1/30 s per frame whatever the fps; for example, channel 2 at frame 60
    // gives t = 2, panX = 2 * 14 = 28 and panY = 2 * 5 = 10.
    const double t = i / 30.0;
    const int panX = int(t * (12 + ch)), panY = int(t * (3 + ch % 5));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + size_t(y) * size_t(f->linesize[0]);
        const int yy = y + panY;
        for (int x = 0; x < w; ++x) {
            const int xx = x + panX;
            // Texture: bricks of different grey with fine detail inside.
            const int bx = (xx + ((yy / 24) % 2) * 20) / 40, by = yy / 24;
            int v = 60 + int(((bx * 37 + by * 91 + ch * 13) % 97)) + ((xx ^ yy) & 15);
            if ((xx % 40) < 2 || (yy % 24) < 2) v = 40;
            v += int(n.next() % 17) - 8;
            // Luma is kept in video range 16-235; chroma below is kept in 16-240.
            row[x] = uint8_t(std::clamp(v, 16, 235));
        }
    }
    // Moving objects: lighter boxes with a texture of their own.
    for (int k = 0; k < 4; ++k) {
        // Box k is w/(6+k) x h/(5+k) and moves faster as k and ch grow; the 0.5 ± 0.45 factor on
        // (w - bw) and (h - bh) keeps it inside the picture.
        const int bw = w / (6 + k), bh = h / (5 + k);
        const double sp = 0.15 + 0.05 * k + 0.01 * ch;
        const int x0 = int((0.5 + 0.45 * std::sin(t * sp * 6.28 + k + ch)) * (w - bw));
        const int y0 = int((0.5 + 0.45 * std::cos(t * sp * 4.1 + 2 * k + ch)) * (h - bh));
        for (int y = y0; y < y0 + bh && y < h; ++y) {
            uint8_t* row = f->data[0] + size_t(y) * size_t(f->linesize[0]);
            for (int x = x0; x < x0 + bw && x < w; ++x)
                row[x] = uint8_t(std::clamp(150 + 20 * k + (((x - x0) * 3 + (y - y0) * 5) & 31) +
                                                int(n.next() % 13) - 6,
                                            16, 235));
        }
    }
    // Colour: a hue per channel that drifts across the picture, with noise.
    const int cw = (w + 1) / 2, chh = (h + 1) / 2;
    // The chroma sizes (w + 1) / 2 and (h + 1) / 2 round up for odd sizes, as 4:2:0 planes do.
    for (int y = 0; y < chh; ++y) {
        uint8_t* u = f->data[1] + size_t(y) * size_t(f->linesize[1]);
        uint8_t* v = f->data[2] + size_t(y) * size_t(f->linesize[2]);
        for (int x = 0; x < cw; ++x) {
            const double a = ch * 0.39 + (x + y) * 0.004 + t * 0.1;
            u[x] = uint8_t(std::clamp(128 + int(40 * std::cos(a)) + int(n.next() % 9) - 4, 16, 240));
            v[x] = uint8_t(std::clamp(128 + int(40 * std::sin(a)) + int(n.next() % 9) - 4, 16, 240));
        }
    }
}

}  // namespace

AccessUnits encodeCamera(int ch, int w, int h, int fps, int frames, int gop, int kbps) {
    AccessUnits out;
    // 4:2:0 needs even sizes, so 705 x 481 becomes 704 x 480; a picture below 16 x 16, or a
    // non-positive count, rate, gop or bitrate, gives an empty list.
    w &= ~1;
    h &= ~1;
    if (w < 16 || h < 16 || frames <= 0 || fps <= 0 || gop <= 0 || kbps <= 0) return out;
    // As a camera sends it: main profile, one reference frame, a fixed key-frame interval.
    X264Options o(w, h, fps, gop);
    o.preset = "veryfast";
    o.profile = "main";
    // scenecut=0 with keyint and min-keyint both set to gop puts key frames only at every gop-th
    // frame, and repeat-headers puts SPS and PPS before each of them.
    o.params = "repeat-headers=1:annexb=1:scenecut=0:ref=1:bframes=0:slices=1:keyint=" + std::to_string(gop) +
               ":min-keyint=" + std::to_string(gop) + ":log=-1";
    o.kbps = kbps;
    X264Encoder enc(o);
    if (!enc.ok()) return out;
    auto keep = [&](Bytes au) { out.push_back(std::move(au)); };
    for (int i = 0; i < frames; ++i) {
        AVFrame* frame = enc.frame();
        if (!frame) break;
        drawScene(frame, ch, i);
        // The flag is true on frames 0, gop, 2 * gop and so on; a missing frame or a failed send
        // ends the loop early and keeps what was encoded so far.
        if (!enc.send(i % gop == 0, keep)) break;
    }
    // The flush collects the units the encoder still holds after the last frame.
    enc.flush(keep);
    return out;
}

bool saveAccessUnits(const std::string& path, const AccessUnits& aus) {
    // Units go to a .tmp file that replaces path only when every write succeeded; each unit is a
    // 4-byte little-endian length followed by its bytes.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        for (const auto& au : aus) {
            uint8_t len[4];
            putLE32(len, uint32_t(au.size()));
            f.write(reinterpret_cast<const char*>(len), 4);
            f.write(reinterpret_cast<const char*>(au.data()), std::streamsize(au.size()));
        }
        if (!f) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;  // never a half-written cache file
}

bool loadAccessUnits(const std::string& path, AccessUnits& aus) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    AccessUnits got;
    // A length of 0 or above 8 MiB rejects the whole file before any allocation, and so does a
    // unit cut short.
    constexpr uint32_t kMaxUnit = 8u << 20;
    for (;;) {
        uint8_t len[4];
        // End of file at a unit boundary ends the list.
        if (!f.read(reinterpret_cast<char*>(len), 4)) break;
        const uint32_t n = getLE32(len);
        if (n == 0 || n > kMaxUnit) return false;
        std::vector<uint8_t> au(n);
        if (!f.read(reinterpret_cast<char*>(au.data()), n)) return false;
        got.push_back(std::move(au));
    }
    // An empty file counts as a miss; aus is replaced only on success.
    if (got.empty()) return false;
    aus = std::move(got);
    return true;
}

std::string streamCacheName(const std::string& content, int ch, int w, int h, int fps, int frames, int gop, int kbps) {
    char buf[160];
    // For example, camera-ch2-704x480-30fps-90f-g45-2000k.h264, so a file is read back only under
    // the settings that made it.
    std::snprintf(buf, sizeof buf, "%s-ch%d-%dx%d-%dfps-%df-g%d-%dk.h264", content.c_str(), ch, w, h, fps, frames, gop,
                  kbps);
    return buf;
}

}  // namespace sim
