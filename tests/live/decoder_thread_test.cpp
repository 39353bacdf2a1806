// Decoder threads on a real view object: frames pushed into the channel's
// frame queue come out converted in the channel picture, stamped.
#include "decoder_test_frames.h"
#include "channel_picture.h"
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "live/picture_pipeline.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "protocol/frame_queue.h"
#include "support/wait.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QResizeEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Worker threads only: no event may run meanwhile. Long enough for a
// sanitizer build on a busy machine.
const auto waitUntil = [](auto pred, int timeoutMs = 30000) { return testsupport::pollUntil(pred, timeoutMs); };

// An access unit delimiter alone: a frame that gives no picture and is no key frame.
const std::vector<uint8_t> kNoPicture = {0, 0, 0, 1, 0x09, 0xF0};

// Sleeps, if needed, to just after the start of a wall-clock second, so that
// a check that depends on whole seconds has most of one second to run in.
void startOfASecond() {
    while (platform::wallMicros() % 1000000 > 100000) platform::pauseMs(5);
}

class DecoderThreads : public ::testing::Test {
protected:
    void SetUp() override {
        logo = QImage(8, 8, QImage::Format_RGB32);
        logo.fill(Qt::darkBlue);
        for (int i = 0; i < kChannels; ++i) md.getView(i)->init(i, logo);
    }
    void TearDown() override {
        md.stopDecoderThreads();
        platform::setWallClockOffsetForTest(0);
    }
    void push(int ch, const std::vector<uint8_t>& f) {
        _STREAM_MGR h{0, int32_t(f.size()), ch, nullptr};
        md.setVideoData(&h, f.data());
    }
    bool logged(const std::string& line) { return m_log.hasLine(line); }
    bool queueEmpty(int ch) {
        std::lock_guard<std::recursive_mutex> g(md.frameQueueLock(ch));
        return !fq::hasFrame(md.m_stBuffer[ch]);
    }
    // Once the decoder has taken a frame pushed after them, every frame
    // pushed before has been decoded.
    bool decodedSoFar(int ch) {
        push(ch, kNoPicture);
        return waitUntil([&] { return queueEmpty(ch); });
    }
    // Two passes of the decoder in which it takes no frame (each drops one,
    // waiting for a key frame), and so looks at the channel's stamp: the
    // second begins after the first one's look.
    bool twoPassesWithoutAFrame(int ch) {
        for (int i = 0; i < 2; ++i) {
            {
                std::lock_guard<std::recursive_mutex> g(md.frameQueueLock(ch));
                md.m_bIFrame[ch] = 1;
            }
            push(ch, kNoPicture);
            if (!waitUntil([&] { return queueEmpty(ch); })) return false;
        }
        return true;
    }
    int picW(int ch) { return md.cur_width[ch].load(); }
    int picH(int ch) { return md.cur_height[ch].load(); }
    // The channel's picture as render() converts it; a large difference
    // while it has none.
    double diffTo(int ch, const std::vector<uint8_t>& ref, int w, int h) {
        std::vector<uint8_t> rgb(size_t(kPictureStride) * kPictureHeight);
        {
            std::lock_guard<std::mutex> g(md.m_pictureLock[ch]);
            const AVFrame* f = md.m_decodedFrame[ch];
            if (!f || f->width != w || f->height != h) return 1e9;
            if (!channelpicture::convertPicture(*f, m_converters, rgb.data(), kPictureStride, kPictureHeight)) return 1e9;
        }
        return testframes::meanAbsDiff(rgb.data(), kPictureStride, ref, w, h);
    }
    bool hasPicture(int ch) {
        std::lock_guard<std::mutex> g(md.m_pictureLock[ch]);
        return md.m_decodedFrame[ch] != nullptr;
    }

    Main_Dialog md;
    QImage logo;
    testsupport::LogCapture m_log;
    channelpicture::ConverterCache m_converters;
};

