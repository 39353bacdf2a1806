/*
 * Cuts a channel's received bytes into units and gathers video RTP packets into frames. takeUnits
 * finds each unit start with findUnitStart, then passes whole '$' frames to the handler's frame
 * method, and RTSP text to its rtsp method. The ChannelBuffer keeps unparsed bytes at the front,
 * and its skip count carries a dropped unit's unread tail across visits. gatherPacket keeps its
 * sequence, gate and timing state in a Gatherer, and rtcpTime reads a sender report's clock.
 */
#include "protocol/unit_scan.h"

#include "protocol/h264.h"
#include "protocol/wire.h"

#include <cstring>

namespace unitscan {

UnitStart findUnitStart(const uint8_t* buf, size_t n) {
    static const char kTsp[3] = {'T', 'S', 'P'};
    for (size_t i = 0; i < n; ++i) {
        if (buf[i] == 'R') {
            size_t after = n - i - 1;
            size_t k = after < 3 ? after : 3;
            // With fewer than three bytes after the 'R', only those bytes are compared, so "RT" at
            // the end reads as Partial, not as stray.
            if (std::memcmp(buf + i + 1, kTsp, k) != 0) continue;
            return {k == 3 ? StartKind::Rtsp : StartKind::Partial, i};
        }
        if (buf[i] == '$') {
            if (i + 1 == n) return {StartKind::Partial, i};
            // A '$' with a channel byte above 3 is not a start, and the scan moves on past it.
            if (buf[i + 1] <= 3) return {StartKind::Interleaved, i};
        }
    }
    return {StartKind::None, n};
}

long findHeaderEnd(const uint8_t* unit, size_t n, size_t from) {
    if (n < 4) return -1;
    for (size_t i = from; i + 4 <= n; ++i) {
        if (unit[i] == '\r' && unit[i + 1] == '\n' && unit[i + 2] == '\r' && unit[i + 3] == '\n') return long(i);
    }
    return -1;
}

void ChannelBuffer::consume(size_t n) {
    if (n >= held) {
        held = 0;
        return;
    }
    std::memmove(data.get(), data.get() + n, held - n);
    held -= n;
}

void ChannelBuffer::applySkip() {
    if (skip == 0 || held == 0) return;
    size_t n = skip < held ? size_t(skip) : held;
    consume(n);
    skip -= n;
}

VisitEnd takeUnits(ChannelBuffer& buf, UnitHandler& h) {
    for (;;) {
        buf.applySkip();
        if (buf.held < 4) return VisitEnd::Wait;
        const uint8_t* d = buf.data.get();
        UnitStart s = findUnitStart(d, buf.held);
        if (s.kind == StartKind::None) {
            buf.held = 0;
            return VisitEnd::Wait;
        }
        // Stray bytes go now rather than with the unit: the same bytes are
        // dropped, and the unit gets the whole buffer to arrive in.
        if (s.pos > 0) buf.consume(s.pos);
        if (s.kind == StartKind::Partial || buf.held < 4) return VisitEnd::Wait;

        if (s.kind == StartKind::Interleaved) {
            FrameKind kind = FrameKind(d[1]);
            size_t len = interleavedLength(d);
            if (buf.held < len) {
                h.frameIncomplete(kind);
                return VisitEnd::Wait;
            }
            if (h.frame(kind, d, len) == UnitAction::End) return VisitEnd::End;
            buf.consume(len);
            continue;
        }

        RtspVerdict v = h.rtsp(d, buf.held);
        if (v.action == UnitAction::End) return VisitEnd::End;
        if (v.action == UnitAction::Wait) return VisitEnd::Wait;
        size_t n = v.consume;
        uint64_t more = v.skip;
        // A handler may claim more than has arrived. For example, consume 5000 with 3000 held
        // drops the 3000 and adds 2000 to skip, which applySkip discards as the bytes arrive.
        if (n > buf.held) {
            more += n - buf.held;
            n = buf.held;
        }
        buf.consume(n);
        buf.skip += more;
    }
}

PacketStep gatherPacket(Gatherer& g, const uint8_t* rtp, size_t len) {
    PacketStep st;
    if (len < 13) return st;
    int seq = wire::rd16be(rtp + 2);
    // lastSeq 0 means no packet yet, so the first packet counts as a step of 0.
    if (g.lastSeq == 0) g.lastSeq = seq;
    int d = seq - g.lastSeq;
    g.lastSeq = seq;
    // A jump of two or more loses the frame in progress, and the next frame must begin with an
    // SPS.
    if (d >= 2) {
        g.count = 0;
        g.closeGate();
        st.clearFindSps = true;
        return st;
    }
    int nal = nalTypeOfRtp(rtp);
    if (g.count == 0) {
        // Without an open gate, only an SPS may begin a frame, and anything else is dropped
        // unstored.
        if (!g.spsGate && nal != h264::NAL_SPS) return st;
        if (nal == h264::NAL_SPS) g.spsGate = true;
        uint32_t ts = wire::rd32be(rtp + 4);
        if (!g.baseSet) {
            g.baseTs = ts;
            g.baseSet = true;
        }
        // RTP ticks become milliseconds by dividing by 90. For example, 3600 ticks since the
        // previous frame start gives 40.
        g.timeStamp = int32_t(ts - g.baseTs) / 90;
        g.baseTs = ts;
        st.frameBegins = true;
    }
    st.store = true;
    st.slot = g.count;
    g.count += 1;
    if (g.count > kMaxFramePackets) {
        g.count = 0;
        g.closeGate();
        return st;
    }
    bool marker = (rtp[1] & h264::kRtpMarker) != 0;
    // A marker on an SEI, SPS or PPS does not close the frame, so those packets stay with the
    // picture that follows.
    if (marker && nal != h264::NAL_SEI && nal != h264::NAL_SPS && nal != h264::NAL_PPS) {
        st.complete = true;
        st.frameCount = g.count;
        g.count = 0;
    }
    return st;
}

bool rtcpTime(const uint8_t* frame, size_t len, int32_t& sec, int32_t& usec) {
    if (len < 20) return false;
    uint32_t secs = wire::rd32be(frame + 12);
    uint32_t frac = wire::rd32be(frame + 16);
    if (secs == 0) return false;  // no clock at all: it would read as 2036
    sec = int32_t(secs + 0x7C558180u);
    usec = int32_t((frac / 1000u) & 0xFFFFu);
    return true;
}

}  // namespace unitscan
