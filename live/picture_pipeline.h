#pragma once
// Small pieces of the picture path shared by the live decoders, the render
// thread and the search window: one converter per supported size, the decoder,
// and the labelled bitmap. The size table, staleness and the label's size and
// place are in protocol/picture_sizes.h.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "protocol/picture_sizes.h"

#include <QImage>

#include <cstdint>
#include <mutex>

namespace live {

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
