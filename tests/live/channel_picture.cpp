/*
 * Converts decoded channel pictures into the top-left of an RGB24 plane and turns such a plane
 * into a labelled bitmap. convertPicture checks the size and plane, gets a converter from
 * ConverterCache by picture size index, then writes through sws_scale, holding the optional lock
 * only for that write. labelledBitmap copies the plane's w x h corner into ARGB32 and then draws
 * "CH-n" on the copy. ConverterCache owns its contexts and frees them in clear and in its
 * destructor.
 */
#include "channel_picture.h"

#include <QFont>
#include <QPainter>

namespace channelpicture {

using namespace picturesizes;

QImage pictureBitmap(const uint8_t* plane, int stride, int w, int h) {
    if (!plane || !drawableSize(w, h) || stride < w * 3) return {};
    // convertToFormat makes the copy, so the returned bitmap no longer reads the caller's plane.
    const QImage picture(plane, w, h, stride, QImage::Format_RGB888);  // wraps, no copy
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void drawLabel(QImage& bitmap, int ch, bool selected, int tileWidth) {
    if (bitmap.isNull()) return;
    const int h = bitmap.height();
    const int s = labelSize(bitmap.width(), tileWidth);
    QFont font(QStringLiteral("Arial"), s, QFont::Bold);
    font.setPixelSize(s);  // the size counts bitmap pixels, not points
    QPainter p(&bitmap);
    p.setFont(font);
    p.setPen(selected ? QColor(255, 255, 0) : QColor(255, 255, 255));
    const int row = bitmapYToImageRow(h, labelBaselineBitmapY(h, s));
    p.drawText(QPoint(kLabelX, row), QStringLiteral("CH-%1").arg(ch + 1));
}

QImage labelledBitmap(const uint8_t* plane, int stride, int w, int h, int ch, bool selected, int tileWidth) {
    QImage bitmap = pictureBitmap(plane, stride, w, h);
    drawLabel(bitmap, ch, selected, tileWidth);
    return bitmap;
}

ConverterCache::~ConverterCache() { clear(); }

void ConverterCache::clear() {
    for (auto& s : m_slots) {
        sws_freeContext(s);
        s = nullptr;
    }
}

int ConverterCache::slotsInUse() const {
    int n = 0;
    for (auto* s : m_slots) n += s != nullptr;
    return n;
}

SwsContext* ConverterCache::get(int w, int h, AVPixelFormat src) {
    const int i = pictureSizeIndex(w, h);
    if (i < 0 || src == AV_PIX_FMT_NONE) return nullptr;
    // For example, a 352x240 YUV420P slot asked for YUVJ420P at the same size is freed and made
    // again for the new format.
    if (m_slots[i] && m_formats[i] != src) {
        sws_freeContext(m_slots[i]);
        m_slots[i] = nullptr;
    }
    if (!m_slots[i]) {
        // Input and output sizes are the same, so only the pixel format changes. If creation
        // fails, the slot stays null and the next call tries again.
        m_slots[i] = sws_getContext(w, h, src, w, h, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        m_formats[i] = src;
    }
    return m_slots[i];
}

bool convertPicture(const AVFrame& frame, ConverterCache& cache, uint8_t* dst, int dstStride, int dstRows,
                    std::mutex* lock) {
    const int w = frame.width, h = frame.height;
    // Checked before the cache lookup, so refused sizes never make a converter. Each RGB24 row
    // needs w * 3 bytes within the stride.
    if (!dst || pictureSizeIndex(w, h) < 0 || w * 3 > dstStride || h > dstRows) return false;
    SwsContext* sws = cache.get(w, h, AVPixelFormat(frame.format));
    if (!sws) return false;
    uint8_t* const planes[4] = {dst, nullptr, nullptr, nullptr};
    const int strides[4] = {dstStride, 0, 0, 0};
    std::unique_lock<std::mutex> g;
    if (lock) g = std::unique_lock<std::mutex>(*lock);
    return sws_scale(sws, frame.data, frame.linesize, 0, h, planes, strides) > 0;
}

}  // namespace channelpicture