TEST_F(DecoderThreads, EachPictureBecomesTheChannelPictureAndIsStamped) {
    const int w = 704, h = 480, n = 8;
    const auto frames = testframes::encode(0, w, h, n, 4);
    ASSERT_EQ(int(frames.size()), n);
    md.startDecoderThreads(2);
    ASSERT_TRUE(waitUntil([&] { return logged("decoderTProc() - 1"); }));
    const int64_t before = platform::wallSeconds();
    for (const auto& f : frames) push(0, f);
    const auto last = testframes::rgb(0, n - 1, w, h);
    ASSERT_TRUE(waitUntil([&] { return diffTo(0, last, w, h) < 2.5; }));
    EXPECT_EQ(picW(0), w);
    EXPECT_EQ(picH(0), h);
    EXPECT_GE(md.m_lastFrameTime[0].load(), before);
    EXPECT_LE(md.m_lastFrameTime[0].load(), platform::wallSeconds());
    // The other channel has had nothing.
    EXPECT_FALSE(hasPicture(1));
    EXPECT_EQ(md.m_lastFrameTime[1].load(), 0);
    EXPECT_EQ(picW(1), 0);
}

// Mean absolute difference per colour byte of two images of one size.
double imageDiff(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1e9;
    uint64_t sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += uint64_t(std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)));
        }
    return double(sum) / (3.0 * a.width() * a.height());
}

// render() scales a live channel's frame straight to its tile when it draws
// it: the tile shows what the full-size channel picture stretched over the
// tile showed (resampled once instead of twice), label included, at 704 x 480
// and at 1080p; 1:1 the very same image. Another channel's picture is far
// from it.
TEST_F(DecoderThreads, ADrawnLivePictureIsTheOneTheChannelPictureGives) {
    struct Case { int w, h; QSize tile; } cases[] = {{704, 480, {352, 240}}, {1920, 1080, {480, 270}}, {704, 480, {704, 480}}};
    VideoCIView* tile = md.getView(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.tile.width());
        tile->resize(c.tile);
        QResizeEvent ev(c.tile, c.tile);  // a hidden tile learns its size only from this event
        QApplication::sendEvent(tile, &ev);
        md.startDecoderThreads(3);
        for (const auto& f : testframes::encode(2, c.w, c.h, 3)) push(2, f);
        ASSERT_TRUE(waitUntil([&] { return diffTo(2, testframes::rgb(2, 2, c.w, c.h), c.w, c.h) < 2.5; }));
        md.render(2);
        const QImage fromFrame = tile->image();
        ASSERT_EQ(fromFrame.size(), c.tile);
        // The same picture the way the channel picture held it.
        {
            std::lock_guard<std::mutex> g(md.m_pictureLock[2]);
            ASSERT_TRUE(channelpicture::convertPicture(*md.m_decodedFrame[2], m_converters, md.outAVpict[2].data[0],
                                             md.outAVpict[2].linesize[0], kPictureHeight));
        }
        md.stopDecoderThreads();
        EXPECT_FALSE(hasPicture(2));
        md.m_pictureSeq[2].fetch_add(1);
        md.render(2);
        const QImage fromPlane = tile->image();
        EXPECT_NE(fromPlane.cacheKey(), fromFrame.cacheKey());
        if (c.tile == QSize(c.w, c.h))
            EXPECT_EQ(fromFrame, fromPlane);
        else
            EXPECT_LT(imageDiff(fromFrame, fromPlane), 3.0);  // measured: 0.9
        // What the bound tells apart: the picture of another channel (measured: 50).
        const std::vector<uint8_t> other = testframes::rgb(5, 2, c.w, c.h);
        const QImage otherTile = QImage(other.data(), c.w, c.h, c.w * 3, QImage::Format_RGB888)
                                     .scaled(c.tile, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_GT(imageDiff(fromFrame, otherTile), 20.0);
    }
}

TEST_F(DecoderThreads, ASizeSwitchFollowsAtTheFirstPictureOfTheNewSize) {
    const auto small = testframes::encode(3, 352, 240, 2);
    const auto big = testframes::encode(3, 1280, 720, 2);
    md.startDecoderThreads(4);
    for (const auto& f : small) push(3, f);
    ASSERT_TRUE(waitUntil([&] { return picW(3) == 352 && md.m_lastFrameTime[3].load() != 0; }));
    for (const auto& f : big) push(3, f);
    ASSERT_TRUE(waitUntil([&] { return diffTo(3, testframes::rgb(3, 1, 1280, 720), 1280, 720) < 2.5; }));
    EXPECT_EQ(picW(3), 1280);
    EXPECT_EQ(picH(3), 720);
}

