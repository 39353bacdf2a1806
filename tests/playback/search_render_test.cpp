// The search window's decode-and-render thread on a real search view object:
// frames pushed into the channels' queues are decoded by the one thread,
// drawn only while playback runs, refused when they announce a picture too
// large, and a silent channel gets the logo only while playback runs.
#include "live/VideoCIView.h"
#include "live/decoder_test_frames.h"
#include "playback/SearchDialog.h"
#include "platform/Time.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "tools/recorder-sim/sim_protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace playspeed;

// Worker threads only: no event may run meanwhile (a tile's first paint
// would change its image). Long enough for a sanitizer build on a busy machine.
const auto waitUntil = [](auto pred) { return testsupport::pollUntil(pred, 30000); };

class SearchRender : public ::testing::Test {
protected:
    void SetUp() override {
        logo = QImage(8, 8, QImage::Format_RGB32);
        logo.fill(Qt::darkBlue);
        for (int i = 0; i < kChannels; ++i) {
            d->getView(i)->init(i, logo);
            d->getView(i)->setImage(QImage());
        }
    }
    void TearDown() override {
        d->stopSearchRenderThread();
        platform::setWallClockOffsetForTest(0);
    }
    void start(int channels, int speed) {
        d->m_loginParam[0].max_channel = uint8_t(channels);
        d->setCurrPlaySpeed(speed);
        d->startSearchRenderThread();
    }
    void push(int ch, const std::vector<uint8_t>& f) {
        _STREAM_MGR h{0, int32_t(f.size()), ch, nullptr};
        d->setVideoData(&h, f.data());
    }
    void pushAll(int ch, const std::vector<std::vector<uint8_t>>& frames) {
        for (const auto& f : frames) push(ch, f);
    }
    uint32_t pictures(int ch) const { return d->m_pictureSeq[ch].load(); }
    bool showsPicture(int ch) const {
        const QImage img = d->getView(ch)->image();
        return !img.isNull() && img.cacheKey() != logo.cacheKey();
    }
    bool showsLogo(int ch) const { return d->getView(ch)->image().cacheKey() == logo.cacheKey(); }

    testsupport::LogCapture m_log;
    std::unique_ptr<SearchDialog> d = std::make_unique<SearchDialog>();
    QImage logo;
};

// Paused, the pictures of every channel of the session are decoded and
// stamped but not drawn; playing, each is drawn on its own tile. A channel
// beyond the recorder's count is never decoded. The end puts the logo on
// all 16 tiles.
TEST_F(SearchRender, OneThreadDecodesEveryChannelAndDrawsOnlyWhilePlaying) {
    const auto frames = testframes::encode(0, 176, 120, 3);
    pushAll(3, frames);  // not a channel of this recorder
    start(3, SPEED_PAUSE);
    pushAll(0, frames);
    pushAll(2, frames);
    ASSERT_TRUE(waitUntil([&] { return pictures(0) == 3 && pictures(2) == 3; }));
    EXPECT_NE(d->m_lastFrameTime[0].load(), 0);
    EXPECT_NE(d->m_lastFrameTime[2].load(), 0);
    EXPECT_TRUE(d->getView(0)->image().isNull());
    EXPECT_TRUE(d->getView(2)->image().isNull());

    d->setCurrPlaySpeed(SPEED_PLAY_X1);
    pushAll(0, frames);
    pushAll(2, frames);
    ASSERT_TRUE(waitUntil([&] { return showsPicture(0) && showsPicture(2); }));
    EXPECT_TRUE(waitUntil([&] { return pictures(0) == 6 && pictures(2) == 6; }));
    EXPECT_EQ(d->getView(0)->image().size(), QSize(176, 120));  // a hidden tile: the picture's own size
    EXPECT_EQ(pictures(1), 0u);
    EXPECT_EQ(pictures(3), 0u);
    EXPECT_EQ(d->m_lastFrameTime[3].load(), 0);

    d->stopSearchRenderThread();
    EXPECT_FALSE(d->searchRenderThread.isSet());
    for (int i = 0; i < kChannels; ++i) EXPECT_TRUE(showsLogo(i)) << i;
    const int cancelled = m_log.find("searchRenderThread Cancelled");
    EXPECT_GT(cancelled, m_log.find("searchRenderProc"));
    EXPECT_GT(m_log.find("End searchRenderThread!!!"), cancelled);
}

