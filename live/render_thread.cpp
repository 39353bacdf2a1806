// Render thread: turns each new picture of a channel that has had one in this
// session into a labelled image at its tile's size; the channels are shared
// out over a few lanes, one thread each, woken by what changes a tile.
//
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "live/picture_pipeline.h"
#include "platform/Log.h"
#include "platform/PipelineProbe.h"
#include "platform/Time.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The longest a lane sleeps: it looks at the session's error flag, which
// nothing signals, this often; and this often it hands each of its channels
// its image again, changed or not (a tile whose first paint put up the logo
// gets its picture back).
constexpr auto kIdleCheck = std::chrono::seconds(1);

}  // namespace

void Main_Dialog::startRenderThread() {
    // Through our stop, which wakes the lanes, not the slot's own.
    stopRenderThread();
    renderThread.start([this] { renderTProc(); });
}

void Main_Dialog::stopRenderThread() {
    if (auto t = renderThread.get()) t->cancel();
    for (RenderLane& lane : m_renderLanes) {
        {
            platform::Guard<platform::Mutex> g(lane.lock);
            lane.stop = true;
        }
        lane.changed.notify_all();
    }
    renderThread.stop();
}

void Main_Dialog::waitForRenderThreadToFinish() { renderThread.waitForFinish(); }

void Main_Dialog::wakeRender(int ch) {
    if (ch < 0 || ch >= kChannels) return;
    RenderLane& lane = m_renderLanes[m_renderLaneOf[ch % kRenderLanes].load(std::memory_order_relaxed)];
    {
        platform::Guard<platform::Mutex> g(lane.lock);
        lane.pending |= 1u << ch;
    }
    lane.changed.notify_one();
}

void Main_Dialog::renderTProc() {
    platform::log("begin - renderTProc()");
    platform::WorkerThread::setCurrentPriority(0.8);
    const int n = sessionChannelCount();
    for (int k = 0; k < kRenderLanes; ++k) {
        m_renderLaneOf[k].store(k, std::memory_order_relaxed);
        platform::Guard<platform::Mutex> g(m_renderLanes[k].lock);
        m_renderLanes[k].stop = false;
    }

    // One lane: draws its channels that have had a picture in this session
    // (every one at first), then sleeps until one of them changes. Each
    // channel has its pictures drawn in order by one thread.
    auto serve = [this, n](int k, auto&& running) {
        RenderLane& lane = m_renderLanes[k];
        uint32_t todo = ~0u;
        auto everyOne = std::chrono::steady_clock::now();
        for (;;) {
            for (int i = 0; i < n; ++i)
                if ((todo >> i & 1u) && m_renderLaneOf[i % kRenderLanes].load(std::memory_order_relaxed) == k &&
                    m_lastFrameTime[i].load(std::memory_order_relaxed) != 0)
                    render(i);
            platform::UniqueLock<platform::Mutex> g(lane.lock);
            lane.changed.wait_for(g, kIdleCheck,
                                  [&]() REQUIRES(lane.lock) { return lane.pending || lane.stop || !running(); });
            todo = lane.pending;
            lane.pending = 0;
            if (lane.stop || !running() || m_last_errno.load(std::memory_order_relaxed) < 0) return;
            if (std::chrono::steady_clock::now() - everyOne >= kIdleCheck) {
                todo = ~0u;
                everyOne = std::chrono::steady_clock::now();
            }
        }
    };
    std::thread lanes[kRenderLanes];
    for (int k = 1; k < kRenderLanes; ++k) {
        try {
            lanes[k] = std::thread([&, k] {
                platform::WorkerThread::setCurrentPriority(0.8);
                serve(k, [] { return true; });
            });
        } catch (const std::system_error&) {
            m_renderLaneOf[k].store(0, std::memory_order_relaxed);
        }
    }
    serve(0, [] { return !platform::WorkerThread::currentIsCancelled(); });
    for (RenderLane& lane : m_renderLanes) {
        {
            platform::Guard<platform::Mutex> g(lane.lock);
            lane.stop = true;
        }
        lane.changed.notify_all();
    }
    for (auto& t : lanes)
        if (t.joinable()) t.join();

    platform::log("renderThread Cancelled");
    for (int i = 0; i < kChannels; ++i)
        if (VideoCIView* tile = getView(i)) tile->setLogo();
    platform::log("end render thread !!");
}

void Main_Dialog::render(int ch) {
    if (ch < 0 || ch >= kChannels) return;
    VideoCIView* tile = getView(ch);
    if (!tile) return;
    RenderedTile& rt = m_rendered[ch];
    // The size is read under the lock that putUpLogo holds: a logo put up
    // meanwhile is never covered by the picture it replaced.
    platform::Guard<platform::Mutex> rg(rt.lock);
    // One reading: the decoder may change the size while we draw.
    const int w = cur_width[ch].load(std::memory_order_relaxed);
    const int h = cur_height[ch].load(std::memory_order_relaxed);
    if (!picturesizes::drawableSize(w, h)) return;
    const bool selected = getSelectChannel() == ch;
    const int tileWidth = tile->frameWidth();
    const QSize target = tile->paintSize();
    // Read before the copy: a picture written meanwhile only makes the next
    // pass draw again, it is never missed.
    const uint32_t seq = m_pictureSeq[ch].load(std::memory_order_acquire);
    const bool same = rt.valid && rt.seq == seq && rt.w == w && rt.h == h && rt.tileWidth == tileWidth &&
                      rt.target == target && rt.selected == selected;
    if (!same) {
        QImage img;
        QImage* scaled = nullptr;
        {
            // Scaled under the lock: the decoder then waits to replace this
            // frame rather than take a third picture buffer from its pool
            // while the scaling still holds the old one (3 MB each at 1080p,
            // per channel).
            std::lock_guard<std::mutex> g(m_pictureLock[ch]);
            const AVFrame* held = m_decodedFrame[ch];
            if (held && held->buf[0]) {
                // A picture of another size is on its way: the tile keeps what it has.
                if (held->width != w || held->height != h) return;
                scaled = rt.scaler.scale(*held, target);
                if (!scaled) return;
            } else {
                const ChannelPicture& pic = outAVpict[ch];
                if (!pic.data[0]) return;
                img = live::tileImage(pic.data[0], pic.linesize[0], w, h, ch, selected, tileWidth, target, rt.label);
            }
        }
        if (scaled) {
            // Labelled while the scaler alone holds the image, so nothing is copied.
            live::drawTileLabel(*scaled, w, h, ch, selected, tileWidth, rt.label);
            img = *scaled;
        }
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
