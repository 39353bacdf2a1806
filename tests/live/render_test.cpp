// Channel rendering: the label drawn over the picture, render() on a view
// object, and the render thread's passes and its end.
#include "channel_picture.h"
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "live/picture_pipeline.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "support/log_capture.h"
#include "support/queued_calls.h"
#include "support/wait.h"

#include <QApplication>
#include <QEvent>
#include <QRect>
#include <QResizeEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Worker threads only: no event may run meanwhile. Long enough for a
// sanitizer build on a busy machine.
const auto waitUntil = [](auto pred, int timeoutMs = 30000) { return testsupport::pollUntil(pred, timeoutMs); };

// An RGB24 plane as the channel picture holds it (stride 5760), one colour.
std::vector<uint8_t> plane(int w, int h, QColor c) {
    std::vector<uint8_t> p(size_t(kPictureStride) * kPictureHeight, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[size_t(y) * kPictureStride + x * 3];
            q[0] = uint8_t(c.red()), q[1] = uint8_t(c.green()), q[2] = uint8_t(c.blue());
        }
    return p;
}

bool isYellow(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 90; }
bool isWhite(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }

// The box of the pixels that differ from the background colour.
QRect inkBox(const QImage& img, QRgb background) {
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != background) box = box.united(QRect(x, y, 1, 1));
    return box;
}

TEST(RenderLabel, LabelSitsTopLeftInTheChannelsColourOverAnExactCopy) {
    const QColor bg(0, 90, 40);
    const auto p = plane(352, 240, bg);
    struct Case { int tile; bool selected; } cases[] = {{352, true}, {176, false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.tile);
        const QImage img = channelpicture::labelledBitmap(p.data(), kPictureStride, 352, 240, 4, c.selected, c.tile);
        ASSERT_EQ(img.size(), QSize(352, 240));
        EXPECT_EQ(img.format(), QImage::Format_ARGB32_Premultiplied);
        const int s = picturesizes::labelSize(352, c.tile);
        const int baseline = s + 4;
        const QRect ink = inkBox(img, bg.rgb());
        ASSERT_FALSE(ink.isNull());
        EXPECT_GE(ink.left(), 4);
        EXPECT_LE(ink.left(), 6);
        EXPECT_GE(ink.top(), baseline - s);
        EXPECT_LT(ink.top(), baseline - s / 2);
        EXPECT_LE(ink.bottom(), baseline + 1);
        EXPECT_GE(ink.bottom(), baseline - 2);
        EXPECT_LT(ink.right(), 4 + 4 * s);  // "CH-5" is about 2.5 S wide
        int yellow = 0, white = 0;
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int x = ink.left(); x <= ink.right(); ++x) {
                yellow += isYellow(img.pixel(x, y));
                white += isWhite(img.pixel(x, y));
            }
        EXPECT_GT(c.selected ? yellow : white, 10);
        EXPECT_EQ(c.selected ? white : yellow, 0);
    }
}

TEST(RenderLabel, NothingIsReadOutsideTheChannelPicture) {
    const auto p = plane(16, 16, Qt::red);
    EXPECT_TRUE(channelpicture::labelledBitmap(nullptr, kPictureStride, 352, 240, 0, false, 100).isNull());
    EXPECT_TRUE(channelpicture::labelledBitmap(p.data(), kPictureStride, 0, 240, 0, false, 100).isNull());
    EXPECT_TRUE(channelpicture::labelledBitmap(p.data(), kPictureStride, 1921, 1080, 0, false, 100).isNull());
    EXPECT_TRUE(channelpicture::labelledBitmap(p.data(), kPictureStride, 1920, 1088, 0, false, 100).isNull());
    EXPECT_TRUE(channelpicture::labelledBitmap(p.data(), 100, 352, 240, 0, false, 100).isNull());
    EXPECT_FALSE(channelpicture::labelledBitmap(p.data(), kPictureStride, 1920, 1080, 0, false, 100).isNull());
}

// Counts the queued repaint requests that reach a tile.
using RepaintCounter = testsupport::QueuedCallCounter;

