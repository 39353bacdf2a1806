// The decode loop of both windows: a live decoder thread runs it for its one
// channel, the search window's decode-and-render thread for all of them.
// Frame queue -> H.264 decoder -> the channel's newest picture (a reference
// to the decoder's frame) and its stamp, and the logo of a channel gone
// silent or refused.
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
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

// The longest the loop sleeps: it looks at the session's error flag, which
// nothing signals, this often. A frame stored, the stop and the moment a
// channel goes stale wake it at once.
constexpr int kIdleCheckMs = 1000;

// A visit to a channel takes the frames waiting for it, so that the
// pictures keep up with the recorder when the thread gets less than a core;
// this many at the most, so that a channel with a backlog holds the others
// of its thread back only this long (the loop comes back to it before it
// sleeps).
constexpr int kFramesPerVisit = 8;

// Milliseconds until a channel with this stamp goes stale (the logo), at most
// kIdleCheckMs; a channel without pictures (stamp 0) never does.
int msUntilStale(int32_t stamp) {
    if (stamp == 0) return kIdleCheckMs;
    const int64_t us = (int64_t(stamp) + picturesizes::kStaleSeconds) * 1000000 - platform::wallMicros();
    return int(std::clamp<int64_t>((us + 999) / 1000, 0, kIdleCheckMs));
}

}  // namespace

Main_Dialog::DecodeEnd Main_Dialog::decodeFrames(const DecodeRun& run) {
    // Not zero-filled: each frame is copied in and its padding cleared.
    std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[size_t(kFrameInputSize) + AV_INPUT_BUFFER_PADDING_SIZE]);
    if (!input) return DecodeEnd::NoInputBuffer;

    const uint32_t served = run.channels & ((1u << kChannels) - 1);
    // A channel whose decoder cannot be made is never decoded: its frames
    // are still taken off the queue, and its tile keeps what it shows.
    auto decoders = std::make_unique<live::H264Decoder[]>(kChannels);
    bool refusing[kChannels] = {};  // its stream announces a picture too large to decode
    for (int ch = 0; ch < kChannels; ++ch) {
        if (!((run.decoders | served) >> ch & 1u)) continue;
        openChannelDecoder(decoders[ch], ch, run.codecLock);
        // Before the first look below: a frame stored from here on wakes us.
        if (served >> ch & 1u) m_frameWakeOf[ch].store(run.wake, std::memory_order_relaxed);
    }
    auto failing = [&] { return m_last_errno.load(std::memory_order_relaxed) < 0; };
    auto going = [&] { return !run.stopAsked() && !failing(); };
    // How long to sleep with nothing to take: until the next stale channel
    // while its logo rule applies, else the idle check.
    auto sleepMs = [&](bool showing) {
        int ms = kIdleCheckMs;
        if (!showing) return ms;
        for (int ch = 0; ch < kChannels; ++ch)
            if (served >> ch & 1u) ms = std::min(ms, msUntilStale(m_lastFrameTime[ch].load(std::memory_order_relaxed)));
        return ms;
    };

    _STREAM_MGR hdr{0, 0, 0, input.get()};
    uint32_t todo = served;  // every queue once at first: frames may be waiting already
    while (going()) {
        // The loop sleeps only here, never per frame: at 16 channels of 30
        // frames a second, 1 ms before each frame and 1 ms after each
        // picture would fill the whole second.
        todo |= waitForFrames(run.wake, served, todo ? 0 : sleepMs(run.showing()), run.stopAsked);
        const int64_t now = platform::wallSeconds();
        uint32_t again = 0;
        for (int ch = 0; ch < kChannels && going(); ++ch) {
            if (!(served >> ch & 1u)) continue;
            bool gotFrame = false;
            for (int k = 0; (todo >> ch & 1u) && k < kFramesPerVisit && going(); ++k) {
                if (k == kFramesPerVisit - 1) again |= 1u << ch;  // more may wait: back before we sleep
                hdr.channel_id = ch;
                bool took = false;
                if (getVideoData(&hdr, input.get(), &took) < 0) {
                    if (took) continue;  // dropped waiting for a key frame: there may be more
                    again &= ~(1u << ch);
                    break;
                }
                gotFrame = true;
                decodeFrame(run, decoders[ch], refusing[ch], ch, input.get(), hdr.length);
            }
            hdr.length = 0;
            if (!gotFrame && run.showing()) {
                if (picturesizes::isStale(m_lastFrameTime[ch].load(std::memory_order_relaxed), now)) {
                    m_lastFrameTime[ch].store(int32_t(now), std::memory_order_relaxed);
                    putUpLogo(ch);
                }
            }
        }
        todo = again;
    }

    for (int ch = 0; ch < kChannels; ++ch) decoders[ch].close(run.codecLock);
    return run.stopAsked() ? DecodeEnd::Stopped : DecodeEnd::SessionFailed;
}

void Main_Dialog::decodeFrame(const DecodeRun& run, live::H264Decoder& decoder, bool& refusing, int ch,
                              uint8_t* input, int len) {
    if (len <= 0 || len > kFrameInputSize || !decoder.isOpen()) return;  // the queue never hands out more
    // A picture larger than the table's largest is refused before it is
    // decoded (the decoder's own limit stands behind this), and the tile
    // shows the logo until an SPS of a size it takes comes.
    picturesizes::PictureSize announced;
    if (h264::spsPictureSize(input, size_t(len), announced)) {
        const bool tooLarge = int64_t(announced.width) * announced.height > live::kMaxDecodedPixels;
        if (tooLarge && !refusing) {
            platform::log("thx_index:%d, picture %dx%d larger than 1920x1080, not decoded", ch, announced.width,
                          announced.height);
            putUpLogo(ch);
        }
        refusing = tooLarge;
    }
    if (refusing) return;
    std::memset(input + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    decoder.decode(input, len, [&](const AVFrame& f) {
        pictureDecoded(ch, f, run.showing() ? run.drawBy : PictureDraw::NotNow);
    });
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
