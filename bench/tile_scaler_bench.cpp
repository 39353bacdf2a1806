// Shrinking a decoded camera picture to its tile: libswscale's filters
// (area, bilinear, fast bilinear) in one pass (scale and convert to 32-bit
// RGB together) or in two (scale in YUV at the tile size, then convert there),
// and the viewer's own tile scaler. Each reports its cost per picture and its
// picture quality: PSNR against an exact area average of the picture
// converted at full size, and against today's picture (area, one pass).
// Pictures: the first frames of three channels of the camera-like streams
// (the pipeline benchmark's cache in sim-cache beside this program).
#include "live/tile_image.h"
#include "tools/recorder-sim/bench_options.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr AVPixelFormat kArgb32 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Decoded pictures of the camera-like stream at w x h.
const std::vector<FramePtr>& pictures(int w, int h) {
    static std::map<std::pair<int, int>, std::vector<FramePtr>> cache;
    auto& out = cache[{w, h}];
    if (!out.empty()) return out;
    sim::BenchOptions o;
    o.content = "camera";
    o.cacheDir = QCoreApplication::applicationDirPath().toStdString() + "/sim-cache";
    sim::resolveBenchOptions(o, w, h, 30);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    for (int ch = 0; ch < 3; ++ch) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        int taken = 0;
        for (auto au : sim::benchStream(o, ch, w, h, 30)) {
            if (taken >= 12) break;
            const int n = int(au.size());
            au.resize(au.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            pkt->data = au.data();
            pkt->size = n;
            if (avcodec_send_packet(ctx, pkt) < 0) continue;
            while (avcodec_receive_frame(ctx, f) == 0) {
                out.emplace_back(av_frame_clone(f));
                av_frame_unref(f);
                ++taken;
            }
        }
        pkt->data = nullptr;
        pkt->size = 0;
        av_packet_free(&pkt);
        av_frame_free(&f);
        avcodec_free_context(&ctx);
    }
    return out;
}

// A packed 32-bit image of the tile's size.
struct Rgb32 {
    int w = 0, h = 0, stride = 0;
    std::vector<uint8_t> bytes;
    Rgb32(int w_, int h_) : w(w_), h(h_), stride((w_ * 4 + 63) & ~63), bytes(size_t(stride) * h_) {}
};

// One way of making the tile image.
class Way {
public:
    virtual ~Way() = default;
    virtual void scale(const AVFrame& f, Rgb32& out) = 0;
};

