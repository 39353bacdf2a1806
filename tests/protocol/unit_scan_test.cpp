// Cutting the receive buffer into units, gathering RTP packets into frames,
// and the recorder time of RTCP reports.
#include "protocol/unit_scan.h"
#include "protocol/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace unitscan;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds an interleaved frame: '$', the channel byte, the payload length as a 16-bit big-endian
// word, then the payload, so a 5-byte payload gives a 9-byte frame.
Bytes dollar(uint8_t chan, const Bytes& payload) {
    Bytes f(4 + payload.size());
    f[0] = '$';
    f[1] = chan;
    wire::wr16be(&f[2], uint16_t(payload.size()));
    std::copy(payload.begin(), payload.end(), f.begin() + 4);
    return f;
}

// An RTP packet: seq, timestamp, marker, first payload byte (NAL header), extra payload bytes.
Bytes rtp(uint16_t seq, uint32_t ts, bool marker, uint8_t nal, size_t extra = 3) {
    // Twelve-byte fixed RTP header, then the NAL header byte, then filler bytes of 0xAB; with the
    // default extra of 3 a packet is 16 bytes.
    Bytes p(12 + 1 + extra, 0xAB);
    p[0] = 0x80;
    p[1] = uint8_t((marker ? 0x80 : 0) | 96);
    wire::wr16be(&p[2], seq);
    wire::wr32be(&p[4], ts);
    wire::wr32be(&p[8], 0x11223344);
    p[12] = nal;
    return p;
}

// Records what the loop handed over.
struct Recorder : UnitHandler {
    std::vector<std::pair<FrameKind, Bytes>> frames;
    std::vector<FrameKind> incomplete;
    std::vector<Bytes> replies;
    RtspVerdict next{UnitAction::Consume, 0, 0};
    // When false, or when next is not Consume, rtsp() returns next exactly as set.
    bool consumeWholeHeader = true;

    UnitAction frame(FrameKind k, const uint8_t* f, size_t len) override {
        frames.emplace_back(k, Bytes(f, f + len));
        return UnitAction::Consume;
    }
    void frameIncomplete(FrameKind k) override { incomplete.push_back(k); }
    RtspVerdict rtsp(const uint8_t* unit, size_t held) override {
        replies.emplace_back(unit, unit + held);
        if (next.action != UnitAction::Consume || !consumeWholeHeader) return next;
        // A Consume covers the header through its blank line (h + 4), then next.consume body
        // bytes, and passes next.skip on. For the 28-byte reply with consume 6 that is 34 bytes.
        long h = findHeaderEnd(unit, held);
        if (h < 0) return {UnitAction::Wait, 0, 0};
        return {UnitAction::Consume, size_t(h) + 4 + next.consume, next.skip};
    }
};

// Copies at the tail, then marks the bytes held. A failed ASSERT here ends only this helper, and
// the test goes on.
void feed(ChannelBuffer& b, const Bytes& bytes) {
    ASSERT_LE(bytes.size(), b.readRoom());
    std::copy(bytes.begin(), bytes.end(), b.tail());
    b.added(bytes.size());
}

Bytes held(const ChannelBuffer& b) { return Bytes(b.data.get(), b.data.get() + b.held); }

}  // namespace

// Channels 1 and 3 open a frame, but 4 and 0xFF do not. A tail that could still grow into "RTSP"
// or a frame header is Partial at its first byte. For None the listed pos goes unchecked.
TEST(UnitScan, FindsOnlyRealUnitStarts) {
    struct Case {
        std::string name;
        Bytes in;
        StartKind kind;
        size_t pos;
    } cases[] = {
        {"rtsp at front", bytesOf("RTSP/1.0 200"), StartKind::Rtsp, 0},
        {"R not followed by TSP", bytesOf("RTSx$\x01zz"), StartKind::Interleaved, 4},
        {"dollar with channel 4 is no start", {'$', 4, 0, 0, '$', 3, 0, 0}, StartKind::Interleaved, 4},
        {"dollar with channel 0xFF is no start", {'$', 0xFF, 'a', 'b', 'c'}, StartKind::None, 5},
        {"stray only", bytesOf("hello world"), StartKind::None, 11},
        {"RTS at the end may be a start", bytesOf("xxRTS"), StartKind::Partial, 2},
        {"R at the end may be a start", bytesOf("xxxR"), StartKind::Partial, 3},
        {"dollar at the end may be a start", bytesOf("xxx$"), StartKind::Partial, 3},
        {"RTx at the end is stray", bytesOf("xxRTx"), StartKind::None, 5},
    };
    for (const auto& c : cases) {
        UnitStart s = findUnitStart(c.in.data(), c.in.size());
        EXPECT_EQ(s.kind, c.kind) << c.name;
        if (s.kind != StartKind::None) {
            EXPECT_EQ(s.pos, c.pos) << c.name;
        }
    }
}

