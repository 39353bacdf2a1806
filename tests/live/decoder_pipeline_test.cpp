// The decoder's pieces without threads: the converter slots and real H.264
// decoding into a channel picture.
#include "channel_picture.h"
#include "decoder_test_frames.h"
#include "live/Main_Dialog.h"
#include "live/picture_pipeline.h"
#include "live/tile_image.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

TEST(DecoderConverterCache, OneSlotPerSizeMadeOnceAndKept) {
    channelpicture::ConverterCache cache;
    SwsContext* a = cache.get(352, 240, AV_PIX_FMT_YUV420P);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cache.get(352, 240, AV_PIX_FMT_YUV420P), a);
    SwsContext* b = cache.get(1280, 720, AV_PIX_FMT_YUV420P);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(cache.get(352, 240, AV_PIX_FMT_YUV420P), a);  // the first stays in its slot
    EXPECT_EQ(cache.slotsInUse(), 2);
    EXPECT_EQ(cache.get(800, 600, AV_PIX_FMT_YUV420P), nullptr);
    EXPECT_EQ(cache.get(352, 240, AV_PIX_FMT_NONE), nullptr);
    EXPECT_EQ(cache.slotsInUse(), 2);
    cache.clear();
    EXPECT_EQ(cache.slotsInUse(), 0);
}

// One plain-coloured picture of a format.
struct Frame {
    AVFrame* f = av_frame_alloc();
    Frame(int w, int h, AVPixelFormat fmt, uint8_t y, uint8_t u, uint8_t v) {
        f->width = w;
        f->height = h;
        f->format = fmt;
        if (av_frame_get_buffer(f, 32) < 0) return;
        const uint8_t fill[3] = {y, u, v};
        for (int p = 0; p < 3; ++p)
            for (int row = 0; row < (p ? h / 2 : h); ++row) std::memset(f->data[p] + row * f->linesize[p], fill[p], size_t(p ? w / 2 : w));
    }
    ~Frame() { av_frame_free(&f); }
};

// A stream's pictures reuse one converter; a new size, format or tile makes
// the next. Full-range pictures (what many cameras send) too: the library's
// own cached-context call made a converter for every one of them.
TEST(TileScaler, OneConverterPerStreamAndTileNotPerPicture) {
    live::TileScaler scaler;
    for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
        SCOPED_TRACE(av_get_pix_fmt_name(fmt));
        const int before = scaler.convertersMade();
        Frame red(352, 240, fmt, 81, 90, 240);  // about (255, 0, 0)
        for (int i = 0; i < 5; ++i) {
            const QImage* img = scaler.scale(*red.f, QSize(193, 167));
            ASSERT_NE(img, nullptr);
            ASSERT_EQ(img->size(), QSize(193, 167));
            const QRgb p = img->pixel(96, 83);
            EXPECT_GT(qRed(p), 200);
            EXPECT_LT(qGreen(p), 60);
            EXPECT_EQ(qAlpha(p), 255);
        }
        EXPECT_EQ(scaler.convertersMade(), before + 1);
        EXPECT_EQ(scaler.scale(*red.f, QSize(300, 200))->size(), QSize(300, 200));
        EXPECT_EQ(scaler.scale(*red.f, QSize())->size(), QSize(352, 240));  // no tile size: the picture's own
        EXPECT_EQ(scaler.convertersMade(), before + 3);
    }
    Frame odd(2000, 240, AV_PIX_FMT_YUV420P, 16, 128, 128);  // wider than any table size
    EXPECT_EQ(scaler.scale(*odd.f, QSize(193, 167)), nullptr);
}

// The image a tile shows is never written again while the tile holds it;
// once nothing else holds them, the same few images are written again.
TEST(TileScaler, WritesOnlyIntoAnImageNobodyElseHolds) {
    live::TileScaler scaler;
    Frame red(352, 240, AV_PIX_FMT_YUV420P, 81, 90, 240), blue(352, 240, AV_PIX_FMT_YUV420P, 41, 240, 110);
    const QSize tile(64, 48);
    QImage shown = *scaler.scale(*red.f, tile);  // as the tile keeps it
    QImage painting = *scaler.scale(*red.f, tile);  // as a paint in progress holds it
    const QImage* next = scaler.scale(*blue.f, tile);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next->constBits(), shown.constBits());
    EXPECT_NE(next->constBits(), painting.constBits());
    EXPECT_GT(qBlue(next->pixel(32, 24)), 200);
    EXPECT_GT(qRed(shown.pixel(32, 24)), 200);  // what the tile shows stays as it was
    EXPECT_GT(qRed(painting.pixel(32, 24)), 200);

    shown = QImage();
    painting = QImage();
    std::set<const uchar*> written;
    for (int i = 0; i < 12; ++i) written.insert(scaler.scale(*(i % 2 ? red.f : blue.f), tile)->constBits());
    EXPECT_LE(written.size(), 3u);
}

