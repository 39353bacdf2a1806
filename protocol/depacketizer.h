#pragma once
// H.264 RTP payloads (single NAL units and FU-A) of one gathered frame into
// Annex-B access units with 4-byte start codes. Pure: the packets and a
// bounded work buffer in, frames out through a sink.
#include "protocol/queue_records.h"
#include "protocol/wire.h"

#include <cstddef>
#include <cstdint>

namespace depack {

enum class FrameEnd { SingleNal, FuEnd };

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // work[0..len) is one finished frame; it is overwritten after the call.
    virtual void frame(const uint8_t* work, size_t len, FrameEnd how) = 0;
};

struct Result {
    int frames = 0;        // frames handed to the sink
    bool dropped = false;  // a frame too long for the work buffer or a queue entry
};

// findSps is the channel's m_find_sps flag (set at an SPS, cleared on a
// broken fragment order, a slot without buffer and a dropped frame).
// maxFrame bounds every frame handed out (the queue's entry limit).
Result depacketize(const tPAYLOAD_BUFFER* pkts, int count, uint8_t* work, size_t workCap, size_t maxFrame,
                   char& findSps, FrameSink& sink);

}  // namespace depack
