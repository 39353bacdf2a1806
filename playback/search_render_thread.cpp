// The search decode-and-render thread: one thread decodes every channel of
// the session and draws it while playback runs.
// The decoders, the frame and the input buffer belong to the thread alone;
// the pictures go through the live decoders' openChannelDecoder and
// pictureDecoded.
// Threads and locks of the fields used here: the notes at the fields
// (live/Main_Dialog.h, playback/SearchDialog.h).
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "live/picture_pipeline.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "playback/SearchDialog.h"
#include "protocol/playback_speed.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Frames of one channel decoded in one step at the most, so that a channel
// with a backlog does not hold the others back for long.
constexpr int kFramesPerStep = 8;

}  // namespace

void SearchDialog::startSearchRenderThread() {
    platform::log("start SearchRenderThread");
    searchRenderThread.start([this] { searchRenderProc(); });
}

void SearchDialog::stopSearchRenderThread() {
    platform::log("###stop SearchRenderThread");
    searchRenderThread.stop();
}

void SearchDialog::searchRenderProc() {
    platform::log("searchRenderProc");
    platform::WorkerThread::setCurrentPriority(0.8);
    avdevice_register_all();

    std::vector<uint8_t> input;
    try {
        input.assign(size_t(kFrameInputSize) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    } catch (const std::bad_alloc&) {
        platform::log("searchRenderProc: no input buffer");
    }

    // One decoder per channel. A channel whose decoder cannot be made is never
    // decoded (its frames are still taken off the queue).
    auto decoders = std::make_unique<live::H264Decoder[]>(kChannels);
    // No lock: this thread alone opens and closes them.
    for (int ch = 0; ch < kChannels; ++ch) openChannelDecoder(decoders[ch], ch, nullptr);
    const int n = sessionChannelCount();
    _STREAM_MGR hdr{0, 0, 0, input.data()};

    auto playing = [this] { return playspeed::isRunning(getCurrPlaySpeed()); };

    int ch = 0;
    while (!input.empty()) {
        const int64_t now = platform::wallSeconds();
        if (platform::WorkerThread::currentIsCancelled() || m_last_errno.load(std::memory_order_relaxed) < 0) break;
        platform::pauseMs(1);
        const int cur = ch;
        ch = cur + 1 < n ? cur + 1 : 0;
        // Every frame waiting for the channel, up to a few, is decoded in
        // one step: with one frame a step the pictures fell behind the
        // playback clock whenever the thread got less than a core (without
        // end at fast forward on a busy machine).
        bool popped = false;
        for (int k = 0; k < kFramesPerStep; ++k) {
            hdr.channel_id = cur;
            if (getVideoData(&hdr, input.data()) < 0) break;
            popped = true;
            const int len = hdr.length;
            if (len <= 0 || len > kFrameInputSize || !decoders[cur].isOpen()) continue;
            std::memset(input.data() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
            decoders[cur].decode(input.data(), len, [&](const AVFrame& f) {
                pictureDecoded(cur, f, playing() ? PictureDraw::Now : PictureDraw::NotNow);
            });
        }
        if (!popped) {
            if (playing() && picturesizes::isStale(m_lastFrameTime[cur].load(std::memory_order_relaxed), now)) {
                m_lastFrameTime[cur].store(int32_t(now), std::memory_order_relaxed);
                if (VideoCIView* tile = getView(cur)) tile->setLogo();
            }
            hdr.length = 0;
        }
        // No pause per picture: with 16 channels at 30 frames a second it
        // alone would take the whole second, and playback would fall behind.
    }

    platform::log("searchRenderThread Cancelled");
    for (int i = 0; i < kChannels; ++i)
        if (VideoCIView* tile = getView(i)) tile->setLogo();
    for (int i = 0; i < kChannels; ++i) decoders[i].close(nullptr);
    releaseDecodedFrames();
    platform::log("End searchRenderThread!!!\n");
}
