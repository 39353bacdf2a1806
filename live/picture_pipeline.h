#pragma once
// Small pieces of the picture path shared by the live decoders, the render
// thread and the search window: the supported picture sizes, one converter per
// size, staleness, and the channel label's size and place.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QImage>

#include <cstdint>
#include <mutex>

namespace live {

struct PictureSize {
    int w, h;
};

// The twenty sizes a recorder sends, in lookup order. Anything else is not
// converted; all fit the 1920 x 1080 channel picture.
constexpr int kPictureSizeCount = 20;
constexpr PictureSize kPictureSizes[kPictureSizeCount] = {
    {176, 120},  {320, 176},  {352, 240},  {352, 288},   {640, 352},   {640, 360},  {640, 480},
    {704, 240},  {704, 288},  {704, 480},  {704, 576},   {720, 576},   {720, 480},  {960, 480},
    {960, 576},  {1280, 704}, {1280, 720}, {1280, 1024}, {1920, 540},  {1920, 1080}};

// Slot of (w, h) in the table, or -1.
int pictureSizeIndex(int w, int h);

// A size that may be read out of a channel picture (1920 x 1080, stride 5760).
bool drawableSize(int w, int h);

// A channel that had pictures goes back to the logo once its stamp is 31 s old.
constexpr int kStaleSeconds = 31;
bool isStale(int32_t stamp, int64_t nowSeconds);

// Label size in bitmap pixels: 14, or 14 x (picture width / tile width) when
// the picture is wider than its tile, so the label stays about 14 points on
// screen. A tile without width gets 14; the size never exceeds 1080.
int labelSize(int pictureWidth, int tileWidth);

// The label's baseline: 4 pixels from the left, S + 4 below the top. The
// bitmap's own coordinates grow upwards from the bottom-left corner; this is
// the one place where they turn into top-down image rows.
constexpr int kLabelX = 4;
inline int labelBaselineBitmapY(int h, int s) { return h - s - 4; }
inline int bitmapYToImageRow(int h, int bitmapY) { return h - bitmapY; }

// The labelled bitmap of one channel picture: a copy of the top-left w x h
// pixels of the RGB24 plane (stride bytes per row) in ARGB32 premultiplied,
// "CH-<ch+1>" drawn on it in bold Arial, yellow when selected, else white.
// Returns a null image when the size is not drawable or there is no plane.
QImage labelledBitmap(const uint8_t* plane, int stride, int w, int h, int ch, bool selected, int tileWidth);
// Its two steps: the copy (the only step that reads the plane) and the label.
QImage pictureBitmap(const uint8_t* plane, int stride, int w, int h);
void drawLabel(QImage& bitmap, int ch, bool selected, int tileWidth);

// One converter per table size, made on first use and kept. A slot remembers
// the source format it was made for and is remade when that changes (a
// converter for the wrong format would read the planes wrongly).
class ConverterCache {
public:
    ConverterCache() = default;
    ~ConverterCache();
    ConverterCache(const ConverterCache&) = delete;
    ConverterCache& operator=(const ConverterCache&) = delete;

    // The converter from (w, h, src) to RGB24 of the same size, or null when
    // the size is not in the table or the converter cannot be made.
    SwsContext* get(int w, int h, AVPixelFormat src);
    int slotsInUse() const;
    void clear();

private:
    SwsContext* m_slots[kPictureSizeCount] = {};
    AVPixelFormat m_formats[kPictureSizeCount] = {};
};

// Converts a decoded picture into the top-left of an RGB24 plane of
// dstStride bytes per row and dstRows rows. Returns false (nothing written)
// when its size is not in the table, does not fit the plane or has no
// converter. The lock, when given, is held during the write.
bool convertPicture(const AVFrame& frame, ConverterCache& cache, uint8_t* dst, int dstStride, int dstRows,
                    std::mutex* lock = nullptr);

// The H.264 decoder of one channel: low delay, one thread, opened and closed
// under the caller's lock so that the decoders of one view never open or
// close at the same time.
// The largest picture the decoders take: 1920 x 1080, the largest size of the table.
constexpr int64_t kMaxDecodedPixels = int64_t(1920) * 1080;

class H264Decoder {
public:
    enum class OpenResult { Ok, NoDecoder, NoContext, OpenFailed, NoMemory };

    H264Decoder() = default;
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    OpenResult open(std::recursive_mutex* lock);
    void close(std::recursive_mutex* lock);
    bool isOpen() const { return m_ctx != nullptr; }

    // Decodes one Annex-B frame; data must be followed by
    // AV_INPUT_BUFFER_PADDING_SIZE zero bytes. Calls onPicture(const AVFrame&)
    // for every picture that comes out; returns how many did.
    template <class F>
    int decode(const uint8_t* data, int size, F&& onPicture) {
        if (!m_ctx || !data || size <= 0) return 0;
        m_pkt->data = const_cast<uint8_t*>(data);
        m_pkt->size = size;
        const int sent = avcodec_send_packet(m_ctx, m_pkt);
        m_pkt->data = nullptr;
        m_pkt->size = 0;
        if (sent < 0 && sent != AVERROR(EAGAIN)) return 0;
        int n = 0;
        while (avcodec_receive_frame(m_ctx, m_frame) == 0) {
            ++n;
            onPicture(static_cast<const AVFrame&>(*m_frame));
            av_frame_unref(m_frame);
        }
        return n;
    }

private:
    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_pkt = nullptr;
};

}  // namespace live
