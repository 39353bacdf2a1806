#pragma once
// The channel picture as the view object once held it, for tests that check
// the tiles against it: the whole picture converted into a 1920 x 1080 RGB24
// plane (one converter per supported size), and that plane's labelled
// bitmap at full size.
extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "protocol/picture_sizes.h"

#include <QImage>

#include <cstdint>
#include <mutex>

namespace channelpicture {

using picturesizes::kPictureSizeCount;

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

}  // namespace channelpicture
