// The view's shell of the frame queue: the key-frame test and a frame through
// a channel's queue under its lock.
#include "live/Main_Dialog.h"
#include "protocol/frame_queue.h"

#include <gtest/gtest.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

// Each case gives getCodecType a buffer: four-byte start codes return 2 and write the key flag (1
// for the first three header bytes shown, 0 for the next two); the three-byte start code returns
// -1 and leaves the flag as it was.
TEST(FrameQueueCodecType, Table) {
    struct Case {
        Bytes in;
        int result;
        int key;  // -1: flag not written
    } cases[] = {
        {{0, 0, 0, 1, 0x67}, 2, 1}, {{0, 0, 0, 1, 0x06}, 2, 1}, {{0, 0, 0, 1, 0x86}, 2, 1},
        {{0, 0, 0, 1, 0x65}, 2, 0}, {{0, 0, 0, 1, 0x68}, 2, 0}, {{0, 0, 1, 0x67, 0}, -1, -1},
    };
    for (const auto& c : cases) {
        // Starting at 42 makes a flag the call never wrote show up as 42.
        char key = 42;
        EXPECT_EQ(Main_Dialog::getCodecType(c.in.data(), &key), c.result);
        EXPECT_EQ(int(key), c.key == -1 ? 42 : c.key);
    }
}

TEST(FrameQueueDialog, SetAndGetThroughTheChannelLock) {
    Main_Dialog d;
    Bytes f(64, 5);
    f[0] = f[1] = f[2] = 0;
    f[3] = 1;
    f[4] = 0x67;
    // Channel 2 is marked as waiting for a key frame, and the frame carries a header byte the
    // table reports as key, so it is still queued.
    d.m_bIFrame[2] = 1;
    _STREAM_MGR in{0, int32_t(f.size()), 2, nullptr};
    d.setVideoData(&in, f.data());
    Bytes out(kFrameInputSize);
    _STREAM_MGR h{0, 0, 1, nullptr};
    EXPECT_EQ(d.getVideoData(&h, out.data()), -1) << "another channel's queue is empty";
    h.channel_id = 2;
    ASSERT_EQ(d.getVideoData(&h, out.data()), 0);
    // getVideoData writes the taken frame's size into h.length.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + h.length), f);
    fq::releaseBuffer(d.m_stBuffer[2]);
}