// Scale and convert in one libswscale pass.
class OnePass : public Way {
public:
    explicit OnePass(int flags) : m_flags(flags) {}
    ~OnePass() override { sws_freeContext(m_sws); }
    void scale(const AVFrame& f, Rgb32& out) override {
        m_sws = sws_getCachedContext(m_sws, f.width, f.height, AVPixelFormat(f.format), out.w, out.h, kArgb32, m_flags,
                                     nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {out.bytes.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {out.stride, 0, 0, 0};
        sws_scale(m_sws, f.data, f.linesize, 0, f.height, planes, strides);
    }

private:
    int m_flags;
    SwsContext* m_sws = nullptr;
};

// Scale in YUV to the tile's size, then convert there.
class TwoPass : public Way {
public:
    explicit TwoPass(int flags) : m_flags(flags) {}
    ~TwoPass() override {
        sws_freeContext(m_scale);
        sws_freeContext(m_convert);
        av_frame_free(&m_mid);
    }
    void scale(const AVFrame& f, Rgb32& out) override {
        if (!m_mid || m_mid->width != out.w || m_mid->height != out.h || m_mid->format != f.format) {
            av_frame_free(&m_mid);
            m_mid = av_frame_alloc();
            m_mid->width = out.w;
            m_mid->height = out.h;
            m_mid->format = f.format;
            av_frame_get_buffer(m_mid, 64);
        }
        m_scale = sws_getCachedContext(m_scale, f.width, f.height, AVPixelFormat(f.format), out.w, out.h,
                                       AVPixelFormat(f.format), m_flags, nullptr, nullptr, nullptr);
        m_convert = sws_getCachedContext(m_convert, out.w, out.h, AVPixelFormat(f.format), out.w, out.h, kArgb32,
                                         m_flags, nullptr, nullptr, nullptr);
        sws_scale(m_scale, f.data, f.linesize, 0, f.height, m_mid->data, m_mid->linesize);
        uint8_t* planes[4] = {out.bytes.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {out.stride, 0, 0, 0};
        sws_scale(m_convert, m_mid->data, m_mid->linesize, 0, out.h, planes, strides);
    }

private:
    int m_flags;
    SwsContext* m_scale = nullptr;
    SwsContext* m_convert = nullptr;
    AVFrame* m_mid = nullptr;
};

// The viewer's scaler, copied out of its image.
class Viewer : public Way {
public:
    void scale(const AVFrame& f, Rgb32& out) override {
        const QImage* img = m_scaler.scale(f, QSize(out.w, out.h));
        if (!img) return;
        for (int y = 0; y < out.h; ++y) std::memcpy(&out.bytes[size_t(y) * out.stride], img->constScanLine(y), size_t(out.w) * 4);
    }

private:
    live::TileScaler m_scaler;
};

std::unique_ptr<Way> makeWay(int kind) {
    switch (kind) {
    case 0: return std::make_unique<OnePass>(SWS_AREA);
    case 1: return std::make_unique<OnePass>(SWS_BILINEAR);
    case 2: return std::make_unique<OnePass>(SWS_FAST_BILINEAR);
    case 3: return std::make_unique<TwoPass>(SWS_AREA);
    case 4: return std::make_unique<TwoPass>(SWS_BILINEAR);
    case 5: return std::make_unique<TwoPass>(SWS_FAST_BILINEAR);
    default: return std::make_unique<Viewer>();
    }
}
const char* const kWayNames[] = {"one_pass_area_today", "one_pass_bilinear", "one_pass_fast_bilinear",
                                 "yuv_then_rgb_area",  "yuv_then_rgb_bilinear", "yuv_then_rgb_fast_bilinear",
                                 "viewer_tile_scaler"};
constexpr int kWays = 7;

// The reference: the picture converted to RGB at its full size (accurate
// rounding, full chroma), then averaged exactly over each tile pixel's area
// (fractional edges weighted), in floating point.
std::vector<float> reference(const AVFrame& f, int tw, int th) {
    const int w = f.width, h = f.height;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    SwsContext* sws = sws_getContext(w, h, AVPixelFormat(f.format), w, h, AV_PIX_FMT_RGB24,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr,
                                     nullptr, nullptr);
    uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {w * 3, 0, 0, 0};
    sws_scale(sws, f.data, f.linesize, 0, h, planes, strides);
    sws_freeContext(sws);
    // weights[o] = (first source index, weights) of output index o along one axis.
    auto axis = [](int src, int dst) {
        auto out = std::vector<std::pair<int, std::vector<double>>>(size_t(dst));
        const double step = double(src) / dst;
        for (int o = 0; o < dst; ++o) {
            const double a = o * step, b = (o + 1) * step;
            const int first = int(std::floor(a)), last = std::min(src - 1, int(std::ceil(b)) - 1);
            out[size_t(o)].first = first;
            for (int i = first; i <= last; ++i)
                out[size_t(o)].second.push_back((std::min(b, double(i + 1)) - std::max(a, double(i))) / step);
        }
        return out;
    };
    const auto wx = axis(w, tw), wy = axis(h, th);
    std::vector<float> rows(size_t(tw) * h * 3), out(size_t(tw) * th * 3);
    for (int y = 0; y < h; ++y)
        for (int o = 0; o < tw; ++o)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (size_t k = 0; k < wx[size_t(o)].second.size(); ++k)
                    s += wx[size_t(o)].second[k] * rgb[(size_t(y) * w + size_t(wx[size_t(o)].first) + k) * 3 + size_t(c)];
                rows[(size_t(y) * tw + size_t(o)) * 3 + size_t(c)] = float(s);
            }
    for (int o = 0; o < th; ++o)
        for (int x = 0; x < tw; ++x)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (size_t k = 0; k < wy[size_t(o)].second.size(); ++k)
                    s += wy[size_t(o)].second[k] * rows[((size_t(wy[size_t(o)].first) + k) * tw + size_t(x)) * 3 + size_t(c)];
                out[(size_t(o) * tw + size_t(x)) * 3 + size_t(c)] = float(s);
            }
    return out;
}

// Squared error of an image against a reference, summed over R, G and B.
double squaredError(const Rgb32& img, const std::vector<float>& ref) {
    double sum = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const uint8_t* p = &img.bytes[size_t(y) * img.stride + size_t(x) * 4];
            // Little-endian ARGB32 is B, G, R, A in memory.
            const float rgb[3] = {float(p[2]), float(p[1]), float(p[0])};
            for (int c = 0; c < 3; ++c) {
                const double d = rgb[c] - ref[(size_t(y) * img.w + size_t(x)) * 3 + size_t(c)];
                sum += d * d;
            }
        }
    return sum;
}

