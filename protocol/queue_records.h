#pragma once
// In-memory records of a channel's two queues: the RTP packets of the frame
// being gathered, and the Annex-B frames waiting for the decoder. Never on
// the wire.
#include <cstdint>

// RTP packet queue of a channel.
constexpr int kPayloadSlots = 500;
constexpr int kPayloadSlotSize = 65536;

struct tPAYLOAD_BUFFER {
    uint32_t size;
    uint8_t* payload;   // capacity bytes (at most kPayloadSlotSize), made on first use
    uint32_t capacity;  // grown when a larger packet comes
};

struct tPAYLOAD_QUEUE {
    int32_t time_stamp;
    int32_t payload_count;
    int32_t usable;
    tPAYLOAD_BUFFER payload_buffer[kPayloadSlots];
};

struct tPAYLOAD_MGR {
    int32_t display_pos;
    tPAYLOAD_QUEUE payload_queue[1];
};

// Frame queue entry header (16 bytes on the wire of the queue) and the queue.
struct _STREAM_MGR {
    int32_t pad;
    int32_t length;
    int32_t channel_id;
    uint8_t* data_ptr;
};
constexpr int kStreamMgrSize = 16;
constexpr int kStreamBufferSize = 2097152;
constexpr int kStreamBufferLimit = 1572864;
constexpr int kMaxQueuedFrame = kStreamBufferSize - kStreamBufferLimit - kStreamMgrSize;  // 524,272
constexpr int kFrameInputSize = 524288;

struct _STREAM_BUFFER {
    int32_t begin;
    int32_t end;
    void* lpMemReserved;
    int32_t bufCount;
    uint8_t* buffer;
};
