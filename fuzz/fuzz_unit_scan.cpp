// One channel's byte stream as the receive loop sees it: bytes arrive in
// reads of any size, are cut into replies and '$' frames, video packets are
// gathered into frames, depacketized and queued, and reply bodies are read
// as the receive loop reads them. Only the pure pieces; no thread or socket.
#include "fuzz_input.h"
#include "unit_feed.h"
#include "protocol/blocks.h"
#include "protocol/depacketizer.h"
#include "protocol/frame_queue.h"
#include "protocol/unit_scan.h"
#include "protocol/rtsp_reply.h"

#include <cstring>
#include <memory>

namespace {

// Each frame the depacketizer hands on is appended to a frame queue and taken straight back out,
// so that a successful take must return exactly the bytes appended.
struct Queue : depack::FrameSink {
    _STREAM_BUFFER q{};
    char waitKey = 1;
    std::unique_ptr<uint8_t[]> dst{new uint8_t[kFrameInputSize]};

    // Made once, with the static Pipeline, so the queue's buffer is never freed.
    Queue() { fuzz::check(fq::makeBuffer(q)); }
    // Empties the queue by its indexes alone and waits for a key frame again, so that no input
    // depends on the one before.
    void reset() {
        q.begin = q.end = 0;
        waitKey = 1;
    }
    void frame(const uint8_t* work, size_t len, depack::FrameEnd) override {
        // A frame written at an FU-A end need not begin with a start code.
        fuzz::check(len <= size_t(kMaxQueuedFrame));
        _STREAM_MGR h{0, int32_t(len), 0, nullptr};
        (void)fq::append(q, h, work, waitKey);
        fuzz::check(q.end >= 0 && q.end <= kStreamBufferLimit);
        _STREAM_MGR out{0, 0, 0, nullptr};
        // take may return nonzero, for instance while waitKey holds; only a frame that came out is
        // compared.
        if (fq::take(q, out, dst.get(), kFrameInputSize, waitKey) == 0)
            fuzz::check(out.length == int32_t(len) && (len == 0 || std::memcmp(dst.get(), work, len) == 0));
    }
};

// The handler takeUnits calls for each unit: '$' frames go to the packet gatherer, and replies are
// cut and their bodies read as m_replyState says.
class Pipeline : public unitscan::UnitHandler {
public:
    // replyState 0 reads headers only, 1 parses SDP controls, 2 reads reply blocks.
    void reset(int replyState) {
        m_replyState = replyState;
        m_g = unitscan::Gatherer{};
        m_findSps = 0;
        queue.reset();
        clearSlots();
    }

    unitscan::UnitAction frame(unitscan::FrameKind kind, const uint8_t* f, size_t len) override {
        // The length handed over must be the one the frame's own header gives.
        fuzz::check(len == unitscan::interleavedLength(f));
        if (kind == unitscan::FrameKind::VideoRtcp) {
            int32_t sec = 0, usec = 0;
            (void)unitscan::rtcpTime(f, len, sec, usec);
        }
        // The 4-byte interleave header is skipped; only video RTP packets are gathered.
        if (kind == unitscan::FrameKind::VideoRtp) packet(f + 4, len - 4);
        return unitscan::UnitAction::Consume;
    }
    void frameIncomplete(unitscan::FrameKind) override {}

