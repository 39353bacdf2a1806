// H.264 RTP payloads of one gathered frame into Annex-B frames: the cases of
// the shared packet table, then what no table row can hold (slots without a
// buffer, frames past the bounds).
#include "protocol/depacketizer.h"

#include "protocol/frame_queue.h"
#include "protocol/unit_scan.h"

// The shared table is plain C++; this floor's tests have no other support.
#include "../support/h264_packet_cases.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using h264cases::Bytes;

// Packet slots that own their bytes.
struct Packets {
    std::vector<Bytes> data;
    std::vector<tPAYLOAD_BUFFER> slotList;

    explicit Packets(std::vector<Bytes> rtp = {}) : data(std::move(rtp)) {}
    Packets& add(Bytes payload) {
        data.push_back(h264cases::rtpPacket({std::move(payload)}, uint16_t(data.size()), 0));
        return *this;
    }
    tPAYLOAD_BUFFER* get() {
        slotList.clear();
        for (auto& d : data) slotList.push_back({uint32_t(d.size()), d.data(), uint32_t(d.size())});
        return slotList.data();
    }
    int count() const { return int(data.size()); }
};

struct Collect : depack::FrameSink {
    std::vector<std::pair<Bytes, depack::FrameEnd>> frames;
    void frame(const uint8_t* w, size_t len, depack::FrameEnd how) override { frames.push_back({Bytes(w, w + len), how}); }
};

struct Depacketizer : ::testing::Test {
    Bytes work = Bytes(unitscan::kWorkBufferSize);
    Collect sink;
    char findSps = 0;
    depack::Result run(Packets& p, size_t maxFrame = kMaxQueuedFrame) {
        return depack::depacketize(p.get(), p.count(), work.data(), work.size(), maxFrame, findSps, sink);
    }
    depack::Result run(const h264cases::Case& c) {
        sink.frames.clear();
        findSps = c.spsBefore;
        Packets p(h264cases::rtpPackets(c, 100, 9000));
        return run(p);
    }
};

depack::FrameEnd endOf(h264cases::End e) {
    return e == h264cases::End::FuEnd ? depack::FrameEnd::FuEnd : depack::FrameEnd::SingleNal;
}

}  // namespace

TEST_F(Depacketizer, CasesOfThePacketTable) {
    for (const h264cases::Case& c : h264cases::cases()) {
        SCOPED_TRACE(c.name);
        depack::Result r = run(c);
        EXPECT_EQ(r.frames, int(c.frames.size()));
        EXPECT_FALSE(r.dropped);
        EXPECT_EQ(findSps, c.spsAfter);
        ASSERT_EQ(sink.frames.size(), c.frames.size());
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(sink.frames[i].first, c.frames[i].bytes) << "frame " << i;
            EXPECT_EQ(sink.frames[i].second, endOf(c.frames[i].end)) << "frame " << i;
        }
    }
}

TEST_F(Depacketizer, FrameWrittenAtAnFuEndReadsAsH264) {
    run(h264cases::caseNamed("SmallFragmentsOfAnotherSender"));
    ASSERT_EQ(sink.frames.size(), 1u);
    char key = 0;
    EXPECT_EQ(fq::codecTypeOf(sink.frames[0].first.data(), sink.frames[0].first.size(), &key), 2);
}

TEST_F(Depacketizer, SlotWithoutBufferEndsTheFrame) {
    findSps = 1;
    Packets p;
    p.add(h264cases::kSps).add(h264cases::kIdr);
    tPAYLOAD_BUFFER* s = p.get();
    s[0].payload = nullptr;
    depack::depacketize(s, 2, work.data(), work.size(), kMaxQueuedFrame, findSps, sink);
    EXPECT_EQ(findSps, 0);
    EXPECT_TRUE(sink.frames.empty());
}

TEST_F(Depacketizer, FramesBeyondTheBoundsAreDroppedWhole) {
    const Bytes big(60000, 0x11);
    const Bytes start = h264cases::cat({{0x7C,   // FU indicator: F=0, NRI=3, type=28 (FU-A)
                                         0x85},  // FU header: S=1, E=0, type=5 (IDR slice)
                                        big});
    const Bytes middle = h264cases::cat({{0x7C,   // FU indicator
                                          0x05},  // FU header: S=0, E=0, type=5
                                         big});
    const Bytes end = {0x7C,  // FU indicator
                       0x45,  // FU header: S=0, E=1, type=5
                       1};
    struct Bound {
        const char* what;
        int middles;
    };
    const Bound bounds[] = {
        {"longer than a queue entry may be", 9},  // 600,000 bytes and more
        {"longer than the work buffer", 14},      // past 786,432
    };
    for (const Bound& b : bounds) {
        SCOPED_TRACE(b.what);
        findSps = 0;
        Packets p;
        p.add(h264cases::kSps).add(start);
        for (int i = 0; i < b.middles; ++i) p.add(middle);
        p.add(end);
        depack::Result r = run(p);
        EXPECT_TRUE(r.dropped);
        EXPECT_EQ(findSps, 0);
        EXPECT_TRUE(sink.frames.empty());
    }
    // After a drop the next key frame decodes again.
    Packets p;
    p.add(h264cases::kSps).add({0x7C, 0x85, 1}).add({0x7C, 0x45, 2});
    run(p);
    EXPECT_EQ(sink.frames.size(), 1u);
}
