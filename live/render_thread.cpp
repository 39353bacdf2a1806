// Render thread: every pass turns each channel picture that has had a new
// picture in this session into a labelled image at its tile's size; the
// channels are shared out over a few lanes, one thread each.
//
// Fields read here: m_lastFrameTime, cur_width, cur_height, m_decodedFrame and
// outAVpict (under m_pictureLock), m_loginParam[0].max_channel, m_selCh;
// owned: renderThread, m_rendered.
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "live/picture_pipeline.h"
#include "platform/Log.h"
#include "platform/PipelineProbe.h"
#include "platform/Time.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace {

// Channels are drawn by this many threads, channel i by thread i % lanes:
// at 1080p converting and drawing 16 x 30 pictures a second is more than
// one thread keeps up with next to its pauses, and each channel still has
// its pictures drawn in order by one thread.
constexpr int kRenderLanes = 4;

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
