// Decoder threads: one per channel, frame queue -> H.264 decoder -> the
// channel's newest picture (a reference to the decoder's frame) and its stamp.
//
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "live/picture_pipeline.h"
#include "platform/Log.h"
#include "platform/PipelineProbe.h"
#include "platform/Time.h"
#include "protocol/h264_sps.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

namespace {

// The longest an idle decoder sleeps: it looks at the session's error flag,
// which nothing signals, this often. A frame's append, the stop and the
// moment its channel goes stale wake it at once.
constexpr int kIdleCheckMs = 1000;

// Milliseconds until a channel with this stamp goes stale (the logo), at most
// kIdleCheckMs; a channel without pictures (stamp 0) never does.
int msUntilStale(int32_t stamp) {
    if (stamp == 0) return kIdleCheckMs;
    const int64_t us = (int64_t(stamp) + picturesizes::kStaleSeconds) * 1000000 - platform::wallMicros();
    return int(std::clamp<int64_t>((us + 999) / 1000, 0, kIdleCheckMs));
}

}  // namespace

void Main_Dialog::startDecoderThreads(int n) {
    stopDecoderThreads();
    // The count is one byte of the recorder's reply; there are only 16 channels.
    if (n > kChannels) n = kChannels;
    for (int i = 0; i < n; ++i) {
        bDecThxStop[i].store(0, std::memory_order_relaxed);
        try {
            decoderThreads[i] = std::thread([this, i] { decoderTProc(i); });
        } catch (const std::system_error&) {
            platform::log("thx_index:%d, decoder thread not created", i);
        }
    }
}

void Main_Dialog::stopDecoderThreads() {
    platform::log("stop Decodes begin");
    // Every flag, one pause, then every join: one pause per decoder would
    // hold the window 100 ms for each of them.
    bool any = false;
    for (int i = 0; i < kChannels; ++i) {
        if (!decoderThreads[i].joinable()) continue;
        bDecThxStop[i].store(1, std::memory_order_relaxed);
        wakeDecoder(i);
        any = true;
    }
    if (any) platform::pauseMs(100);
    for (auto& t : decoderThreads) {
        if (!t.joinable()) continue;
        t.join();
        t = std::thread();
    }
    // The frames hold the decoders' buffers; the next session starts afresh.
    releaseDecodedFrames();
    platform::log("stop Decodes end");
}

