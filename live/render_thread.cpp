// Render thread: every pass turns each channel picture that has had a
// conversion in this session into a labelled image for its tile.
//
// Fields read here: m_lastFrameTime, cur_width, cur_height, outAVpict (under
// m_pictureLock), m_loginParam[0].max_channel, m_selCh; owned: renderThread.
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "live/picture_pipeline.h"
#include "platform/Log.h"
#include "platform/PipelineProbe.h"
#include "platform/Time.h"

#include <thread>

void Main_Dialog::startRenderThread() {
    renderThread.start([this] { renderTProc(); });
}

void Main_Dialog::stopRenderThread() { renderThread.stop(); }

void Main_Dialog::waitForRenderThreadToFinish() { renderThread.waitForFinish(); }

void Main_Dialog::renderTProc() {
    platform::log("begin - renderTProc()");
    platform::WorkerThread::setCurrentPriority(0.8);
    const int n = sessionChannelCount();

    while (!platform::WorkerThread::currentIsCancelled() && m_last_errno.load(std::memory_order_relaxed) >= 0) {
        std::this_thread::yield();
        for (int i = 0; i < n; ++i) {
            if (i % 2 == 0) platform::pauseMs(1);
            if (m_lastFrameTime[i].load(std::memory_order_relaxed) != 0) render(i);
        }
        platform::pauseMs(1);
    }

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
        {
            std::lock_guard<std::mutex> g(m_pictureLock[ch]);
            const ChannelPicture& pic = outAVpict[ch];
            if (!pic.data[0]) return;
            img = live::tileImage(pic.data[0], pic.linesize[0], w, h, ch, selected, tileWidth, target, rt.label);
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
