#pragma once
// Observation points along the live picture path, for the benchmarks. No
// observer is set in the program: each call site costs one relaxed load.
#include <atomic>
#include <cstdint>

namespace platform {

class PipelineProbe {
public:
    virtual ~PipelineProbe() = default;
    // Receive thread: a video frame's packets are complete (RTP timestamp of its first packet).
    virtual void frameGathered(int ch, uint32_t rtpTs) {}
    // Receive thread: a sequence gap dropped the frame in progress.
    virtual void sequenceGap(int ch) {}
    // Frame queue: an entry stored, or the backlog dropped at the limit (this frame included).
    virtual void frameQueued(int ch) {}
    virtual void queueOverflow(int ch) {}
    // Frame queue: the oldest entry left the queue (to the decoder, or dropped below).
    virtual void frameTaken(int ch) {}
    // Frame queue: the entry just taken was dropped waiting for a key frame.
    virtual void keyWaitDrop(int ch) {}
    // Decoder: a picture was converted into the channel picture.
    virtual void pictureConverted(int ch) {}
    // Render: the channel's labelled image was handed to its tile.
    virtual void pictureHandedOver(int ch) {}
};

inline std::atomic<PipelineProbe*> g_pipelineProbe{nullptr};

inline PipelineProbe* probe() { return g_pipelineProbe.load(std::memory_order_relaxed); }
// The observer must outlive every thread that may still call it.
void setProbe(PipelineProbe* p);

}  // namespace platform