double psnr(double squared, double samples) {
    const double mse = squared / samples;
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

void BM_TileScale(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1)), tw = int(st.range(2)), th = int(st.range(3));
    const int kind = int(st.range(4));
    const auto& pics = pictures(w, h);
    if (pics.empty()) {
        st.SkipWithError("no pictures");
        return;
    }
    auto way = makeWay(kind);
    Rgb32 out(tw, th);
    size_t i = 0;
    for (auto _ : st) {
        way->scale(*pics[i], out);
        benchmark::DoNotOptimize(out.bytes.data());
        i = (i + 1) % pics.size();
    }
    // Quality over every picture, outside the timed loop, once per case
    // (the library calls this function more than once).
    static std::map<std::vector<int64_t>, std::pair<double, double>> quality;
    const std::vector<int64_t> key = {w, h, tw, th, kind};
    if (!quality.count(key)) {
        auto today = makeWay(0);
        Rgb32 now(tw, th);
        double toRef = 0, toToday = 0;
        for (const auto& p : pics) {
            way->scale(*p, out);
            toRef += squaredError(out, reference(*p, tw, th));
            today->scale(*p, now);
            std::vector<float> nowF(size_t(tw) * th * 3);
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x)
                    for (int c = 0; c < 3; ++c)
                        nowF[(size_t(y) * tw + size_t(x)) * 3 + size_t(c)] =
                            now.bytes[size_t(y) * now.stride + size_t(x) * 4 + 2 - size_t(c)];
            toToday += squaredError(out, nowF);
        }
        const double samples = double(pics.size()) * tw * th * 3;
        quality[key] = {psnr(toRef, samples), psnr(toToday, samples)};
    }
    st.counters["psnr_vs_area_reference_dB"] = quality[key].first;
    st.counters["psnr_vs_today_dB"] = quality[key].second;
    st.SetLabel(kWayNames[kind]);
}

// 16 tiles of a 1280 x 800 window (203 x 187), 4 tiles (406 x 374); camera pictures of both sizes.
void tileScaleArgs(benchmark::internal::Benchmark* b) {
    for (auto [w, h] : {std::pair{704, 480}, {1920, 1080}})
        for (auto [tw, th] : {std::pair{203, 187}, {406, 374}})
            for (int k = 0; k < kWays; ++k) b->Args({w, h, tw, th, k});
}

}  // namespace

BENCHMARK(BM_TileScale)->Apply(tileScaleArgs)->Unit(benchmark::kMicrosecond);
