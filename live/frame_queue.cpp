// Frame queue of each channel: the shell that takes the channel's lock
// around the pure queue and tells the pipeline probe what happened.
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
    // After the lock: the woken decoder then takes the frame at once instead
    // of waiting once more for the lock.
    m_frameQueued[ch].notify_one();
}

void Main_Dialog::waitForVideoData(int ch, int maxWaitMs) {
    if (ch < 0 || ch >= kChannels) return;
    std::unique_lock<std::recursive_mutex> g(frameQueueLock(ch));
    m_frameQueued[ch].wait_for(g, std::chrono::milliseconds(maxWaitMs), [&] {
        return fq::hasFrame(m_stBuffer[ch]) || bDecThxStop[ch].load(std::memory_order_relaxed) != 0;
    });
}

void Main_Dialog::wakeDecoder(int ch) {
    if (ch < 0 || ch >= kChannels) return;
    // Through the lock: a decoder between its look at the stop flag and its
    // wait is then already waiting when the signal comes.
    { std::lock_guard<std::recursive_mutex> g(frameQueueLock(ch)); }
    m_frameQueued[ch].notify_all();
}

int Main_Dialog::getVideoData(_STREAM_MGR* hdr, uint8_t* dst) {
    if (!hdr || !dst) return -1;
    int ch = hdr->channel_id;
    if (ch < 0 || ch >= kChannels) return -1;
    std::lock_guard<std::recursive_mutex> g(frameQueueLock(ch));
    fq::Taken note;
    const int r = fq::take(m_stBuffer[ch], *hdr, dst, kFrameInputSize, m_bIFrame[ch], &note);
    if (note.entry) {
        if (auto* p = platform::probe()) {
            p->frameTaken(note.channel);
            if (note.keyWaitDrop) p->keyWaitDrop(note.channel);
        }
    }
    return r;
}

// The caller's bytes hold at least 5 bytes (a start code and a NAL header).
int Main_Dialog::getCodecType(const uint8_t* data, char* keyFlag) { return fq::codecTypeOf(data, 5, keyFlag); }