// The junk holds a '$' on channel 7 and an 'R' followed by '$', neither a start, so it is dropped
// along with the delivered frame.
TEST(UnitScan, StrayBytesGoWithTheFrameAndAloneEmptyTheBuffer) {
    ChannelBuffer b;
    Recorder r;
    Bytes f = dollar(0, rtp(1, 0, true, 5));
    Bytes in = bytesOf("junk$\x07..R");
    in.insert(in.end(), f.begin(), f.end());
    feed(b, in);
    EXPECT_EQ(takeUnits(b, r), VisitEnd::Wait);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].first, FrameKind::VideoRtp);
    EXPECT_EQ(r.frames[0].second, f);
    EXPECT_EQ(b.held, 0u);

    feed(b, bytesOf("no unit in here at all"));
    EXPECT_EQ(takeUnits(b, r), VisitEnd::Wait);
    EXPECT_EQ(b.held, 0u);
    EXPECT_EQ(r.frames.size(), 1u);
}

// The 44-byte frame on channel 1 arrives as 2, 28 and 14 bytes.
TEST(UnitScan, SplitFrameIsTakenWhenItsLastByteArrives) {
    ChannelBuffer b;
    Recorder r;
    Bytes f = dollar(1, Bytes(40, 0x5A));
    Bytes a(f.begin(), f.begin() + 2), c(f.begin() + 2, f.begin() + 30), e(f.begin() + 30, f.end());

    feed(b, a);  // fewer than 4 bytes: no scan at all
    EXPECT_EQ(takeUnits(b, r), VisitEnd::Wait);
    EXPECT_EQ(held(b), a);
    EXPECT_TRUE(r.incomplete.empty());

    feed(b, c);
    EXPECT_EQ(takeUnits(b, r), VisitEnd::Wait);
    // With the header readable but only 30 of 44 bytes held, frameIncomplete reports the kind once
    // and all 30 bytes stay.
    ASSERT_EQ(r.incomplete.size(), 1u);
    EXPECT_EQ(r.incomplete[0], FrameKind::VideoRtcp);
    EXPECT_TRUE(r.frames.empty());
    EXPECT_EQ(b.held, 30u);

    feed(b, e);
    EXPECT_EQ(takeUnits(b, r), VisitEnd::Wait);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].second, f);
    EXPECT_EQ(b.held, 0u);
}

// On the 28-byte reply, Wait keeps it whole. Consume 6 with skip 4 takes 28 + 6 bytes and leaves 4
// to drop on arrival. End stops the loop.
TEST(UnitScan, ReplyVerdictsConsumeWaitSkipAndEnd) {
    ChannelBuffer b;
    Recorder r;
    Bytes reply = bytesOf("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
    Bytes after = dollar(2, Bytes(5, 1));

    // A reply whose body is still to come waits whole.
    r.next = {UnitAction::Wait, 0, 0};
    feed(b, reply);
    EXPECT_EQ(takeUnits(b, r), VisitEnd::Wait);
    EXPECT_EQ(held(b), reply);

    // Dropped with 10 body bytes still to come: those are skipped when they
    // arrive, the frame after them is taken.
    r.next = {UnitAction::Consume, 6, 4};
    feed(b, Bytes(6, 'b'));
    EXPECT_EQ(takeUnits(b, r), VisitEnd::Wait);
    EXPECT_EQ(b.held, 0u);
    EXPECT_EQ(b.skip, 4u);
    Bytes rest(4, 'b');
    rest.insert(rest.end(), after.begin(), after.end());
    feed(b, rest);
    EXPECT_EQ(takeUnits(b, r), VisitEnd::Wait);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].second, after);

    r.next = {UnitAction::End, 0, 0};
    feed(b, reply);
    EXPECT_EQ(takeUnits(b, r), VisitEnd::End);
}