    unitscan::RtspVerdict rtsp(const uint8_t* unit, size_t held) override {
        fuzz::check(held >= 4 && std::memcmp(unit, "RTSP", 4) == 0);
        rtspreply::HeaderCut cut = rtspreply::cutHeader(unit, held, unitscan::kRecvBufferSize, m_scratch);
        // Wait asks for more bytes; TooLong drops what cutHeader says.
        if (cut.kind == rtspreply::HeaderCut::Wait) return {unitscan::UnitAction::Wait, 0, 0};
        if (cut.kind == rtspreply::HeaderCut::TooLong) return {unitscan::UnitAction::Consume, cut.drop, cut.skip};
        // The header length is cut.h plus four, and m_scratch holds it as a terminated copy.
        const size_t headerLen = cut.h + 4;
        fuzz::check(headerLen < rtspreply::kScratchSize && m_scratch[headerLen] == 0);
        // In mode 0 a body is never read: only the header is consumed, whatever Content-Length
        // claims.
        if (m_replyState == 0) return {unitscan::UnitAction::Consume, headerLen, 0};
        const uint64_t cl = rtspreply::bodyLength(m_scratch, headerLen);
        if (cl == 0) return {unitscan::UnitAction::Consume, headerLen, 0};
        switch (rtspreply::bodyState(cut.h, cl, held, unitscan::kRecvBufferSize)) {
        case rtspreply::Body::Pending: return {unitscan::UnitAction::Wait, 0, 0};
        // A body too large for the receive buffer is dropped with its header, headerLen + cl
        // bytes.
        case rtspreply::Body::TooLarge: return {unitscan::UnitAction::Consume, size_t(headerLen + cl), 0};
        case rtspreply::Body::Arrived: break;
        }
        const uint8_t* body = unit + headerLen;
        if (m_replyState == 1) {
            SESSION_DESCRIPTION_PROTOCOL sdp{};
            rtspreply::parseSdpControls(body, size_t(cl), sdp);
            fuzz::check(sdp.field_count >= 0 && sdp.field_count <= kSdpControls);
            // Every control text must end within kTextSize, even the slots parseSdpControls did
            // not fill.
            for (auto& c : sdp.control) fuzz::check(std::memchr(c, 0, kTextSize) != nullptr);
        } else {
            blocks::ReplyBlock b = blocks::readBlock(body, size_t(cl));
            tKEEP_ALIVE ka{};
            blocks::applyKeepAlive(b, ka, 1, blocks::KeepAliveRule::ReceiveLoop);
            tLOGINFO_PARAM info{};
            blocks::applyLogInfo(b, info);
            // applyLogInfo's record is handed to releaseTimeLine before it goes out of scope.
            blocks::releaseTimeLine(info);
            (void)blocks::eventMotion(b);
        }
        return {unitscan::UnitAction::Consume, size_t(headerLen + cl), 0};
    }

    Queue queue;

private:
    // Frees every payload and zeroes the slot, so a stale size never meets a freed pointer.
    void clearSlots() {
        for (auto& s : m_slots) {
            delete[] s.payload;
            s = tPAYLOAD_BUFFER{};
        }
    }
    // gatherPacket says whether to keep the packet and whether its frame is whole; a whole frame's
    // slots go to the depacketizer, which writes into queue.
    void packet(const uint8_t* rtp, size_t len) {
        unitscan::PacketStep st = unitscan::gatherPacket(m_g, rtp, len);
        fuzz::check(m_g.count >= 0 && m_g.count <= unitscan::kMaxFramePackets);
        if (!st.store) return;
        fuzz::check(st.slot >= 0 && st.slot < kPayloadSlots);
        tPAYLOAD_BUFFER& s = m_slots[st.slot];
        // A slot reused by a later packet frees the copy it held.
        delete[] s.payload;
        s.payload = new uint8_t[len];  // exactly the packet: the depacketizer must not read past it
        std::memcpy(s.payload, rtp, len);
        s.size = uint32_t(len);
        if (!st.complete) return;
        fuzz::check(st.frameCount >= 1 && st.frameCount <= unitscan::kMaxFramePackets);
        (void)depack::depacketize(m_slots, st.frameCount, m_work.get(), unitscan::kWorkBufferSize,
                                  size_t(kMaxQueuedFrame), m_findSps, queue);
    }

    int m_replyState = 0;
    unitscan::Gatherer m_g;
    char m_findSps = 0;
    tPAYLOAD_BUFFER m_slots[kPayloadSlots] = {};
    std::unique_ptr<uint8_t[]> m_work{new uint8_t[unitscan::kWorkBufferSize]};
    char m_scratch[rtspreply::kScratchSize] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // First byte: how the replies are read (header only, SDP, blocks) and how
    // large the reads are.
    fuzz::Input in(data, size);
    const uint8_t mode = in.u8();
    // mode >> 2 is 0-63; mode 4 gives 977 + 16 = 993, mode 40 gives 9770 % 9000 + 16 = 786, so
    // reads run from 16 to 9015 bytes.
    const size_t chunk = 16 + (size_t(mode >> 2) * 977) % 9000;
    // Never deleted: its large buffers are reused by every input, with reset clearing the state
    // between them.
    static Pipeline* keep = new Pipeline;  // the big buffers are made once
    // mode & 3 == 3 maps back to 0, so header-only reading comes up twice as often.
    keep->reset((mode & 3) % 3);
    fuzz::feedUnits(in, *keep, chunk, [](const unitscan::ChannelBuffer& buf) {
        // The buffer never holds more than kRecvBufferSize; true lets the feed go on.
        fuzz::check(buf.held <= unitscan::kRecvBufferSize);
        return true;
    });
    return 0;
}
