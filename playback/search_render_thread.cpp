// The search decode-and-render thread: one thread decodes every channel of
// the session through the decode loop of both windows (live/decode_loop.cpp)
// and draws each new picture itself while playback runs.
// Threads and locks of the fields used here: the notes at the fields
// (live/Main_Dialog.h, playback/SearchDialog.h).
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "platform/Log.h"
#include "playback/SearchDialog.h"
#include "protocol/playback_speed.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

namespace {

// The frame wake the thread sleeps on: every channel's frames wake it.
constexpr int kSearchWake = 0;

}  // namespace

void SearchDialog::startSearchRenderThread() {
    platform::log("start SearchRenderThread");
    // An old thread sees its cancel at once, not at its next idle check.
    if (auto t = searchRenderThread.get()) {
        t->cancel();
        wakeFrameWaiter(kSearchWake);
    }
    searchRenderThread.start([this] { searchRenderProc(); });
}

void SearchDialog::stopSearchRenderThread() {
    platform::log("###stop SearchRenderThread");
    if (auto t = searchRenderThread.get()) {
        t->cancel();
        wakeFrameWaiter(kSearchWake);
    }
    searchRenderThread.stop();
}

void SearchDialog::searchRenderProc() {
    platform::log("searchRenderProc");
    platform::WorkerThread::setCurrentPriority(0.8);
    avdevice_register_all();

    const int n = sessionChannelCount();
    DecodeRun run;
    run.channels = (1u << n) - 1;
    run.decoders = (1u << kChannels) - 1;  // a decoder for every channel, whatever the count
    run.wake = kSearchWake;
    run.stopAsked = [] { return platform::WorkerThread::currentIsCancelled(); };
    run.showing = [this] { return playspeed::isRunning(getCurrPlaySpeed()); };
    run.drawBy = PictureDraw::Now;
    if (decodeFrames(run) == DecodeEnd::NoInputBuffer) platform::log("searchRenderProc: no input buffer");

    platform::log("searchRenderThread Cancelled");
    for (int i = 0; i < kChannels; ++i)
        if (VideoCIView* tile = getView(i)) tile->setLogo();
    releaseDecodedFrames();
    platform::log("End searchRenderThread!!!\n");
}