// An empty buffer offers kMaxReadSize. Near the end the room is what kRecvBufferSize has left: 100
// bytes, then none.
TEST(UnitScan, ReadsNeverPassTheBuffer) {
    ChannelBuffer b;
    EXPECT_EQ(b.readRoom(), kMaxReadSize);
    b.added(kRecvBufferSize - 100);
    EXPECT_EQ(b.readRoom(), 100u);
    b.added(100);
    EXPECT_EQ(b.readRoom(), 0u);
}

// ---- gathering ----

namespace {
PacketStep push(Gatherer& g, const Bytes& p) { return gatherPacket(g, p.data(), p.size()); }
}  // namespace

// Sequence 0 counts as the successor of 65535. A header byte of 7 has NAL type 7, the H.264 SPS
// that may open a frame.
TEST(UnitScanGatherer, SequenceRule) {
    {  // 65535 then 0 continues the frame
        Gatherer g;
        EXPECT_TRUE(push(g, rtp(65535, 0, false, 7)).store);
        PacketStep s = push(g, rtp(0, 0, true, 5));
        EXPECT_TRUE(s.store);
        EXPECT_TRUE(s.complete);
        EXPECT_EQ(s.frameCount, 2);
    }
    {  // 10 then 12 drops frame and packet, clears the SPS state
        Gatherer g;
        push(g, rtp(10, 0, false, 7));
        PacketStep s = push(g, rtp(12, 0, true, 5));
        EXPECT_FALSE(s.store);
        EXPECT_TRUE(s.clearFindSps);
        EXPECT_EQ(g.count, 0);
        EXPECT_FALSE(g.spsGate);
        // the next slice is refused until a frame begins with an SPS again
        EXPECT_FALSE(push(g, rtp(13, 0, true, 5)).store);
        EXPECT_TRUE(push(g, rtp(14, 0, false, 7)).store);
    }
    {  // 10 then 10 stores the repeated packet as a further packet
        Gatherer g;
        push(g, rtp(10, 0, false, 7));
        PacketStep s = push(g, rtp(10, 0, false, 8));
        EXPECT_TRUE(s.store);
        EXPECT_EQ(s.slot, 1);
        EXPECT_EQ(g.count, 2);
    }
}

// By their low five bits 0x41 is a slice, 0x7C an FU-A fragment and 0x68 a PPS. None opens a
// frame; 0x67, an SPS, does, in slot 0.
TEST(UnitScanGatherer, FramesBeforeTheFirstSpsAreDroppedPacketByPacket) {
    Gatherer g;
    uint16_t seq = 100;
    for (uint8_t nal : {uint8_t(0x41), uint8_t(0x7C), uint8_t(0x68)}) {
        PacketStep s = push(g, rtp(seq++, 0, nal == 0x41, nal));
        EXPECT_FALSE(s.store);
        EXPECT_FALSE(s.frameBegins);
    }
    PacketStep s = push(g, rtp(seq++, 0, false, 0x67));
    EXPECT_TRUE(s.store);
    EXPECT_TRUE(s.frameBegins);
    EXPECT_EQ(s.slot, 0);
    EXPECT_TRUE(g.spsGate);
}

// Markers on SPS, PPS and SEI packets leave the frame open. The marker on the FU-A packet closes
// it with 4 packets and empties the gatherer.
TEST(UnitScanGatherer, MarkerOnParameterSetsDoesNotEndTheFrame) {
    Gatherer g;
    uint16_t seq = 1;
    for (uint8_t nal : {uint8_t(0x67), uint8_t(0x68), uint8_t(0x06)}) EXPECT_FALSE(push(g, rtp(seq++, 0, true, nal)).complete);
    PacketStep s = push(g, rtp(seq++, 0, true, 0x7C));
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.frameCount, 4);
    EXPECT_EQ(g.count, 0);
}

