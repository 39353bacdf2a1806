// Live video on screen: a session with the recorder simulator fills every
// channel's tile with that channel's labelled picture; the end of the
// session puts the logo back on all tiles.
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "platform/PipelineProbe.h"
#include "support/recorder_session.h"

#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

namespace {

using viewtest::waitUntil;

// What the live picture path did per channel, counted from the pipeline's
// observation points: the last frame queued (by its RTP timestamp), the
// frames queued, taken off the queue, dropped there waiting for a key frame,
// and converted into pictures.
class PathCount : public platform::PipelineProbe {
public:
    void frameGathered(int ch, uint32_t ts) override {
        if (ok(ch)) m_c[ch].gatheredTs.store(ts);
    }
    void frameQueued(int ch) override {
        if (!ok(ch)) return;
        m_c[ch].queuedTs.store(m_c[ch].gatheredTs.load());
        m_c[ch].queued.fetch_add(1);
    }
    void frameTaken(int ch) override {
        if (ok(ch)) m_c[ch].taken.fetch_add(1);
    }
    void keyWaitDrop(int ch) override {
        if (ok(ch)) m_c[ch].dropped.fetch_add(1);
    }
    void pictureConverted(int ch) override {
        if (ok(ch)) m_c[ch].converted.fetch_add(1);
    }
    // The frame with RTP timestamp lastTs was the last queued, and every
    // frame queued has been taken and decoded or dropped.
    bool consumed(int ch, int64_t lastTs) const {
        const Counts& c = m_c[ch];
        const int64_t taken = c.taken.load();
        return lastTs >= 0 && c.queuedTs.load() == uint32_t(lastTs) && c.queued.load() == taken &&
               c.converted.load() + c.dropped.load() == taken;
    }

private:
    static bool ok(int ch) { return ch >= 0 && ch < kChannels; }
    struct Counts {
        std::atomic<uint32_t> gatheredTs{0}, queuedTs{0};
        std::atomic<int64_t> queued{0}, taken{0}, dropped{0}, converted{0};
    };
    Counts m_c[kChannels];
};

// The frames the recorder wrote to its sockets: how many per channel, and the
// RTP timestamp of the last.
class WrittenFrames {
public:
    void note(int ch, uint32_t ts) {
        if (ch < 0 || ch >= kChannels) return;
        std::lock_guard<std::mutex> g(m_mu);
        ++m_count[ch];
        m_last[ch] = ts;
    }
    bool all(int ch, uint64_t sent) const {
        std::lock_guard<std::mutex> g(m_mu);
        return m_count[ch] == sent;
    }
    int64_t last(int ch) const {
        std::lock_guard<std::mutex> g(m_mu);
        return m_count[ch] ? int64_t(m_last[ch]) : -1;
    }

private:
    mutable std::mutex m_mu;
    uint64_t m_count[kChannels] = {};
    uint32_t m_last[kChannels] = {};
};

class RenderLive : public sessiontest::RecorderSession {
protected:
    void SetUp() override { platform::setProbe(&m_path); }
    void TearDown() override {
        RecorderSession::TearDown();
        platform::setProbe(nullptr);  // every thread that calls it has ended
    }
    PathCount m_path;
};

// What a tile of the given size shows of a channel picture: the whole
// picture stretched smoothly over it.
QImage shownPicture(int ch, int frame, const sim::Config& c, QSize tile) {
    const std::vector<uint8_t> rgb = sim::patternFrameRGB(ch, frame, c.width, c.height);
    const QImage src(rgb.data(), c.width, c.height, c.width * 3, QImage::Format_RGB888);
    QImage out(tile, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(0, 0), tile), src);
    return out;
}

// Mean absolute difference between the rows [y0, h) of two images of one size.
double diffBelow(const QImage& img, const QImage& ref, int y0) {
    const int w = img.width(), h = img.height();
    uint64_t sum = 0;
    for (int y = y0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = img.pixel(x, y), q = ref.pixel(x, y);
            sum += uint64_t(std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)));
        }
    return double(sum) / (double(w) * (h - y0) * 3);
}

