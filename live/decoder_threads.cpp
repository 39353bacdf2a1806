// Decoder threads: one per channel of a live session, each running the decode
// loop of both windows (live/decode_loop.cpp) for its channel; its pictures
// are drawn by the channel's render lane.
//
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/Time.h"

#include <system_error>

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
        wakeFrameWaiter(i);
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

    DecodeRun run;
    run.channels = run.decoders = 1u << ch;
    run.wake = ch;
    run.codecLock = &m_codecLock;
    run.stopAsked = [this, ch] { return bDecThxStop[ch].load(std::memory_order_relaxed) != 0; };
    run.showing = [] { return true; };
    run.drawBy = PictureDraw::ByLane;
    switch (decodeFrames(run)) {
    case DecodeEnd::Stopped: break;
    case DecodeEnd::SessionFailed: platform::log("thx_index:%d, decoder thread Cancelled", ch); break;
    case DecodeEnd::NoInputBuffer: platform::log("thx_index:%d, input buffer, error!!!", ch); break;
    }
}