// At 499 packets the marker completes the frame. At 500 the last packet still reports store and
// slot 499, yet the frame is dropped and the SPS gate closes.
TEST(UnitScanGatherer, AFrameHoldsAtMost499Packets) {
    for (int packets : {499, 500}) {
        Gatherer g;
        uint16_t seq = 1;
        push(g, rtp(seq++, 0, false, 0x67));
        PacketStep last;
        for (int i = 1; i < packets; ++i) last = push(g, rtp(seq++, 0, i == packets - 1, 0x7C));
        EXPECT_TRUE(last.store) << packets;
        EXPECT_EQ(last.slot, packets - 1) << packets;
        EXPECT_EQ(g.count, 0) << packets;
        if (packets == 499) {
            EXPECT_TRUE(last.complete);
            EXPECT_EQ(last.frameCount, 499);
            EXPECT_TRUE(g.spsGate);
        } else {
            EXPECT_FALSE(last.complete) << "the 500th packet drops the frame, marker or not";
            EXPECT_FALSE(g.spsGate);
        }
    }
}

// H.264 over RTP counts 90 kHz ticks, so 3000 ticks are 33.3 ms, truncated to 33. The first frame
// has no predecessor and gets 0.
TEST(UnitScanGatherer, TimeStampIsMillisecondsSincePreviousFrame) {
    Gatherer g;
    uint32_t ts = 0xFFFFF000u;  // across the 32-bit wrap too
    push(g, rtp(1, ts, true, 0x67));
    push(g, rtp(2, ts, true, 0x65));
    EXPECT_EQ(g.timeStamp, 0);
    push(g, rtp(3, ts + 3000, true, 0x67));
    EXPECT_EQ(g.timeStamp, 33);
    PacketStep s = push(g, rtp(4, ts + 3000, true, 0x65));
    EXPECT_FALSE(s.frameBegins);
    EXPECT_EQ(g.timeStamp, 33);
}

// Twelve bytes are the RTP header alone. Without a NAL byte the packet changes neither count nor
// lastSeq, so the next packet is still judged against sequence 1.
TEST(UnitScanGatherer, PacketTooShortForANalHeaderIsIgnored) {
    Gatherer g;
    push(g, rtp(1, 0, false, 0x67));
    Bytes shortPkt = rtp(2, 0, true, 0x65);
    shortPkt.resize(12);
    PacketStep s = gatherPacket(g, shortPkt.data(), shortPkt.size());
    EXPECT_FALSE(s.store);
    EXPECT_EQ(g.count, 1);
    EXPECT_EQ(g.lastSeq, 1);
}

// After the 4-byte interleaved header, the sender report has NTP seconds at offset 12 and the
// fraction at 16. 3913056000 − 1704067200 is the 2208988800-second NTP-to-Unix offset.
TEST(UnitScanRtcp, NtpTimeToRecorderTime) {
    Bytes sr(4 + 28, 0);
    sr[0] = '$';
    sr[1] = 1;
    wire::wr32be(&sr[12], 3913056000u);
    wire::wr32be(&sr[16], 0x80000000u);
    int32_t sec = 0, usec = 0;
    ASSERT_TRUE(rtcpTime(sr.data(), sr.size(), sec, usec));
    EXPECT_EQ(sec, 1704067200);
    EXPECT_EQ(usec, 50331);

    sec = usec = 7;
    // The fraction fills bytes 16 to 19, so 19 bytes are one short: false, and both outputs keep
    // 7.
    EXPECT_FALSE(rtcpTime(sr.data(), 19, sec, usec));
    EXPECT_EQ(sec, 7);

    // NTP seconds 0 is no clock (it would show 2036-02-07 06:28:16); second 1 still counts.
    wire::wr32be(&sr[12], 0);
    EXPECT_FALSE(rtcpTime(sr.data(), sr.size(), sec, usec));
    EXPECT_EQ(sec, 7);
    wire::wr32be(&sr[12], 1);
    ASSERT_TRUE(rtcpTime(sr.data(), sr.size(), sec, usec));
    // 2^32 − 2208988800 = 0x7C558180, so second 1 is read as one second past the 32-bit NTP wrap.
    EXPECT_EQ(uint32_t(sec), 1u + 0x7C558180u);
}