// A channel picture as the view allocates it.
struct Picture {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kPictureStride) * kPictureHeight, 128);
    uint8_t* data() { return bytes.data(); }
};

struct Decoded {
    int pictures = 0, converted = 0, lastW = 0, lastH = 0;
};

Decoded decodeAll(const std::vector<std::vector<uint8_t>>& frames, Picture& pic, channelpicture::ConverterCache& cache) {
    live::H264Decoder dec;
    platform::RecursiveMutex lock;
    EXPECT_EQ(dec.open(&lock), live::H264Decoder::OpenResult::Ok);
    Decoded d;
    std::vector<uint8_t> in(kFrameInputSize + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    for (const auto& f : frames) {
        std::memcpy(in.data(), f.data(), f.size());
        std::memset(in.data() + f.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
        dec.decode(in.data(), int(f.size()), [&](const AVFrame& fr) {
            ++d.pictures;
            d.lastW = fr.width;
            d.lastH = fr.height;
            d.converted += channelpicture::convertPicture(fr, cache, pic.data(), kPictureStride, kPictureHeight);
        });
    }
    dec.close(&lock);
    return d;
}

// Low delay and no B-frames: every frame gives its picture at once, and the
// converted picture is the encoded one up to codec loss, in the top-left.
TEST(DecoderPipeline, DecodesEveryFrameIntoTheTopLeftOfTheChannelPicture) {
    const int w = 704, h = 480, n = 12;
    const auto frames = testframes::encode(0, w, h, n, 5);
    ASSERT_EQ(int(frames.size()), n);
    Picture pic;
    channelpicture::ConverterCache cache;
    const Decoded d = decodeAll(frames, pic, cache);
    EXPECT_EQ(d.pictures, n);
    EXPECT_EQ(d.converted, n);
    EXPECT_EQ(d.lastW, w);
    EXPECT_EQ(d.lastH, h);
    EXPECT_EQ(cache.slotsInUse(), 1);
    EXPECT_LT(testframes::meanAbsDiff(pic.data(), kPictureStride, testframes::rgb(0, n - 1, w, h), w, h), 2.5);
    // Outside the top-left w x h the picture keeps its older content.
    EXPECT_EQ(pic.bytes[size_t(10) * kPictureStride + w * 3], 128);
    EXPECT_EQ(pic.bytes[size_t(h) * kPictureStride + 30], 128);
}

TEST(DecoderPipeline, ASizeOutsideTheTableIsDecodedButNeverConverted) {
    const auto frames = testframes::encode(1, 800, 600, 3);
    ASSERT_EQ(frames.size(), 3u);
    Picture pic;
    channelpicture::ConverterCache cache;
    const Decoded d = decodeAll(frames, pic, cache);
    EXPECT_EQ(d.pictures, 3);
    EXPECT_EQ(d.lastW, 800);
    EXPECT_EQ(d.converted, 0);
    EXPECT_EQ(cache.slotsInUse(), 0);
    for (size_t i = 0; i < pic.bytes.size(); i += 4099) ASSERT_EQ(pic.bytes[i], 128) << i;
}

TEST(DecoderPipeline, ConversionRefusesAPlaneTooSmallForThePicture) {
    const auto frames = testframes::encode(2, 1920, 1080, 1);
    ASSERT_EQ(frames.size(), 1u);
    live::H264Decoder dec;
    ASSERT_EQ(dec.open(nullptr), live::H264Decoder::OpenResult::Ok);
    std::vector<uint8_t> in(frames[0]);
    in.resize(in.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    channelpicture::ConverterCache cache;
    std::vector<uint8_t> small(size_t(1280 * 3) * 720, 7);
    int pictures = 0;
    dec.decode(in.data(), int(frames[0].size()), [&](const AVFrame& f) {
        ++pictures;
        EXPECT_FALSE(channelpicture::convertPicture(f, cache, small.data(), 1280 * 3, 720));
        EXPECT_FALSE(channelpicture::convertPicture(f, cache, nullptr, kPictureStride, kPictureHeight));
    });
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(small[small.size() - 1], 7);
}

TEST(DecoderPipeline, GarbageInputGivesNoPictureAndNoCrash) {
    live::H264Decoder dec;
    ASSERT_EQ(dec.open(nullptr), live::H264Decoder::OpenResult::Ok);
    std::vector<uint8_t> junk(5000 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    for (size_t i = 0; i < 5000; ++i) junk[i] = uint8_t(i * 37 + 11);
    junk[0] = 0, junk[1] = 0, junk[2] = 0, junk[3] = 1, junk[4] = 0x65;
    int pictures = 0;
    for (int k = 0; k < 3; ++k) pictures += dec.decode(junk.data(), 5000, [](const AVFrame&) {});
    EXPECT_EQ(pictures, 0);
    EXPECT_EQ(dec.decode(nullptr, 10, [](const AVFrame&) {}), 0);
}

}  // namespace
