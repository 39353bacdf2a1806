#include "live/picture_pipeline.h"

namespace live {

namespace {

// f() under *lock, or without a lock when there is none.
template <class F>
auto underLock(platform::RecursiveMutex* lock, F&& f) {
    if (!lock) return f();
    platform::Guard<platform::RecursiveMutex> g(*lock);
    return f();
}

}  // namespace

H264Decoder::~H264Decoder() { close(nullptr); }

H264Decoder::OpenResult H264Decoder::open(platform::RecursiveMutex* lock) {
    close(lock);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return OpenResult::NoDecoder;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return OpenResult::NoContext;
    ctx->width = 352;
    ctx->height = 240;
    ctx->skip_frame = AVDISCARD_DEFAULT;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->workaround_bugs = FF_BUG_AUTODETECT;
    ctx->thread_count = 1;
    // Nothing larger than the largest picture size is decoded: a stream that
    // announces more would only fill memory (frame pools of its size).
    ctx->max_pixels = kMaxDecodedPixels;
    const int rc = underLock(lock, [&] { return avcodec_open2(ctx, codec, nullptr); });
    if (rc < 0) {
        underLock(lock, [&] { avcodec_free_context(&ctx); });
        return OpenResult::OpenFailed;
    }
    m_frame = av_frame_alloc();
    m_pkt = av_packet_alloc();
    m_ctx = ctx;
    if (!m_frame || !m_pkt) {
        close(lock);
        return OpenResult::NoMemory;
    }
    return OpenResult::Ok;
}

void H264Decoder::close(platform::RecursiveMutex* lock) {
    av_frame_free(&m_frame);
    av_packet_free(&m_pkt);
    if (!m_ctx) return;
    underLock(lock, [&] { avcodec_free_context(&m_ctx); });
}

}  // namespace live