void Main_Dialog::decoderTProc(int ch) {
    if (ch < 0 || ch >= kChannels) return;
    platform::pauseMs(10);
    platform::log("decoderTProc() - %d", ch);

    auto stopped = [&] { return bDecThxStop[ch].load(std::memory_order_relaxed) != 0; };
    auto failing = [&] { return m_last_errno.load(std::memory_order_relaxed) < 0; };

    live::H264Decoder decoder;
    openChannelDecoder(decoder, ch, &m_codecLock);

    // Not zero-filled: each frame is copied in and its padding cleared.
    std::unique_ptr<uint8_t[]> input;
    if (decoder.isOpen()) {
        input.reset(new (std::nothrow) uint8_t[size_t(kFrameInputSize) + AV_INPUT_BUFFER_PADDING_SIZE]);
        if (!input) {
            platform::log("thx_index:%d, input buffer, error!!!", ch);
            decoder.close(&m_codecLock);
        }
    }
    if (!decoder.isOpen()) {
        // Never decode without a usable decoder: wait for the stop; the tile
        // keeps the logo.
        std::unique_lock<std::recursive_mutex> g(frameQueueLock(ch));
        while (!stopped() && !failing())
            m_frameQueued[ch].wait_for(g, std::chrono::milliseconds(kIdleCheckMs), stopped);
        return;
    }

    _STREAM_MGR hdr{0, 0, ch, input.get()};

    bool refusing = false;  // the stream announces a picture too large to decode
    while (!stopped()) {
        if (failing()) {
            platform::log("thx_index:%d, decoder thread Cancelled", ch);
            break;
        }
        waitForVideoData(ch, msUntilStale(m_lastFrameTime[ch].load(std::memory_order_relaxed)));
        hdr.channel_id = ch;
        if (getVideoData(&hdr, input.get()) < 0) {
            const int64_t now = platform::wallSeconds();
            if (picturesizes::isStale(m_lastFrameTime[ch].load(std::memory_order_relaxed), now)) {
                m_lastFrameTime[ch].store(int32_t(now), std::memory_order_relaxed);
                putUpLogo(ch);
            }
            hdr.length = 0;
            continue;
        }
        const int len = hdr.length;
        if (len <= 0 || len > kFrameInputSize) continue;  // the queue never hands out more
        // A picture larger than the table's largest is refused before it is
        // decoded (the decoder's own limit stands behind this), and the tile
        // shows the logo until an SPS of a size it takes comes.
        picturesizes::PictureSize announced;
        if (h264::spsPictureSize(input.get(), size_t(len), announced)) {
            const bool tooLarge = int64_t(announced.width) * announced.height > live::kMaxDecodedPixels;
            if (tooLarge && !refusing) {
                platform::log("thx_index:%d, picture %dx%d larger than 1920x1080, not decoded", ch, announced.width,
                              announced.height);
                putUpLogo(ch);
            }
            refusing = tooLarge;
        }
        if (refusing) continue;
        std::memset(input.get() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        decoder.decode(input.get(), len, [&](const AVFrame& f) { pictureDecoded(ch, f, PictureDraw::ByLane); });
    }

    decoder.close(&m_codecLock);
}

bool Main_Dialog::openChannelDecoder(live::H264Decoder& decoder, int ch, platform::RecursiveMutex* lock) {
    switch (decoder.open(lock)) {
    case live::H264Decoder::OpenResult::Ok: break;
    case live::H264Decoder::OpenResult::NoDecoder: platform::log("thx_index:%d, avcodec2 == NULL, error!!!", ch); break;
    case live::H264Decoder::OpenResult::NoContext: platform::log("thx_index:%d, avctx2 == NULL, error!!!", ch); break;
    case live::H264Decoder::OpenResult::OpenFailed: platform::log("thx_index:%d, avcodec_open(), error!!!", ch); break;
    case live::H264Decoder::OpenResult::NoMemory: platform::log("thx_index:%d, av_frame_alloc(), error!!!", ch); break;
    }
    cur_width[ch].store(0, std::memory_order_relaxed);
    cur_height[ch].store(0, std::memory_order_relaxed);
    return decoder.isOpen();
}

void Main_Dialog::pictureDecoded(int ch, const AVFrame& f, PictureDraw draw) {
    if (ch < 0 || ch >= kChannels) return;
    if (cur_width[ch].load(std::memory_order_relaxed) != f.width) cur_width[ch].store(f.width, std::memory_order_relaxed);
    if (cur_height[ch].load(std::memory_order_relaxed) != f.height)
        cur_height[ch].store(f.height, std::memory_order_relaxed);
    // Only what could be converted becomes the channel picture.
    if (picturesizes::pictureSizeIndex(f.width, f.height) < 0 || !sws_isSupportedInput(AVPixelFormat(f.format)))
        return;
    if (!holdDecodedPicture(ch, f)) return;
    m_lastFrameTime[ch].store(int32_t(platform::wallSeconds()), std::memory_order_relaxed);
    if (auto* p = platform::probe()) p->pictureConverted(ch);
    // After the stamp: a lane draws only stamped channels.
    switch (draw) {
    case PictureDraw::Now: render(ch); break;
    case PictureDraw::ByLane: wakeRender(ch); break;
    case PictureDraw::NotNow: break;
    }
}

void Main_Dialog::putUpLogo(int ch) {
    if (ch < 0 || ch >= kChannels) return;
    platform::Guard<platform::Mutex> g(m_rendered[ch].lock);
    if (VideoCIView* tile = getView(ch)) {
        tile->setLogo();
        tile->render();
    }
    cur_width[ch].store(0, std::memory_order_relaxed);
    cur_height[ch].store(0, std::memory_order_relaxed);
}

bool Main_Dialog::holdDecodedPicture(int ch, const AVFrame& f) {
    if (ch < 0 || ch >= kChannels) return false;
    {
        std::lock_guard<std::mutex> g(m_pictureLock[ch]);
        AVFrame*& held = m_decodedFrame[ch];
        if (!held) held = av_frame_alloc();
        if (!held) return false;
        av_frame_unref(held);
        if (av_frame_ref(held, &f) < 0) return false;
    }
    m_pictureSeq[ch].fetch_add(1, std::memory_order_release);
    return true;
}

void Main_Dialog::releaseDecodedFrames() {
    for (int ch = 0; ch < kChannels; ++ch) {
        std::lock_guard<std::mutex> g(m_pictureLock[ch]);
        av_frame_free(&m_decodedFrame[ch]);
    }
}
