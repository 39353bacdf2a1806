// Render thread: every pass turns each channel picture that has had a
// conversion in this session into a labelled image for its tile; the
// channels are shared out over a few lanes, one thread each.
//
// Fields read here: m_lastFrameTime, cur_width, cur_height, outAVpict (under
// m_pictureLock), m_loginParam[0].max_channel, m_selCh; owned: renderThread.
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "live/picture_pipeline.h"
#include "platform/Log.h"
#include "platform/PipelineProbe.h"
#include "platform/Time.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <atomic>
#include <system_error>
#include <thread>

namespace {

// Channels are drawn by this many threads, channel i by thread i % lanes:
// at 1080p converting and drawing 16 x 30 pictures a second is more than
// one thread keeps up with next to its pauses, and each channel still has
// its pictures drawn in order by one thread.
constexpr int kRenderLanes = 4;

// What a thread needs to draw live channels: its converters and one
// channel-picture plane (same size, stride and alignment as outAVpict, so a
// picture converts to the very same bytes), written on first use.
struct RenderScratch {
    live::ConverterCache converters;
    uint8_t* data[4] = {};
    int linesize[4] = {};
    RenderScratch() {
        if (av_image_alloc(data, linesize, kPictureWidth, kPictureHeight, AV_PIX_FMT_RGB24, 32) < 0) data[0] = nullptr;
    }
    ~RenderScratch() {
        av_freep(&data[0]);
    }
    RenderScratch(const RenderScratch&) = delete;
    RenderScratch& operator=(const RenderScratch&) = delete;
};

RenderScratch& renderScratch() {
    thread_local RenderScratch s;
    return s;
}

}  // namespace

void Main_Dialog::startRenderThread() {
    renderThread.start([this] { renderTProc(); });
}

void Main_Dialog::stopRenderThread() { renderThread.stop(); }

void Main_Dialog::waitForRenderThreadToFinish() { renderThread.waitForFinish(); }

void Main_Dialog::renderTProc() {
    platform::log("begin - renderTProc()");
    platform::WorkerThread::setCurrentPriority(0.8);
    const int n = sessionChannelCount();

    // The passes over the channels of some lanes (bit k: channel i with
    // i % lanes == k): a pause before every second channel and one after the
    // pass, as a single thread made them.
    auto passes = [this, n](unsigned laneBits, auto&& running) {
        while (running() && m_last_errno.load(std::memory_order_relaxed) >= 0) {
            std::this_thread::yield();
            int visited = 0;
            for (int i = 0; i < n; ++i) {
                if (!(laneBits >> (i % kRenderLanes) & 1u)) continue;
                if (visited++ % 2 == 0) platform::pauseMs(1);
                if (m_lastFrameTime[i].load(std::memory_order_relaxed) != 0) render(i);
            }
            platform::pauseMs(1);
        }
    };
    std::atomic<bool> lanesRun{true};
    std::thread lanes[kRenderLanes];
    unsigned mine = 1u;  // lane 0, and any lane whose thread could not be made
    for (int k = 1; k < kRenderLanes; ++k) {
        try {
            lanes[k] = std::thread([&, k] {
                platform::WorkerThread::setCurrentPriority(0.8);
                passes(1u << k, [&] { return lanesRun.load(std::memory_order_relaxed); });
            });
        } catch (const std::system_error&) {
            mine |= 1u << k;
        }
    }
    passes(mine, [] { return !platform::WorkerThread::currentIsCancelled(); });
    lanesRun.store(false, std::memory_order_relaxed);
    for (auto& t : lanes)
        if (t.joinable()) t.join();

    platform::log("renderThread Cancelled");
    for (int i = 0; i < kChannels; ++i)
        if (VideoCIView* tile = getView(i)) tile->setLogo();
    platform::log("end render thread !!");
}

void Main_Dialog::render(int ch) {
    if (ch < 0 || ch >= kChannels) return;
    // One reading: the decoder may change the size while we draw.
    const int w = cur_width[ch].load(std::memory_order_relaxed);
    const int h = cur_height[ch].load(std::memory_order_relaxed);
    if (!live::drawableSize(w, h)) return;
    VideoCIView* tile = getView(ch);
    if (!tile) return;
    const bool selected = getSelectChannel() == ch;
    const int tileWidth = tile->frameWidth();
    const QSize target = tile->paintSize();
    RenderedTile& rt = m_rendered[ch];
    std::lock_guard<std::mutex> rg(rt.lock);
    // Read before the copy: a picture written meanwhile only makes the next
    // pass draw again, it is never missed.
    const uint32_t seq = m_pictureSeq[ch].load(std::memory_order_acquire);
    const bool same = rt.valid && rt.seq == seq && rt.w == w && rt.h == h && rt.tileWidth == tileWidth &&
                      rt.target == target && rt.selected == selected;
    if (!same) {
        QImage img;
        RenderScratch& sc = renderScratch();
        bool live = false;
        {
            // Converted under the lock: the decoder then waits to replace
            // this frame rather than take a third picture buffer from its
            // pool while the conversion still holds the old one (3 MB each
            // at 1080p, per channel).
            std::lock_guard<std::mutex> g(m_pictureLock[ch]);
            const AVFrame* held = m_decodedFrame[ch];
            if (held && held->buf[0]) {
                // A picture of another size is on its way: the tile keeps what it has.
                if (held->width != w || held->height != h || !sc.data[0] ||
                    !live::convertPicture(*held, sc.converters, sc.data[0], sc.linesize[0], kPictureHeight))
                    return;
                live = true;
            } else {
                const ChannelPicture& pic = outAVpict[ch];
                if (!pic.data[0]) return;
                img = live::tileImage(pic.data[0], pic.linesize[0], w, h, ch, selected, tileWidth, target, rt.label);
            }
        }
        if (live) img = live::tileImage(sc.data[0], sc.linesize[0], w, h, ch, selected, tileWidth, target, rt.label);
        if (img.isNull()) return;
        rt.valid = true;
        rt.seq = seq;
        rt.w = w;
        rt.h = h;
        rt.tileWidth = tileWidth;
        rt.target = target;
        rt.selected = selected;
        rt.image = img;
    }
    // The tile skips the repaint of the image it already shows.
    tile->setImage(rt.image);
    if (auto* p = platform::probe()) p->pictureHandedOver(ch);
}
