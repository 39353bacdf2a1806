#pragma once
// Bare FFmpeg on one thread: the viewer's work for every channel without the
// viewer around it. The channels' access units are decoded frame by frame in
// turn (channel 0's first, channel 1's first, ...: the decoders' memory is
// used as the viewer's threads use it), each picture scaled to the tile size
// by the viewer's own tile scaler. Decoding and scaling are timed apart
// (thread CPU time).
#include "bench/bench_support.h"
#include "live/tile_image.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

namespace benchsupport {

struct BareResult {
    int64_t frames = 0;  // pictures decoded (and scaled)
    double decodeSeconds = 0, scaleSeconds = 0;
    double decodeMsPerFrame() const { return frames ? decodeSeconds / double(frames) * 1e3 : 0; }
    double decodeAndScaleMsPerFrame() const { return frames ? (decodeSeconds + scaleSeconds) / double(frames) * 1e3 : 0; }
};

inline BareResult bareDecodeAndScale(const std::vector<std::vector<std::vector<uint8_t>>>& channels, QSize tile) {
    BareResult r;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return r;
    struct Channel {
        std::vector<std::vector<uint8_t>> padded;
        AVCodecContext* ctx = nullptr;
        live::TileScaler scaler;
        ~Channel() { avcodec_free_context(&ctx); }
    };
    std::vector<std::unique_ptr<Channel>> chans;
    size_t longest = 0;
    for (const auto& frames : channels) {
        auto c = std::make_unique<Channel>();
        for (const auto& f : frames) {
            auto p = f;
            p.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            c->padded.push_back(std::move(p));
        }
        c->ctx = avcodec_alloc_context3(codec);
        if (!c->ctx) continue;
        c->ctx->thread_count = 1;
        c->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(c->ctx, codec, nullptr) < 0) continue;
        longest = std::max(longest, c->padded.size());
        chans.push_back(std::move(c));
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (!pkt || !frame) {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        return r;
    }
    for (size_t i = 0; i < longest; ++i)
        for (auto& c : chans) {
            if (i >= c->padded.size()) continue;
            auto& f = c->padded[i];
            const double t0 = threadCpuSeconds();
            pkt->data = f.data();
            pkt->size = int(f.size() - AV_INPUT_BUFFER_PADDING_SIZE);
            const bool sent = avcodec_send_packet(c->ctx, pkt) >= 0;
            double t1 = threadCpuSeconds();
            r.decodeSeconds += t1 - t0;
            if (!sent) continue;
            for (;;) {
                const double d0 = threadCpuSeconds();
                const bool got = avcodec_receive_frame(c->ctx, frame) == 0;
                const double d1 = threadCpuSeconds();
                r.decodeSeconds += d1 - d0;
                if (!got) break;
                (void)c->scaler.scale(*frame, tile);
                r.scaleSeconds += threadCpuSeconds() - d1;
                ++r.frames;
                av_frame_unref(frame);
            }
        }
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    av_frame_free(&frame);
    return r;
}

}  // namespace benchsupport
