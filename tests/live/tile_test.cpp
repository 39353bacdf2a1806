// The video tile: stretch over the whole tile, the first paint's logo,
// coalesced repaints, and images arriving from another thread.
#include "live/VideoCIView.h"
#include "support/queued_calls.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Fills the whole image with one colour in premultiplied ARGB, so every pixel of a test picture or
// logo is known in advance.
QImage solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

// Four quadrants: red, green / blue, white.
QImage quadrants(int w, int h) {
    QImage img = solid(w, h, Qt::white);
    QPainter p(&img);
    // The right and bottom halves take w - w/2 and h - h/2, so an odd size still leaves no column
    // or row unpainted; for 352x240 each quadrant is 176x120.
    p.fillRect(0, 0, w / 2, h / 2, Qt::red);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    p.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    return img;
}

// Forces the alpha byte to opaque, so a grabbed pixel compares equal to a qRgb value, whose alpha
// is always 0xFF.
QRgb at(const QImage& img, int x, int y) { return img.pixel(x, y) | 0xFF000000u; }

class Tile : public ::testing::Test {
protected:
    void SetUp() override {
        logo = solid(8, 8, QColor(10, 20, 200));
        // The odd 193x143 size does not divide evenly, so the stretch has to reach the last column
        // and row on its own.
        tile.resize(193, 143);
        tile.init(3, logo);
    }
    QImage grab() { return tile.grab().toImage(); }

    VideoCIView tile;
    QImage logo;
};

TEST_F(Tile, APictureIsStretchedOverTheWholeTile) {
    // The first paint draws the logo, so it is used up here and the next grab shows the picture.
    grab();  // the first paint shows the logo
    tile.setImage(quadrants(352, 240));
    const QImage g = grab();
    ASSERT_EQ(g.size(), QSize(193, 143));
    // Corners and points just either side of the centre (96.5, 71.5): a 352x240 picture stretched
    // to 193x143 puts each quadrant on exactly one quarter of the tile.
    struct Probe { int x, y; QRgb c; } probes[] = {
        {0, 0, qRgb(255, 0, 0)},     {90, 65, qRgb(255, 0, 0)},   {192, 0, qRgb(0, 255, 0)}, {103, 65, qRgb(0, 255, 0)},
        {0, 142, qRgb(0, 0, 255)},   {90, 77, qRgb(0, 0, 255)},   {192, 142, qRgb(255, 255, 255)},
        {103, 77, qRgb(255, 255, 255)}};
    for (auto p : probes) EXPECT_EQ(at(g, p.x, p.y), p.c) << p.x << "," << p.y;
}

TEST_F(Tile, FirstPaintShowsTheLogoThenEveryPaintTheCurrentImage) {
    tile.setImage(solid(352, 240, Qt::red));
    // The 8x8 logo is stretched over the tile, so the centre pixel carries the logo's colour.
    EXPECT_EQ(at(grab(), 96, 71), logo.pixel(0, 0) | 0xFF000000u);  // even with a picture set before
    // After the first paint, image() holds the logo and not the picture set before it, so the
    // picture is set again below.
    EXPECT_EQ(tile.image(), logo);
    tile.setImage(solid(352, 240, Qt::red));
    EXPECT_EQ(at(grab(), 96, 71), qRgb(255, 0, 0));
    EXPECT_EQ(at(grab(), 96, 71), qRgb(255, 0, 0));  // a repaint draws the same picture again
    // Going back to the logo lasts: both following paints show it.
    tile.setLogo();
    EXPECT_EQ(at(grab(), 5, 5), logo.pixel(0, 0) | 0xFF000000u);
    EXPECT_EQ(at(grab(), 5, 5), logo.pixel(0, 0) | 0xFF000000u);
    EXPECT_EQ(tile.getChannel(), 3);
}

TEST_F(Tile, WithoutALogoTheLogoLeavesNoImage) {
    // Re-initialised with a null logo, so the logo has nothing to show.
    tile.init(3, QImage());
    tile.setImage(solid(10, 10, Qt::red));
    tile.setLogo();
    // The red picture is dropped rather than kept when there is no logo.
    EXPECT_TRUE(tile.image().isNull());
    grab();  // draws nothing, does not crash
}

using testsupport::QueuedCallCounter;

TEST_F(Tile, ImagesFromAnotherThreadQueueAtMostOneRepaint) {
    QueuedCallCounter counter;
    tile.installEventFilter(&counter);
    // Delivers whatever set-up left queued before counting starts.
    QApplication::processEvents();
    std::thread t([&] {
        for (int i = 0; i < 500; ++i) tile.setImage(solid(4, 4, i % 2 ? Qt::red : Qt::green));
    });
    t.join();
    QApplication::processEvents();
    // Five hundred images set from another thread result in one queued call, not one per image.
    EXPECT_EQ(counter.calls.load(), 1);
    tile.render();
    // A second render before the queue runs adds nothing, so two calls leave the count at 2.
    tile.render();
    QApplication::processEvents();
    EXPECT_EQ(counter.calls.load(), 2);
    tile.removeEventFilter(&counter);
}

// A paint while another thread replaces the image draws one whole image.
TEST_F(Tile, PaintsDuringReplacementShowOneWholeImage) {
    grab();
    std::atomic<bool> stop{false};
    const QImage a = solid(352, 240, Qt::red), b = solid(352, 240, Qt::blue);
    tile.setImage(a);
    std::thread t([&] {
        // Swaps a and b as fast as it can until stop is set, so grabs race with replacement.
        for (int i = 0; !stop; ++i) tile.setImage(i % 2 ? a : b);
    });
    int whole = 0;
    for (int k = 0; k < 30; ++k) {
        const QImage g = grab();
        const QRgb first = at(g, 0, 0);
        // A paint counts as whole only if one corner is red or blue and the centre and the
        // opposite corner match it; a half-replaced image would fail one of these.
        whole += (first == qRgb(255, 0, 0) || first == qRgb(0, 0, 255)) && at(g, 192, 142) == first &&
                 at(g, 96, 71) == first;
    }
    // Set before the check, so the thread ends whatever the result; it has to be joined before the
    // locals it captures go away.
    stop = true;
    EXPECT_EQ(whole, 30);
    t.join();
    // Runs calls the thread queued while the tile still exists.
    QApplication::processEvents();
}

}  // namespace