// A recording whose stream announces a picture larger than 1920 x 1080 is
// not decoded: the tile shows the logo at once, and pictures again once a
// stream of a size it takes comes.
TEST_F(SearchRender, APictureAnnouncedTooLargeIsRefusedWithTheLogoUntilASupportedSize) {
    const auto frames = testframes::encode(1, 176, 120, 3);
    std::vector<std::vector<uint8_t>> huge;
    for (const auto& f : frames) huge.push_back(sim::withPictureSize(f, 8192, 8192));
    start(2, SPEED_PLAY_X1);
    pushAll(1, frames);
    ASSERT_TRUE(waitUntil([&] { return pictures(1) == 3 && showsPicture(1); }));

    pushAll(1, huge);
    ASSERT_TRUE(waitUntil([&] { return m_log.has("thx_index:1, picture 8192x"); }));  // the SPS's crop takes 8 rows
    EXPECT_TRUE(waitUntil([&] { return showsLogo(1); }));
    EXPECT_EQ(d->cur_width[1].load(), 0);
    EXPECT_EQ(pictures(1), 3u);

    pushAll(1, frames);
    ASSERT_TRUE(waitUntil([&] { return pictures(1) == 6 && showsPicture(1); }));
    EXPECT_EQ(d->cur_width[1].load(), 176);
}

// A channel without pictures for 31 s keeps its last picture while playback
// is paused, however long, and gets the logo once playback runs. Another
// channel's picture shows that the thread has looked at the silent one
// meanwhile (it visits the channels in order).
TEST_F(SearchRender, ASilentChannelGetsTheLogoOnlyWhilePlaying) {
    const auto frames = testframes::encode(0, 176, 120, 2);
    start(2, SPEED_PLAY_X1);
    pushAll(0, frames);
    ASSERT_TRUE(waitUntil([&] { return pictures(0) == 2 && showsPicture(0); }));

    d->setCurrPlaySpeed(SPEED_PAUSE);
    platform::setWallClockOffsetForTest(100);
    pushAll(1, testframes::encode(1, 176, 120, 2));
    ASSERT_TRUE(waitUntil([&] { return pictures(1) == 2; }));
    EXPECT_TRUE(showsPicture(0));
    EXPECT_EQ(d->cur_width[0].load(), 176);

    d->setCurrPlaySpeed(SPEED_PLAY_X1);
    ASSERT_TRUE(waitUntil([&] { return showsLogo(0); }));
    EXPECT_EQ(d->cur_width[0].load(), 0);
    EXPECT_GE(d->m_lastFrameTime[0].load(), platform::wallSeconds() - 1);
}

// The session error flag ends the thread by itself, with the logo on every
// tile; a recorder that claims more than 16 channels gets all 16 decoded.
TEST_F(SearchRender, TheSessionErrorEndsTheThreadAndSixteenChannelsAtMostAreDecoded) {
    start(40, SPEED_PLAY_X1);
    pushAll(15, testframes::encode(15, 176, 120, 2));
    ASSERT_TRUE(waitUntil([&] { return pictures(15) == 2 && showsPicture(15); }));
    d->m_last_errno = -2;
    ASSERT_TRUE(waitUntil([&] { return !d->searchRenderThread.isRunning(); }));
    EXPECT_TRUE(m_log.has("End searchRenderThread!!!"));
    for (int i = 0; i < kChannels; ++i) EXPECT_TRUE(showsLogo(i)) << i;
}

}  // namespace