class Render : public ::testing::Test {
protected:
    void SetUp() override {
        logo = QImage(8, 8, QImage::Format_RGB32);
        logo.fill(Qt::darkBlue);
        for (int i = 0; i < kChannels; ++i) {
            md.getView(i)->init(i, logo);
            md.getView(i)->setImage(QImage());
            md.m_lastFrameTime[i] = 0;
            md.cur_width[i] = 0;
            md.cur_height[i] = 0;
        }
        md.resize(900, 700);
        md.show();
    }
    void TearDown() override {
        md.stopRenderThread();
    }
    // A channel with a w x h picture of one colour.
    void fill(int ch, int w, int h, QColor c) {
        std::lock_guard<std::mutex> g(md.m_pictureLock[ch]);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* q = md.outAVpict[ch].data[0] + size_t(y) * kPictureStride + x * 3;
                q[0] = uint8_t(c.red()), q[1] = uint8_t(c.green()), q[2] = uint8_t(c.blue());
            }
        md.cur_width[ch] = w;
        md.cur_height[ch] = h;
        md.m_pictureSeq[ch].fetch_add(1);  // as every writer of a picture does
    }
    bool logged(const std::string& line) { return m_log.hasLine(line); }
    static int count(const QImage& img, bool (*pred)(QRgb)) {
        int n = 0;
        for (int y = 0; y < std::min(img.height(), 80); ++y)
            for (int x = 0; x < std::min(img.width(), 200); ++x) n += pred(img.pixel(x, y));
        return n;
    }

    Main_Dialog md;
    QImage logo;
    testsupport::LogCapture m_log;
};

TEST_F(Render, SelectedChannelYellowOthersWhiteOverThePicture) {
    const QColor bg(20, 30, 160);
    fill(2, 704, 480, bg);
    md.getView(2)->setGeometry(0, 0, 352, 240);  // S = 28 picture pixels, 14 on the tile
    QApplication::processEvents();
    ASSERT_EQ(md.getView(2)->frameWidth(), 352);
    md.m_selCh = 2;
    md.render(2);
    QImage img = md.getView(2)->image();
    ASSERT_EQ(img.size(), QSize(352, 240));  // the tile's size: painted 1:1
    EXPECT_GT(count(img, isYellow), 10);
    EXPECT_EQ(count(img, isWhite), 0);
    // The label keeps to the top-left corner; below it the picture is as it is.
    const QRect ink = inkBox(img, bg.rgb());
    ASSERT_FALSE(ink.isNull());
    EXPECT_LE(ink.left(), 4);
    EXPECT_LE(ink.bottom(), 20);
    for (int y = 30; y < 240; y += 19)
        for (int x = 0; x < 352; x += 23) ASSERT_EQ(img.pixel(x, y), bg.rgb()) << x << "," << y;

    md.m_selCh = 0;  // the colours turn over at the next render
    md.render(2);
    img = md.getView(2)->image();
    EXPECT_GT(count(img, isWhite), 10);
    EXPECT_EQ(count(img, isYellow), 0);
}

// Nothing changed since the last render: the tile gets the image it already
// shows and asks for no repaint; a new picture, the selection or the tile's
// size make a new one.
TEST_F(Render, AnUnchangedChannelHandsTheSameImageAndCostsNoRepaint) {
    VideoCIView* tile = md.getView(6);
    tile->setGeometry(0, 0, 300, 200);
    fill(6, 352, 240, Qt::red);
    QApplication::processEvents();
    md.render(6);
    QApplication::processEvents();  // the repaint it asked for
    const qint64 first = tile->image().cacheKey();
    RepaintCounter repaints;
    tile->installEventFilter(&repaints);
    for (int i = 0; i < 5; ++i) md.render(6);
    QApplication::processEvents();
    EXPECT_EQ(tile->image().cacheKey(), first);
    EXPECT_EQ(repaints.calls.load(), 0);

    struct Step { const char* what; std::function<void()> change; } steps[] = {
        {"new picture", [&] { fill(6, 352, 240, Qt::green); }},
        {"selection", [&] { md.m_selCh = 6; }},
        {"tile size", [&] { tile->setGeometry(0, 0, 320, 200); QApplication::processEvents(); }},
    };
    qint64 last = first;
    for (auto& st : steps) {
        SCOPED_TRACE(st.what);
        st.change();
        repaints.calls = 0;
        md.render(6);
        QApplication::processEvents();
        EXPECT_NE(tile->image().cacheKey(), last);
        EXPECT_EQ(repaints.calls.load(), 1);
        last = tile->image().cacheKey();
    }
    EXPECT_EQ(tile->image().size(), QSize(320, 200));
    EXPECT_EQ(tile->image().pixel(160, 150), qRgb(0, 255, 0));
    tile->removeEventFilter(&repaints);
}

