// H.264 RTP payloads of one gathered frame into Annex-B frames.
#include "protocol/depacketizer.h"

#include "protocol/frame_queue.h"
#include "protocol/unit_scan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Packet slotList that own their bytes.
struct Packets {
    std::vector<Bytes> data;
    std::vector<tPAYLOAD_BUFFER> slotList;

    Packets& add(Bytes payload) {
        Bytes p(12, 0);
        p[0] = 0x80;
        p.insert(p.end(), payload.begin(), payload.end());
        data.push_back(std::move(p));
        return *this;
    }
    tPAYLOAD_BUFFER* get() {
        slotList.clear();
        for (auto& d : data) slotList.push_back({uint32_t(d.size()), d.data()});
        return slotList.data();
    }
    int count() const { return int(data.size()); }
};

struct Collect : depack::FrameSink {
    std::vector<std::pair<Bytes, depack::FrameEnd>> frames;
    void frame(const uint8_t* w, size_t len, depack::FrameEnd how) override { frames.push_back({Bytes(w, w + len), how}); }
};

struct Depack : ::testing::Test {
    Bytes work = Bytes(rx::kWorkBufferSize);
    Collect sink;
    char findSps = 0;
    depack::Result run(Packets& p, size_t maxFrame = kMaxQueuedFrame) {
        return depack::depacketize(p.get(), p.count(), work.data(), work.size(), maxFrame, findSps, sink);
    }
};

const Bytes kSps = {0x67, 0x42, 0x00, 0x1E};
const Bytes kPps = {0x68, 0xCE, 0x38};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
const Bytes kSc = {0, 0, 0, 1};

}  // namespace

TEST_F(Depack, ParameterSetsAndFragmentsBecomeOneFrame) {
    Packets p;
    p.add(kSps).add(kPps);
    p.add({0x7C, 0x85, 1, 2, 3}).add({0x7C, 0x05, 4, 5}).add({0x7C, 0x45, 6});
    depack::Result r = run(p);
    EXPECT_EQ(r.frames, 1);
    EXPECT_FALSE(r.dropped);
    EXPECT_EQ(findSps, 1);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].second, depack::FrameEnd::FuEnd);
    // 0x7C indicator (NRI 3) with a type-5 start header rebuilds 0x65.
    EXPECT_EQ(sink.frames[0].first, cat({kSc, kSps, kSc, kPps, kSc, {0x65, 1, 2, 3, 4, 5, 6}}));
    char key = 0;
    EXPECT_EQ(fq::codecTypeOf(sink.frames[0].first.data(), sink.frames[0].first.size(), &key), 2);
}

TEST_F(Depack, FragmentOrderAndSpsFlag) {
    {  // a middle fragment followed by a new start clears the flag and writes nothing
        findSps = 1;
        Packets p;
        p.add({0x7C, 0x85, 1}).add({0x7C, 0x05, 2}).add({0x7C, 0x85, 3}).add({0x7C, 0x45, 4});
        run(p);
        EXPECT_EQ(findSps, 0);
        EXPECT_TRUE(sink.frames.empty());
    }
    {  // fragments while the flag is 0 write nothing
        findSps = 0;
        Packets p;
        p.add({0x7C, 0x85, 1}).add({0x7C, 0x45, 2});
        run(p);
        EXPECT_TRUE(sink.frames.empty());
    }
    {  // STAP-A contributes nothing; a PPS before any SPS is skipped
        findSps = 0;
        Packets p;
        p.add(kPps).add({0x18, 0, 4, 0x67, 1, 2, 3}).add({0x41, 9, 9});
        run(p);
        ASSERT_EQ(sink.frames.size(), 1u);
        EXPECT_EQ(sink.frames[0].first, cat({kSc, {0x41, 9, 9}})) << "single NAL slices go out even before an SPS";
        EXPECT_EQ(sink.frames[0].second, depack::FrameEnd::SingleNal);
    }
}

TEST_F(Depack, SeveralSlicesAndLostEnds) {
    Packets p;
    p.add(kSps).add({0x65, 1}).add({0x41, 2});
    p.add({0x7C, 0x81, 7}).add({0x7C, 0x41, 8});  // written at this end
    p.add({0x7C, 0x81, 9}).add({0x7C, 0x41, 10});  // not read
    run(p);
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[0].first, cat({kSc, kSps, kSc, {0x65, 1}}));
    EXPECT_EQ(sink.frames[1].first, cat({kSc, {0x41, 2}}));
    EXPECT_EQ(sink.frames[2].first, cat({kSc, {0x61, 7, 8}}));

    sink.frames.clear();
    Packets q;  // parameter sets and a fragment without its end: nothing
    q.add(kSps).add(kPps).add({0x7C, 0x85, 1});
    run(q);
    EXPECT_TRUE(sink.frames.empty());
}

TEST_F(Depack, SlotWithoutBufferEndsTheFrame) {
    findSps = 1;
    Packets p;
    p.add(kSps).add({0x65, 1});
    tPAYLOAD_BUFFER* s = p.get();
    s[0].payload = nullptr;
    depack::depacketize(s, 2, work.data(), work.size(), kMaxQueuedFrame, findSps, sink);
    EXPECT_EQ(findSps, 0);
    EXPECT_TRUE(sink.frames.empty());
}

TEST_F(Depack, FramesBeyondTheBoundsAreDroppedWhole) {
    Bytes big(60000, 0x11);
    {  // longer than a queue entry may be
        Packets p;
        p.add(kSps);
        Bytes start = {0x7C, 0x85};
        start.insert(start.end(), big.begin(), big.end());
        p.add(start);
        Bytes mid = {0x7C, 0x05};
        mid.insert(mid.end(), big.begin(), big.end());
        for (int i = 0; i < 9; ++i) p.add(mid);  // 600,000 bytes and more
        p.add({0x7C, 0x45, 1});
        depack::Result r = run(p);
        EXPECT_TRUE(r.dropped);
        EXPECT_EQ(findSps, 0);
        EXPECT_TRUE(sink.frames.empty());
    }
    {  // longer than the work buffer
        Packets p;
        p.add(kSps);
        Bytes mid = {0x7C, 0x05};
        mid.insert(mid.end(), big.begin(), big.end());
        Bytes start = {0x7C, 0x85};
        start.insert(start.end(), big.begin(), big.end());
        p.add(start);
        for (int i = 0; i < 14; ++i) p.add(mid);  // past 786,432
        p.add({0x7C, 0x45, 1});
        depack::Result r = run(p);
        EXPECT_TRUE(r.dropped);
        EXPECT_EQ(findSps, 0);
        EXPECT_TRUE(sink.frames.empty());
    }
    {  // after a drop the next key frame decodes again
        Packets p;
        p.add(kSps).add({0x7C, 0x85, 1}).add({0x7C, 0x45, 2});
        run(p);
        EXPECT_EQ(sink.frames.size(), 1u);
    }
}
