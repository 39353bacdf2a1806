// The simulator's packetizer against the shared packet table: the packets it
// makes of an access unit, and what the viewer's depacketizer makes of them.
#include "protocol/depacketizer.h"
#include "protocol/unit_scan.h"
#include "support/h264_packet_cases.h"
#include "tools/recorder-sim/RecorderSim.h"
#include "tools/recorder-sim/sim_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using h264cases::Bytes;
using h264cases::Packetized;

// The frames the depacketizer writes of whole RTP packets.
struct Depacketized {
    std::vector<Bytes> frames;
    // This value goes back out so that a caller can feed it into the next access unit.
    char findSps = 0;
};
// The packets are taken by value because each slot points into their bytes; a slot is made of a
// size, a pointer and a size again.
Depacketized depacketize(std::vector<Bytes> pkts, char findSps) {
    struct Collect : depack::FrameSink {
        std::vector<Bytes> frames;
        void frame(const uint8_t* w, size_t len, depack::FrameEnd) override { frames.emplace_back(w, w + len); }
    } sink;
    std::vector<tPAYLOAD_BUFFER> slots;
    for (Bytes& p : pkts) slots.push_back({uint32_t(p.size()), p.data(), uint32_t(p.size())});
    // Allocated once and reused across every call.
    static Bytes work(unitscan::kWorkBufferSize);
    depack::depacketize(slots.data(), int(slots.size()), work.data(), work.size(), kMaxQueuedFrame, findSps, sink);
    return {sink.frames, findSps};
}

// The 9000 matches the value the table's expected packets are built with in MakesTheTablesPackets.
std::vector<Bytes> packetize(const Bytes& au, int maxPayload, uint16_t firstSeq = 0) {
    sim::RtpState st;
    st.seq = firstSeq;
    st.ssrc = h264cases::kSsrc;
    return sim::packetizeH264(au, 9000, maxPayload, st);
}

// The same units behind 3-byte start codes, as encoders write most of them.
Bytes shortStartCodes(const Bytes& au) {
    Bytes out;
    for (size_t i = 0; i < au.size(); ++i) {
        // This drops the first zero of each 00 00 00 01; for example, 00 00 00 01 67 becomes 00 00
        // 01 67.
        if (i + 3 < au.size() && au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1) continue;
        out.push_back(au[i]);
    }
    return out;
}

}  // namespace

TEST(SimPacketizer, MakesTheTablesPackets) {
    for (const h264cases::Case& c : h264cases::cases()) {
        // Packets are compared byte for byte only for the cases the table marks as Exactly.
        if (c.packetized != Packetized::Exactly) continue;
        SCOPED_TRACE(c.name);
        // The sequence number wraps inside the access unit.
        const std::vector<Bytes> want = h264cases::rtpPackets(c, 0xFFFE, 9000);
        EXPECT_EQ(packetize(c.accessUnit, c.maxPayload, 0xFFFE), want);
        // Both start-code lengths must yield the very same packets.
        EXPECT_EQ(packetize(shortStartCodes(c.accessUnit), c.maxPayload, 0xFFFE), want);
    }
}

TEST(SimPacketizer, ItsPacketsGiveTheTablesFramesAtAnyCut) {
    for (const h264cases::Case& c : h264cases::cases()) {
        if (c.packetized == Packetized::No) continue;
        std::vector<Bytes> want;
        for (const h264cases::Frame& f : c.frames) want.push_back(f.bytes);
        // Different payload limits split the units at different points, and the depacketized
        // frames must not change with the limit.
        for (int maxPayload : {16, 100, 1400}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(maxPayload));
            // The case's spsBefore is the state going in, and spsAfter is the state that must come
            // out.
            Depacketized got = depacketize(packetize(c.accessUnit, maxPayload), c.spsBefore);
            EXPECT_EQ(got.frames, want);
            EXPECT_EQ(got.findSps, c.spsAfter);
        }
    }
}

TEST(SimPacketizer, EncodedFramesComeBackWhole) {
    const std::vector<Bytes> aus = sim::encodePattern(1, 176, 120, 10, 4, 2);
    ASSERT_EQ(aus.size(), 4u);
    for (int maxPayload : {100, 1400}) {
        // The state is carried from one access unit to the next, as a running stream would carry
        // it.
        char findSps = 0;
        for (size_t i = 0; i < aus.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i) + " at " + std::to_string(maxPayload));
            Depacketized got = depacketize(packetize(aus[i], maxPayload), findSps);
            findSps = got.findSps;
            ASSERT_EQ(got.frames.size(), 1u);
            // Each access unit must come back as exactly one frame, equal to its normalizeAnnexB
            // form.
            EXPECT_EQ(got.frames[0], sim::normalizeAnnexB(aus[i]));
        }
        // After all four access units, the carried state must end up at 1.
        EXPECT_EQ(findSps, 1);
    }
}
