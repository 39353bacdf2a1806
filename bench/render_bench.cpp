// render(ch) of one channel on a real view object (what every render pass
// does for each stamped channel, with a new picture or without), and the real length of the pipeline's
// 1 ms pauses, which set the receive thread's and the render thread's pace.
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "platform/Time.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>

namespace {

void BM_RenderChannel(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    Main_Dialog md;
    md.resize(1280, 800);
    VideoCIView* tile = md.getView(0);
    if (!tile || !md.outAVpict[0].data[0]) {
        st.SkipWithError("no tile or no channel picture");
        return;
    }
    tile->setGeometry(0, 0, 320, 200);  // a tile of the 16-way layout at 1280 x 800
    QApplication::processEvents();
    {
        std::lock_guard<std::mutex> g(md.m_pictureLock[0]);
        for (int y = 0; y < h; ++y) std::memset(md.outAVpict[0].data[0] + size_t(y) * kPictureStride, y & 0xFF, size_t(w) * 3);
    }
    md.cur_width[0] = w;
    md.cur_height[0] = h;
    const bool changed = st.range(2) != 0;
    for (auto _ : st) {
        if (changed) md.m_pictureSeq[0].fetch_add(1);  // a new picture, as the decoder marks it
        md.render(0);
    }
    QApplication::processEvents();  // the queued repaints
}

void BM_PauseMs1(benchmark::State& st) {
    for (auto _ : st) platform::pauseMs(1);
}

}  // namespace

// Third argument 1: a new picture every call; 0: unchanged (the tile gets the image it has).
BENCHMARK(BM_RenderChannel)
    ->Args({704, 480, 1})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PauseMs1)->Unit(benchmark::kMicrosecond)->Iterations(2000);
