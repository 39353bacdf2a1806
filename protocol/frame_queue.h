#pragma once
// The per-channel queue of Annex-B frames between the receiving thread and the
// channel's decoder: entries of a 16-byte header and the frame, back to back
// in one 2 MiB buffer. Pure: the caller holds the channel's lock.
#include "protocol/queue_records.h"

#include <cstddef>
#include <cstdint>

namespace fq {

// -1 when data does not begin 00 00 00 01 (flag untouched); else 2, with
// *keyFlag 1 when the first NAL unit is an SEI or SPS (type bits 1-4 == 6).
// Fewer than 5 bytes are no frame.
int codecTypeOf(const uint8_t* data, size_t len, char* keyFlag);

// The queue buffer: made on first append, released by session start.
bool makeBuffer(_STREAM_BUFFER& b);
void releaseBuffer(_STREAM_BUFFER& b);

// A whole entry header is queued (take may still drop the frame).
inline bool hasFrame(const _STREAM_BUFFER& b) { return b.buffer && b.begin >= 0 && b.end - b.begin >= kStreamMgrSize; }

enum class Append {
    Stored,
    Overflow,  // past 1.5 MiB: the whole backlog, this frame included, is gone
    Refused,   // no buffer could be made, or the frame is longer than one entry may be
};
// waitKey is the channel's m_bIFrame.
Append append(_STREAM_BUFFER& b, const _STREAM_MGR& hdr, const uint8_t* data, char& waitKey);

// 0: the oldest frame is in dst (at most cap bytes) and hdr holds its length
// and channel; -1: empty, no buffer, or the frame was dropped waiting for a
// key frame (hdr and dst untouched when empty).
// note, when given, tells whether an entry left the queue and why.
struct Taken {
    bool entry = false;        // an entry was removed (handed out or dropped)
    bool keyWaitDrop = false;  // ... and dropped while waiting for a key frame
    int32_t channel = -1;      // the entry's channel
};
int take(_STREAM_BUFFER& b, _STREAM_MGR& hdr, uint8_t* dst, size_t cap, char& waitKey, Taken* note = nullptr);

}  // namespace fq
