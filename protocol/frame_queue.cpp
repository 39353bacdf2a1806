/*
 * Keeps one channel's frame queue in a single heap buffer, using begin and end as byte offsets.
 * append writes a 16-byte little-endian header (pad, length, channel, zero) and the frame at end.
 * take copies the entry at begin out, then moves what remains to the front. waitKey is set when an
 * overflow discards the backlog, and take clears it only at a frame codecTypeOf marks as key.
 * Frames taken before that are dropped.
 */
#include "protocol/frame_queue.h"

#include "protocol/queue_records.h"
#include "protocol/wire.h"

#include <cstring>
#include <new>

namespace fq {

int codecTypeOf(const uint8_t* data, size_t len, char* keyFlag) {
    if (len < 5 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1) return -1;
    // The mask 0x1E ignores the lowest type bit, so NAL types 6 (SEI) and 7 (SPS) both count as a
    // key start.
    if (keyFlag) *keyFlag = (data[4] & 0x1E) == 6 ? 1 : 0;
    return 2;
}

bool makeBuffer(_STREAM_BUFFER& b) {
    if (b.buffer) return true;
    b.buffer = new (std::nothrow) uint8_t[kStreamBufferSize];
    b.begin = b.end = 0;
    return b.buffer != nullptr;
}

void releaseBuffer(_STREAM_BUFFER& b) {
    delete[] b.buffer;
    b = _STREAM_BUFFER{};
}

Append append(_STREAM_BUFFER& b, const _STREAM_MGR& hdr, const uint8_t* data, char& waitKey) {
    // One entry fits between the 1.5 MiB mark and the end of the buffer.
    if (hdr.length < 0 || hdr.length > kMaxQueuedFrame) return Append::Refused;
    if (!makeBuffer(b)) return Append::Refused;
    // An end offset outside [0, limit] resets the queue before anything is written.
    if (b.end < 0 || b.end > kStreamBufferLimit) b.begin = b.end = 0;  // never trust a stale offset
    uint8_t* e = b.buffer + b.end;
    wire::wr32le(e, uint32_t(hdr.pad));
    wire::wr32le(e + 4, uint32_t(hdr.length));
    wire::wr32le(e + 8, uint32_t(hdr.channel_id));
    wire::wr32le(e + 12, 0);
    if (hdr.length > 0) std::memcpy(e + kStreamMgrSize, data, size_t(hdr.length));
    b.end += kStreamMgrSize + hdr.length;
    // The entry is written first and checked afterwards. If it ends past the limit, the whole
    // queue including this frame is emptied and a key frame is awaited.
    if (b.end > kStreamBufferLimit) {
        b.begin = b.end = 0;
        waitKey = 1;
        return Append::Overflow;
    }
    return Append::Stored;
}

int take(_STREAM_BUFFER& b, _STREAM_MGR& hdr, uint8_t* dst, size_t cap, char& waitKey, Taken* note) {
    if (!b.buffer || b.end - b.begin < kStreamMgrSize || b.begin < 0) {
        // Fewer bytes than a header left over cannot be read, so they are cleared.
        if (b.buffer && b.end - b.begin > 0) b.begin = b.end = 0;  // a torn tail: nothing usable
        return -1;
    }
    const uint8_t* e = b.buffer + b.begin;
    int32_t length = int32_t(wire::rd32le(e + 4));
    int32_t channel = int32_t(wire::rd32le(e + 8));
    // A stored length running past end empties the queue.
    if (length < 0 || length > b.end - b.begin - kStreamMgrSize) {
        b.begin = b.end = 0;
        return -1;
    }
    bool fits = size_t(length) <= cap;
    if (fits) {
        hdr.pad = 0;
        hdr.length = length;
        hdr.channel_id = channel;
        hdr.data_ptr = nullptr;
        if (length > 0) std::memcpy(dst, e + kStreamMgrSize, size_t(length));
    }
    b.begin += kStreamMgrSize + length;
    int32_t rest = b.end - b.begin;
    // Every take moves the remaining entries to offset 0, so begin is 0 between calls.
    if (rest > 0) std::memmove(b.buffer, b.buffer + b.begin, size_t(rest));
    b.end = rest;
    b.begin = 0;
    if (note) {
        note->entry = true;
        note->channel = channel;
    }
    // A frame longer than cap is still removed, but dst and hdr are left unchanged.
    if (!fits) return -1;
    if (waitKey) {
        char key = 0;
        // While waiting for a key frame, every frame that does not pass codecTypeOf as key is
        // removed and reported as a key-wait drop.
        if (codecTypeOf(dst, size_t(length), &key) == 2 && key) {
            waitKey = 0;
            return 0;
        }
        if (note) note->keyWaitDrop = true;
        return -1;
    }
    return 0;
}

}  // namespace fq