// The source frame of a channel that the image matches best, and how well.
std::pair<int, double> bestMatch(const QImage& img, int ch, const sim::Config& c) {
    std::pair<int, double> best{-1, std::numeric_limits<double>::max()};
    for (int i = 0; i < c.sourceFrames; ++i) {
        const double d = diffBelow(img, shownPicture(ch, i, c, img.size()), img.height() / 6);
        if (d < best.second) best = {i, d};
    }
    return best;
}

// The label's pixels (those far from the picture under it) in the top-left
// corner: how many are yellow and how many white.
std::pair<int, int> labelColours(const QImage& img, const QImage& ref) {
    int yellow = 0, white = 0;
    for (int y = 0; y < std::min(img.height(), 40); ++y)
        for (int x = 0; x < std::min(img.width(), 100); ++x) {
            const QRgb p = img.pixel(x, y), q = ref.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) < 150)
                continue;
            yellow += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 90;
            white += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
        }
    return {yellow, white};
}

QColor meanBelowHalf(const QImage& img) {
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = img.height() / 2; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x, ++n) {
            const QRgb p = img.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

double colourDistance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST_F(RenderLive, EveryTileShowsItsOwnChannelLabelledAndTheLogoAfterTheSession) {
    sim::Config cfg = viewtest::smallRecorder(4, true);
    cfg.width = 352;
    cfg.height = 240;
    startRecorder(cfg);
    ASSERT_FALSE(HasFatalFailure());

    dlg->show();
    clickConnect();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int ch = 0; ch < 4; ++ch)
                if (dlg->getView(ch)->image().size() != dlg->getView(ch)->paintSize()) return false;
            return true;
        }));

    for (int ch = 0; ch < 4; ++ch) {
        SCOPED_TRACE(ch);
        const QImage img = dlg->getView(ch)->image();
        const auto [frame, own] = bestMatch(img, ch, cfg);
        EXPECT_LT(own, 6.0);
        EXPECT_LT(own * 2, bestMatch(img, (ch + 1) % 4, cfg).second);  // not another channel's picture
        const auto [yellow, white] = labelColours(img, shownPicture(ch, frame, cfg, img.size()));
        if (ch == dlg->getSelectChannel()) {
            EXPECT_GT(yellow, 10);
            EXPECT_EQ(white, 0);
        } else {
            EXPECT_GT(white, 10);
            EXPECT_EQ(yellow, 0);
        }
        // The tile paints that image 1:1 (video moves on meanwhile: compare
        // the average colour of the lower half only).
        const QImage shown = dlg->getView(ch)->grab().toImage();
        ASSERT_EQ(shown.size(), dlg->getView(ch)->size());
        EXPECT_LT(colourDistance(meanBelowHalf(shown), meanBelowHalf(img)), 20.0);
    }
    for (int ch = 4; ch < kChannels; ++ch) EXPECT_EQ(dlg->getView(ch)->image().size(), dlg->_logo.size()) << ch;

    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);  // Disconnect
    EXPECT_FALSE(dlg->tcpCommThread.isRunning());
    for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(dlg->getView(ch)->image(), dlg->_logo) << ch;
}