TEST_F(Render, SizesThatCannotBeReadLeaveTheTileAlone) {
    fill(5, 352, 240, Qt::red);
    struct Case { int w, h; } cases[] = {{0, 0}, {352, 0}, {-352, 240}, {1921, 1080}, {1920, 1200}};
    for (auto c : cases) {
        md.cur_width[5] = c.w;
        md.cur_height[5] = c.h;
        md.render(5);
        EXPECT_TRUE(md.getView(5)->image().isNull()) << c.w << "x" << c.h;
    }
    md.render(16);  // no tile, no crash
    md.render(-1);
}

TEST_F(Render, ThreadDrawsStampedChannelsUpToSixteenAndEndsWithTheLogoEverywhere) {
    md.m_loginParam[0].max_channel = 40;
    for (int ch : {1, 3, 15}) fill(ch, 352, 240, Qt::green);
    md.m_lastFrameTime[1] = 1;
    md.m_lastFrameTime[15] = 1;  // channel 3 has a size but no stamp: never drawn
    md.startRenderThread();
    ASSERT_TRUE(waitUntil([&] { return !md.getView(1)->image().isNull() && !md.getView(15)->image().isNull(); }));
    EXPECT_TRUE(md.getView(3)->image().isNull());
    EXPECT_TRUE(logged("begin - renderTProc()"));
    md.stopRenderThread();
    EXPECT_FALSE(md.renderThread.isSet());
    for (int i = 0; i < kChannels; ++i) EXPECT_EQ(md.getView(i)->image(), logo) << i;
    EXPECT_TRUE(logged("renderThread Cancelled"));
    EXPECT_TRUE(logged("end render thread !!"));
}

// The render thread sleeps until a tile has something new to show; with no
// new picture, a new selection and a new tile size still reach the tile.
TEST_F(Render, ARunningThreadFollowsTheSelectionAndTheTileSizeWithoutANewPicture) {
    md.m_loginParam[0].max_channel = 4;
    VideoCIView* tile = md.getView(2);
    tile->setGeometry(0, 0, 300, 200);
    QApplication::processEvents();
    fill(2, 352, 240, Qt::blue);
    md.m_lastFrameTime[2] = 1;
    md.setSelectChannel(0);
    md.startRenderThread();
    ASSERT_TRUE(waitUntil([&] { return tile->image().size() == QSize(300, 200); }));
    ASSERT_GT(count(tile->image(), isWhite), 10);

    md.setSelectChannel(2);
    EXPECT_TRUE(waitUntil([&] { return count(tile->image(), isYellow) > 10 && count(tile->image(), isWhite) == 0; }));
    tile->setGeometry(0, 0, 240, 160);
    QResizeEvent ev(QSize(240, 160), QSize(300, 200));  // a hidden tile learns its size only from this event
    QApplication::sendEvent(tile, &ev);
    EXPECT_TRUE(waitUntil([&] { return tile->image().size() == QSize(240, 160); }));
    EXPECT_EQ(tile->image().pixel(120, 120), qRgb(0, 0, 255));
}

TEST_F(Render, SessionErrorEndsTheThreadByItselfWithTheLogo) {
    md.m_loginParam[0].max_channel = 4;
    md.startRenderThread();
    ASSERT_TRUE(waitUntil([&] { return logged("begin - renderTProc()"); }));
    md.m_last_errno = -2;
    ASSERT_TRUE(waitUntil([&] { return !md.renderThread.isRunning(); }));
    for (int i = 0; i < kChannels; ++i) EXPECT_EQ(md.getView(i)->image(), logo) << i;
}

}  // namespace
