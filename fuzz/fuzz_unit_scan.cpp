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

struct Queue : depack::FrameSink {
    _STREAM_BUFFER q{};
    char waitKey = 1;
    std::unique_ptr<uint8_t[]> dst{new uint8_t[kFrameInputSize]};

    Queue() { fuzz::check(fq::makeBuffer(q)); }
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
        if (fq::take(q, out, dst.get(), kFrameInputSize, waitKey) == 0)
            fuzz::check(out.length == int32_t(len) && (len == 0 || std::memcmp(dst.get(), work, len) == 0));
    }
};

class Pipeline : public rx::UnitHandler {
public:
    void reset(int replyState) {
        m_replyState = replyState;
        m_g = rx::Gatherer{};
        m_findSps = 0;
        queue.reset();
        clearSlots();
    }

    rx::UnitAction frame(rx::FrameKind kind, const uint8_t* f, size_t len) override {
        fuzz::check(len == rx::interleavedLength(f));
        if (kind == rx::FrameKind::VideoRtcp) {
            int32_t sec = 0, usec = 0;
            (void)rx::rtcpTime(f, len, sec, usec);
        }
        if (kind == rx::FrameKind::VideoRtp) packet(f + 4, len - 4);
        return rx::UnitAction::Consume;
    }
    void frameIncomplete(rx::FrameKind) override {}

    rx::RtspVerdict rtsp(const uint8_t* unit, size_t held) override {
        fuzz::check(held >= 4 && std::memcmp(unit, "RTSP", 4) == 0);
        reply::HeaderCut cut = reply::cutHeader(unit, held, rx::kRecvBufferSize, m_scratch);
        if (cut.kind == reply::HeaderCut::Wait) return {rx::UnitAction::Wait, 0, 0};
        if (cut.kind == reply::HeaderCut::TooLong) return {rx::UnitAction::Consume, cut.drop, cut.skip};
        const size_t headerLen = cut.h + 4;
        fuzz::check(headerLen < reply::kScratchSize && m_scratch[headerLen] == 0);
        if (m_replyState == 0) return {rx::UnitAction::Consume, headerLen, 0};
        const uint64_t cl = reply::bodyLength(m_scratch, headerLen);
        if (cl == 0) return {rx::UnitAction::Consume, headerLen, 0};
        switch (reply::bodyState(cut.h, cl, held, rx::kRecvBufferSize)) {
        case reply::Body::Pending: return {rx::UnitAction::Wait, 0, 0};
        case reply::Body::TooLarge: return {rx::UnitAction::Consume, size_t(headerLen + cl), 0};
        case reply::Body::Arrived: break;
        }
        const uint8_t* body = unit + headerLen;
        if (m_replyState == 1) {
            SESSION_DESCRIPTION_PROTOCOL sdp{};
            reply::parseSdpControls(body, size_t(cl), sdp);
            fuzz::check(sdp.field_count >= 0 && sdp.field_count <= kSdpControls);
            for (auto& c : sdp.control) fuzz::check(std::memchr(c, 0, kTextSize) != nullptr);
        } else {
            blocks::ReplyBlock b = blocks::readBlock(body, size_t(cl));
            tKEEP_ALIVE ka{};
            blocks::applyKeepAlive(b, ka, 1, blocks::KeepAliveRule::ReceiveLoop);
            tLOGINFO_PARAM info{};
            blocks::applyLogInfo(b, info);
            blocks::releaseTimeLine(info);
            (void)blocks::eventMotion(b);
        }
        return {rx::UnitAction::Consume, size_t(headerLen + cl), 0};
    }

    Queue queue;

private:
    void clearSlots() {
        for (auto& s : m_slots) {
            delete[] s.payload;
            s = tPAYLOAD_BUFFER{};
        }
    }
    void packet(const uint8_t* rtp, size_t len) {
        rx::PacketStep st = rx::gatherPacket(m_g, rtp, len);
        fuzz::check(m_g.count >= 0 && m_g.count <= rx::kMaxFramePackets);
        if (!st.store) return;
        fuzz::check(st.slot >= 0 && st.slot < kPayloadSlots);
        tPAYLOAD_BUFFER& s = m_slots[st.slot];
        delete[] s.payload;
        s.payload = new uint8_t[len];  // exactly the packet: the depacketizer must not read past it
        std::memcpy(s.payload, rtp, len);
        s.size = uint32_t(len);
        if (!st.complete) return;
        fuzz::check(st.frameCount >= 1 && st.frameCount <= rx::kMaxFramePackets);
        (void)depack::depacketize(m_slots, st.frameCount, m_work.get(), rx::kWorkBufferSize,
                                  size_t(kMaxQueuedFrame), m_findSps, queue);
    }

    int m_replyState = 0;
    rx::Gatherer m_g;
    char m_findSps = 0;
    tPAYLOAD_BUFFER m_slots[kPayloadSlots] = {};
    std::unique_ptr<uint8_t[]> m_work{new uint8_t[rx::kWorkBufferSize]};
    char m_scratch[reply::kScratchSize] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // First byte: how the replies are read (header only, SDP, blocks) and how
    // large the reads are.
    fuzz::Input in(data, size);
    const uint8_t mode = in.u8();
    const size_t chunk = 16 + (size_t(mode >> 2) * 977) % 9000;
    static Pipeline* keep = new Pipeline;  // the big buffers are made once
    keep->reset((mode & 3) % 3);
    fuzz::feedUnits(in, *keep, chunk, [](const rx::ChannelBuffer& buf) {
        fuzz::check(buf.held <= rx::kRecvBufferSize);
        return true;
    });
    return 0;
}