// Pictures announced too large are refused, and the tile shows the logo
// until a picture of a supported size comes: not the last picture again at
// the render thread's next look, its selection's new label colour, its new
// size or its idle redraw.
TEST_F(RenderLive, ARefusedPictureKeepsTheLogoUntilAPictureOfASupportedSizeComes) {
    startRecorder(viewtest::smallRecorder(2, true));
    ASSERT_FALSE(HasFatalFailure());
    dlg->show();
    VideoCIView* tile = dlg->getView(1);
    auto showsPicture = [&] {
        const QImage img = tile->image();
        return !img.isNull() && img.cacheKey() != dlg->_logo.cacheKey();
    };
    clickConnect();
    ASSERT_TRUE(waitUntil(showsPicture));

    rec->setFaults({.hugePictures = true});
    ASSERT_TRUE(waitUntil([&] { return log.find("thx_index:1, picture 8192x8") >= 0; }));
    ASSERT_TRUE(waitUntil([&] { return tile->image().cacheKey() == dlg->_logo.cacheKey(); }));
    bool pictureAgain = false;
    auto watch = [&](int ms) {
        waitUntil(
            [&] {
                pictureAgain |= showsPicture();
                return false;
            },
            ms);
    };
    dlg->setSelectChannel(1);
    watch(200);
    tile->resize(tile->size() + QSize(8, 6));
    watch(200);
    dlg->setSelectChannel(0);
    watch(1500);  // past the render lanes' idle redraw
    EXPECT_FALSE(pictureAgain) << "the last picture came back over the logo";

    rec->setFaults({});
    EXPECT_TRUE(waitUntil(showsPicture));
    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);  // Disconnect
}

// A live view stays live: once the recorder stops sending, the tiles show
// the frames that were on their way and then stand still, instead of playing
// a backlog. 16 channels at 60 fps are more than a receive loop paced per
// frame can take (it fell seconds behind within a few seconds of streaming);
// small pictures keep decoding cheap even under sanitizers.
TEST_F(RenderLive, AfterTheRecorderStopsOnlyTheFramesOnTheirWayAreShown) {
    sim::Config cfg = viewtest::smallRecorder(16, true);
    cfg.fps = 60;
    cfg.gop = 60;
    cfg.sourceFrames = 60;
    // Shared with the recorder, which the fixture stops after this body.
    auto written = std::make_shared<WrittenFrames>();
    cfg.onFrameWritten = [written](int ch, uint32_t ts, int64_t) { written->note(ch, ts); };
    startRecorder(cfg);
    ASSERT_FALSE(HasFatalFailure());

    dlg->show();
    clickConnect();
    auto picture = [&](int ch) {
        const QImage img = dlg->getView(ch)->image();
        return !img.isNull() && img.cacheKey() != dlg->_logo.cacheKey();
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int ch = 0; ch < 16; ++ch)
                if (!picture(ch)) return false;
            return true;
        }));
    // 480 frames a channel streamed (8 s at 60 fps): a paced loop falls
    // behind meanwhile.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int ch = 0; ch < 16; ++ch)
                if (rec->framesSent(ch) < 480) return false;
            return true;
        },
        60000));

    rec->setFaults({.stall = true});  // nothing more is sent from here on
    uint32_t atStop[16];
    for (int ch = 0; ch < 16; ++ch) atStop[ch] = dlg->m_pictureSeq[ch].load();
    // Every frame the recorder sent has been written, queued, taken and decoded.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int ch = 0; ch < 16; ++ch)
                if (!written->all(ch, rec->framesSent(ch)) || !m_path.consumed(ch, written->last(ch))) return false;
            return true;
        },
        60000))
        << "the frames sent did not all reach the decoders";
    // ... and every tile shows its channel's last picture.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int ch = 0; ch < 16; ++ch) {
                platform::Guard<platform::Mutex> g(dlg->m_rendered[ch].lock);
                if (dlg->m_rendered[ch].seq != dlg->m_pictureSeq[ch].load()) return false;
            }
            return true;
        }));
    // What tells the two apart: the frames on their way when the recorder
    // stopped (measured: at most 22 over the 16 channels under
    // ThreadSanitizer with every core busy, 0 to 2 on a quiet machine)
    // against a backlog (a receive loop with a 1 ms pause per frame was 690
    // to 1250 frames behind after these 8 s; one seconds behind is
    // thousands).
    uint32_t after = 0;
    for (int ch = 0; ch < 16; ++ch) after += dlg->m_pictureSeq[ch].load() - atStop[ch];
    EXPECT_LT(after, 120u) << "pictures shown after the recorder stopped, over all channels";

    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);  // Disconnect
}

}  // namespace
