// Frame queue of each channel: the shell that takes the channel's lock
// around the pure queue, tells the pipeline probe what happened, and wakes
// the thread that decodes the channel.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "protocol/frame_queue.h"

#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/PipelineProbe.h"

#include <chrono>
#include <mutex>

void Main_Dialog::setVideoData(const _STREAM_MGR* hdr, const uint8_t* data) {
    if (!hdr) return;
    int ch = hdr->channel_id;
    if (ch < 0 || ch >= kChannels) return;
    {
        std::lock_guard<std::recursive_mutex> g(frameQueueLock(ch));
        const fq::Append a = fq::append(m_stBuffer[ch], *hdr, data, m_bIFrame[ch]);
        if (a == fq::Append::Refused) {
            platform::log("[ch:%d] frame of %d bytes not queued", ch, int(hdr->length));
            return;
        }
        if (auto* p = platform::probe()) {
            if (a == fq::Append::Overflow)
                p->queueOverflow(ch);
            else
                p->frameQueued(ch);
        }
        if (a != fq::Append::Stored) return;
    }
    // After the queue's lock: the woken thread then takes the frame at once
    // instead of waiting once more for that lock.
    FrameWake& w = m_frameWake[m_frameWakeOf[ch].load(std::memory_order_relaxed)];
    {
        platform::Guard<platform::Mutex> g(w.lock);
        w.pending |= 1u << ch;
    }
    w.stored.notify_one();
}

uint32_t Main_Dialog::waitForFrames(int wake, uint32_t channels, int maxWaitMs, const std::function<bool()>& stopped) {
    if (wake < 0 || wake >= kChannels) return 0;
    FrameWake& w = m_frameWake[wake];
    platform::UniqueLock<platform::Mutex> g(w.lock);
    if (maxWaitMs > 0)
        w.stored.wait_for(g, std::chrono::milliseconds(maxWaitMs),
                          [&]() REQUIRES(w.lock) { return (w.pending & channels) != 0 || stopped(); });
    const uint32_t got = w.pending & channels;
    w.pending &= ~channels;
    return got;
}

void Main_Dialog::wakeFrameWaiter(int wake) {
    if (wake < 0 || wake >= kChannels) return;
    FrameWake& w = m_frameWake[wake];
    // Through the lock: a thread between its look at its stop and its wait
    // is then already waiting when the signal comes.
    { platform::Guard<platform::Mutex> g(w.lock); }
    w.stored.notify_all();
}

int Main_Dialog::getVideoData(_STREAM_MGR* hdr, uint8_t* dst, bool* tookEntry) {
    if (tookEntry) *tookEntry = false;
    if (!hdr || !dst) return -1;
    int ch = hdr->channel_id;
    if (ch < 0 || ch >= kChannels) return -1;
    std::lock_guard<std::recursive_mutex> g(frameQueueLock(ch));
    fq::Taken note;
    const int r = fq::take(m_stBuffer[ch], *hdr, dst, kFrameInputSize, m_bIFrame[ch], &note);
    if (note.entry) {
        if (tookEntry) *tookEntry = true;
        if (auto* p = platform::probe()) {
            p->frameTaken(note.channel);
            if (note.keyWaitDrop) p->keyWaitDrop(note.channel);
        }
    }
    return r;
}

// The caller's bytes hold at least 5 bytes (a start code and a NAL header).
int Main_Dialog::getCodecType(const uint8_t* data, char* keyFlag) { return fq::codecTypeOf(data, 5, keyFlag); }
