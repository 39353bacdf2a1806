#pragma once
// Cutting a channel's byte stream into units (RTSP replies and '$'
// interleaved frames), gathering video RTP packets into frames, and the
// recorder time of an RTCP sender report. Pure: no socket, thread or
// Main_Dialog.
#include "protocol/h264.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace unitscan {

constexpr size_t kRecvBufferSize = 262144;  // per channel
constexpr size_t kWorkBufferSize = 786432;  // per channel, lent to the depacketizer
// One read per visit may fill the buffer: a 1080p key frame (200-300 KB)
// then needs one or two visits, not five rounds of all channels.
constexpr size_t kMaxReadSize = kRecvBufferSize;
constexpr int kMaxFramePackets = 499;       // a 500th packet drops the frame

// ---- unit starts ----

enum class StartKind {
    None,         // no position qualifies: every held byte is stray
    Partial,      // a possible start whose next bytes have not arrived ('R', "RT", "RTS", '$')
    Rtsp,         // "RTSP"
    Interleaved,  // '$' followed by a channel byte 0-3
};
struct UnitStart {
    StartKind kind = StartKind::None;
    size_t pos = 0;  // where the unit (or the possible start) begins
};
UnitStart findUnitStart(const uint8_t* buf, size_t n);

// Interleaved channel byte: 0 video RTP, 1 video RTCP, 2 audio RTP, 3 audio RTCP.
enum class FrameKind { VideoRtp = 0, VideoRtcp = 1, AudioRtp = 2, AudioRtcp = 3 };
// Whole length of the '$' frame at p (4 header bytes + the 16-bit length).
inline size_t interleavedLength(const uint8_t* p) { return 4 + ((size_t(p[2]) << 8) | p[3]); }

// Position of the first CR LF CR LF at or after byte `from` that lies wholly
// within [0, n); -1 when there is none.
long findHeaderEnd(const uint8_t* unit, size_t n, size_t from = 4);

// ---- one channel's receive buffer ----

// Unparsed bytes always begin at the front. skip counts bytes of a dropped
// unit that are still to come and are discarded as they arrive.
struct ChannelBuffer {
    std::unique_ptr<uint8_t[]> data{new uint8_t[kRecvBufferSize]};  // only held bytes are read
    size_t held = 0;
    uint64_t skip = 0;

    size_t freeSpace() const { return kRecvBufferSize - held; }
    // How much one read may take: never past the buffer.
    size_t readRoom() const { return freeSpace() < kMaxReadSize ? freeSpace() : kMaxReadSize; }
    uint8_t* tail() { return data.get() + held; }
    void added(size_t n) { held += n; }
    // Drop the first n held bytes (n is bounded by held).
    void consume(size_t n);
    // Discard up to `skip` bytes from the front.
    void applySkip();
};

// What the owner of a channel's buffer does with each unit.
enum class UnitAction { Consume, Wait, End };
struct RtspVerdict {
    UnitAction action = UnitAction::Wait;
    size_t consume = 0;  // bytes from the unit start (Consume)
    uint64_t skip = 0;   // further bytes of the unit still to come (Consume)
};
class UnitHandler {
public:
    virtual ~UnitHandler() = default;
    // A whole '$' frame (frame points at the '$'; len = 4 + L).
    virtual UnitAction frame(FrameKind kind, const uint8_t* frame, size_t len) = 0;
    // A '$' frame that has not fully arrived (the visit ends after this).
    virtual void frameIncomplete(FrameKind kind) = 0;
    // A unit beginning "RTSP" with `held` bytes from its start.
    virtual RtspVerdict rtsp(const uint8_t* unit, size_t held) = 0;
};

enum class VisitEnd { Wait, End };
// Take every complete unit from the front of buf (the second half of a visit):
// stray bytes before a unit start are dropped, a unit that has not fully
// arrived stays, a handler's End ends at once.
VisitEnd takeUnits(ChannelBuffer& buf, UnitHandler& h);

// ---- gathering video RTP packets into frames ----

struct Gatherer {
    int lastSeq = 0;  // 0: none yet
    int count = 0;    // packets of the frame in progress
    bool spsGate = false;
    uint32_t baseTs = 0;
    bool baseSet = false;
    int32_t timeStamp = 0;  // ms since the previous frame's first packet

    void closeGate() { spsGate = false; }
};

struct PacketStep {
    bool store = false;         // copy the packet into `slot`
    int slot = -1;
    bool clearFindSps = false;  // sequence gap
    bool frameBegins = false;   // first packet of a new frame (pacing, frame count)
    bool complete = false;      // the frame ends here: hand over `frameCount` packets
    int frameCount = 0;
};

inline int nalTypeOfRtp(const uint8_t* rtp) { return rtp[h264::kRtpHeaderSize] & h264::kNalTypeMask; }

// One video RTP packet of len bytes (header included). Packets shorter than
// 13 bytes carry no NAL header and are dropped without touching the state.
PacketStep gatherPacket(Gatherer& g, const uint8_t* rtp, size_t len);

// ---- recorder time ----

// From a whole video RTCP '$' frame: NTP seconds at frame bytes 12-15 and the
// fraction at 16-19. False (no time) for a frame shorter than 20 bytes or
// with NTP seconds 0.
bool rtcpTime(const uint8_t* frame, size_t len, int32_t& sec, int32_t& usec);

}  // namespace unitscan
