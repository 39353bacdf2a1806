// The simulator's video: a synthetic picture per channel, encoded once with
// libx264 (single slice, fixed GOP, parameter sets before every key frame).
#include "tools/recorder-sim/RecorderSim.h"

#include "tools/recorder-sim/sim_protocol.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace sim {

namespace {

struct Rgb {
    uint8_t r, g, b;
};

Rgb hsv(double hDeg, double s, double v) {
    double h = std::fmod(hDeg, 360.0) / 60.0;
    int i = int(h);
    double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r, g, b;
    switch (i) {
        case 0: r = v; g = t; b = p; break;
        case 1: r = q; g = v; b = p; break;
        case 2: r = p; g = v; b = t; break;
        case 3: r = p; g = q; b = v; break;
        case 4: r = t; g = p; b = v; break;
        default: r = v; g = p; b = q; break;
    }
    return {uint8_t(r * 255), uint8_t(g * 255), uint8_t(b * 255)};
}

// 3 x 5 digit glyphs, one bit per cell, rows top to bottom.
const uint16_t kDigits[10] = {
    0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF,
};
bool glyphCell(int digit, int col, int row) {
    int bit = 14 - (row * 3 + col);
    return (kDigits[digit] >> bit) & 1;
}

}  // namespace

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
    auto fill = [&](int x0, int y0, int x1, int y1, Rgb px) {
        x0 = std::clamp(x0, 0, w); x1 = std::clamp(x1, 0, w);
        y0 = std::clamp(y0, 0, h); y1 = std::clamp(y1, 0, h);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = img.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
                p[0] = px.r; p[1] = px.g; p[2] = px.b;
            }
    };
    // The channel number (1-based, as tiles count), large, white on black.
    int num = c + 1;
    int digits[2] = {num / 10, num % 10};
    int nd = num >= 10 ? 2 : 1;
    int cell = std::max(2, h / 12);
    int gx = w / 10, gy = h / 5;  // clear of the viewer's label in the top-left corner
    fill(gx - cell / 2, gy - cell / 2, gx + nd * 4 * cell - cell / 2, gy + 5 * cell + cell / 2, {0, 0, 0});
    for (int k = 0; k < nd; ++k) {
        int d = digits[2 - nd + k];
        for (int r = 0; r < 5; ++r)
            for (int col = 0; col < 3; ++col)
                if (glyphCell(d, col, r))
                    fill(gx + (k * 4 + col) * cell, gy + r * cell, gx + (k * 4 + col + 1) * cell, gy + (r + 1) * cell,
                         {255, 255, 255});
    }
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
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec || frames <= 0) return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    SwsContext* sws = nullptr;
    bool ok = ctx && frame && pkt;
    if (ok) {
        ctx->width = w;
        ctx->height = h;
        ctx->time_base = AVRational{1, fps};
        ctx->framerate = AVRational{fps, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->gop_size = gop;
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;  // one slice per picture
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx->priv_data, "profile", "baseline", 0);
        av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
        std::string params = "repeat-headers=1:annexb=1:scenecut=0:sliced-threads=0:slices=1:keyint=" +
                             std::to_string(gop) + ":min-keyint=" + std::to_string(std::max(1, gop / 2)) + ":log=-1";
        av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
        ok = avcodec_open2(ctx, codec, nullptr) == 0;
    }
    if (ok) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = w;
        frame->height = h;
        ok = av_frame_get_buffer(frame, 0) == 0;
    }
    if (ok) {
        sws = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        ok = sws != nullptr;
    }
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out.push_back(normalizeAnnexB(Bytes(pkt->data, pkt->data + pkt->size)));
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; ok && i < frames; ++i) {
        std::vector<uint8_t> rgb = patternFrameRGB(ch, i, w, h);
        if (av_frame_make_writable(frame) < 0) break;
        const uint8_t* src[1] = {rgb.data()};
        int stride[1] = {w * 3};
        sws_scale(sws, src, stride, 0, h, frame->data, frame->linesize);
        frame->pts = i;
        frame->pict_type = (i % gop == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(ctx, frame) < 0) break;
        drain();
    }
    if (ok && avcodec_send_frame(ctx, nullptr) == 0) drain();
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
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