TEST_F(DecoderThreads, ASizeOutsideTheTableIsRecordedButNotConvertedNorStamped) {
    const auto frames = testframes::encode(0, 800, 600, 3);
    md.startDecoderThreads(1);
    for (const auto& f : frames) push(0, f);
    ASSERT_TRUE(decodedSoFar(0));
    EXPECT_EQ(picW(0), 800);
    EXPECT_EQ(picH(0), 600);
    EXPECT_EQ(md.m_lastFrameTime[0].load(), 0);
    EXPECT_FALSE(hasPicture(0));
    EXPECT_EQ(md.m_pictureSeq[0].load(), 0u);
}

// After pictures stop, the channel goes to the logo once its stamp is 31 s
// old, not at 30; the size then reads 0 x 0 and the stamp moves to now.
TEST_F(DecoderThreads, ASilentChannelShowsTheLogoAfterThirtyOneSeconds) {
    const auto frames = testframes::encode(0, 352, 240, 2);
    md.startDecoderThreads(1);
    // The decoder's look at a stamp 30 s old must fall within one wall-clock
    // second (in the next the stamp is 31 s old): a machine too busy for
    // that gets another try.
    bool within = false;
    int32_t stamp = 0;
    for (int attempt = 0; attempt < 3 && !within; ++attempt) {
        platform::setWallClockOffsetForTest(0);
        const uint32_t before = md.m_pictureSeq[0].load();
        for (const auto& f : frames) push(0, f);
        ASSERT_TRUE(waitUntil([&] { return md.m_pictureSeq[0].load() == before + 2; }));
        md.getView(0)->setImage(QImage());  // so that the logo's arrival shows

        startOfASecond();
        const int64_t second = platform::wallSeconds();
        stamp = int32_t(second) - 1;
        md.m_lastFrameTime[0] = stamp;
        platform::setWallClockOffsetForTest(29);
        ASSERT_TRUE(twoPassesWithoutAFrame(0));
        const int w = picW(0);
        const int32_t stampNow = md.m_lastFrameTime[0].load();
        const bool noImage = md.getView(0)->image().isNull();
        within = platform::wallSeconds() - 29 == second;
        if (!within) continue;
        EXPECT_EQ(w, 352);
        EXPECT_EQ(stampNow, stamp);
        EXPECT_TRUE(noImage);
    }
    ASSERT_TRUE(within) << "no try looked at the stamp within one second";

    platform::setWallClockOffsetForTest(30);
    ASSERT_TRUE(waitUntil([&] { return picW(0) == 0 && picH(0) == 0; }));
    EXPECT_GE(md.m_lastFrameTime[0].load(), stamp + 31);
    EXPECT_EQ(md.getView(0)->image(), logo);
}

TEST_F(DecoderThreads, AChannelThatNeverHadAPictureNeverGetsTheLogo) {
    md.startDecoderThreads(1);
    ASSERT_TRUE(waitUntil([&] { return logged("decoderTProc() - 0"); }));
    platform::setWallClockOffsetForTest(100000);
    ASSERT_TRUE(twoPassesWithoutAFrame(0));
    EXPECT_EQ(md.m_lastFrameTime[0].load(), 0);
    EXPECT_TRUE(md.getView(0)->image().isNull());
}

TEST_F(DecoderThreads, StartStopsOldThreadsAndNeverStartsMoreThanSixteen) {
    md.startDecoderThreads(200);
    ASSERT_TRUE(waitUntil([&] { return logged("decoderTProc() - 15"); }));
    for (int i = 0; i < kChannels; ++i) EXPECT_TRUE(md.decoderThreads[i].joinable()) << i;
    md.startDecoderThreads(0);  // stops all, starts none
    for (int i = 0; i < kChannels; ++i) EXPECT_FALSE(md.decoderThreads[i].joinable()) << i;
    EXPECT_TRUE(logged("stop Decodes begin"));
    EXPECT_TRUE(logged("stop Decodes end"));
}

TEST_F(DecoderThreads, TheSessionErrorFlagEndsEveryDecoderByItself) {
    md.startDecoderThreads(3);
    ASSERT_TRUE(waitUntil([&] { return logged("decoderTProc() - 2"); }));
    md.m_last_errno = -3;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(waitUntil([&] { return logged("thx_index:" + std::to_string(i) + ", decoder thread Cancelled"); }));
    md.stopDecoderThreads();  // only joins
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(md.decoderThreads[i].joinable());
}

}  // namespace
