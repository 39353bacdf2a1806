// The per-channel frame queue and its key-frame wait.
#include "protocol/frame_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a test frame: the start code 00 00 00 01, then the NAL header byte nal, then fill in
// every later byte. len must be at least 5. frameOf(0x41, 5, 2) holds no fill byte at all.
Bytes frameOf(uint8_t nal, size_t len, uint8_t fill) {
    Bytes f(len, fill);
    f[0] = f[1] = f[2] = 0;
    f[3] = 1;
    f[4] = nal;
    return f;
}

// Each test gets an empty queue b. waitKey is the flag that both append and take read and set. dst
// starts as 0xEE bytes, so a take that writes nothing can be seen.
struct FrameQueue : ::testing::Test {
    _STREAM_BUFFER b{};
    char waitKey = 0;
    Bytes dst = Bytes(kFrameInputSize, 0xEE);
    ~FrameQueue() override { fq::releaseBuffer(b); }

    // The header carries the frame's own size as its length, and channel 3 unless told otherwise.
    fq::Append put(const Bytes& f, int ch = 3) {
        _STREAM_MGR h{0, int32_t(f.size()), ch, nullptr};
        return fq::append(b, h, f.data(), waitKey);
    }
    int get(_STREAM_MGR& h) { return fq::take(b, h, dst.data(), dst.size(), waitKey); }
};

}  // namespace

// take reports -1 both before any frame is stored and once the queue is drained. In neither case
// does it write the header or dst.
TEST_F(FrameQueue, EmptyTakeLeavesTheCallerUntouched) {
    _STREAM_MGR h{7, 8, 3, nullptr};
    EXPECT_EQ(get(h), -1);  // no buffer yet
    put(frameOf(0x67, 10, 1));
    ASSERT_EQ(get(h), 0);
    h = {7, 8, 3, nullptr};
    dst.assign(dst.size(), 0xEE);
    EXPECT_EQ(get(h), -1);  // empty
    EXPECT_EQ(h.pad, 7);
    EXPECT_EQ(h.length, 8);
    EXPECT_EQ(dst[0], 0xEE);
}

TEST_F(FrameQueue, FramesComeOutInOrderWithTheirLengths) {
    std::vector<Bytes> in = {frameOf(0x67, 100, 1), frameOf(0x41, 5, 2), frameOf(0x41, 3000, 3)};
    for (const auto& f : in) EXPECT_EQ(put(f), fq::Append::Stored);
    for (const auto& f : in) {
        _STREAM_MGR h{0, 0, 3, nullptr};
        ASSERT_EQ(get(h), 0);
        EXPECT_EQ(h.length, int32_t(f.size()));
        EXPECT_EQ(h.channel_id, 3);
        EXPECT_EQ(Bytes(dst.begin(), dst.begin() + h.length), f);
    }
    // Once every stored frame is taken, the write position end is back at 0.
    EXPECT_EQ(b.end, 0);
}

// With waitKey set, take throws frames away until one whose NAL byte is 0x06 or 0x67. The 0x65 and
// 0x41 frames cost one -1 each. The 0x06 frame (fill 3) comes out and clears waitKey, and the next
// 0x41 frame then passes.
TEST_F(FrameQueue, WaitsForAFrameThatBeginsWithSeiOrSps) {
    waitKey = 1;
    put(frameOf(0x65, 50, 1));  // an IDR slice alone is no key frame here
    put(frameOf(0x41, 50, 2));
    put(frameOf(0x06, 50, 3));
    put(frameOf(0x41, 50, 4));
    _STREAM_MGR h{0, 0, 3, nullptr};
    EXPECT_EQ(get(h), -1);
    EXPECT_EQ(get(h), -1);
    EXPECT_EQ(get(h), 0);
    // dst[5] is the first fill byte, which tells the frames apart.
    EXPECT_EQ(dst[5], 3);
    EXPECT_EQ(waitKey, 0);
    EXPECT_EQ(get(h), 0);
    EXPECT_EQ(dst[5], 4);
}

TEST_F(FrameQueue, OverflowEmptiesTheQueueAndWaitsForAKeyFrame) {
    // With kStreamMgrSize added for the header, each entry takes exactly 100,000 bytes of the
    // buffer.
    Bytes f = frameOf(0x67, 100000 - kStreamMgrSize, 9);
    for (int i = 0; i < 15; ++i) ASSERT_EQ(put(f), fq::Append::Stored);
    ASSERT_EQ(b.end, 1500000);
    // The sixteenth entry would end at 1,600,000. Instead of storing it, append drops every frame,
    // rewinds end and sets waitKey.
    EXPECT_EQ(put(f), fq::Append::Overflow);  // 1,500,000 -> 1,600,000
    EXPECT_EQ(b.end, 0);
    EXPECT_EQ(waitKey, 1);
    _STREAM_MGR h{0, 0, 3, nullptr};
    EXPECT_EQ(get(h), -1);
}

TEST_F(FrameQueue, FramesLongerThanOneEntryAreRefused) {
    // kMaxQueuedFrame is the largest frame append accepts; one byte more is Refused. The line
    // after shows that size coming back whole through take.
    EXPECT_EQ(put(frameOf(0x67, kMaxQueuedFrame + 1, 1)), fq::Append::Refused);
    EXPECT_EQ(put(frameOf(0x67, kMaxQueuedFrame, 1)), fq::Append::Stored);
    _STREAM_MGR h{0, 0, 3, nullptr};
    EXPECT_EQ(get(h), 0);
    EXPECT_EQ(h.length, kMaxQueuedFrame);
}
