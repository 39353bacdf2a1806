/*
 * Turns one decoded picture into a labelled tile image at the tile's paint size. tileImage paints
 * an RGB888 plane into a new ARGB image, while TileScaler converts an AVFrame with swscale into
 * one of a ring of reused images. Both then call drawTileLabel, which stretches the channel's
 * cached LabelSprite by the tile-to-picture ratio. tileTarget sets the output size for both paths.
 */
#include "live/tile_image.h"

#include "live/picture_pipeline.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <iterator>

extern "C" {
#include <libavutil/mem.h>
}

namespace live {

const QImage& LabelSprite::get(int c, bool sel, int s) {
    // A hit returns the same image; it is redrawn only when the channel, the selection or the size
    // changes, and the text shows the channel plus one (channel 0 reads CH-1).
    if (!image.isNull() && c == ch && sel == selected && s == size) return image;
    ch = c;
    selected = sel;
    size = s;
    QFont font(QStringLiteral("Arial"), s, QFont::Bold);
    font.setPixelSize(s);  // the size counts picture pixels, not points
    const QString text = QStringLiteral("CH-%1").arg(c + 1);
    const QFontMetrics fm(font);
    const int baseline = s + 4;  // kLabelX from the left, S + 4 below the top
    image = QImage(picturesizes::kLabelX + fm.horizontalAdvance(text) + 4, baseline + fm.descent() + 4,
                   QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(sel ? QColor(255, 255, 0) : QColor(255, 255, 255));
    p.drawText(QPoint(picturesizes::kLabelX, baseline), text);
    return image;
}

QSize tileTarget(QSize target, int w, int h) {
    // An unknown or empty tile size falls back to the picture's own size; the cap then bounds each
    // side on its own.
    if (target.width() <= 0 || target.height() <= 0) target = QSize(w, h);
    // A tile larger than any screen would only cost memory.
    return target.boundedTo(QSize(7680, 4320));
}

void drawTileLabel(QImage& tile, int w, int h, int ch, bool selected, int tileWidth, LabelSprite& label) {
    if (tile.isNull() || !picturesizes::drawableSize(w, h)) return;
    const QImage& sprite = label.get(ch, selected, picturesizes::labelSize(w, tileWidth));
    // The sprite keeps its size relative to the picture: a 704 x 480 picture on a 352 x 240 tile
    // gives sx = sy = 0.5, so the label is drawn at half size.
    const double sx = double(tile.width()) / w, sy = double(tile.height()) / h;
    QPainter p(&tile);
    p.setRenderHint(QPainter::SmoothPixmapTransform, tile.size() != QSize(w, h));
    p.drawImage(QRectF(0, 0, sprite.width() * sx, sprite.height() * sy), sprite);
}

QImage tileImage(const uint8_t* plane, int stride, int w, int h, int ch, bool selected, int tileWidth, QSize target,
                 LabelSprite& label) {
    // RGB888 needs three bytes per pixel, so a shorter stride would read past each row.
    if (!plane || !picturesizes::drawableSize(w, h) || stride < w * 3) return {};
    target = tileTarget(target, w, h);
    const QImage picture(plane, w, h, stride, QImage::Format_RGB888);  // wraps, no copy
    QImage out(target, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return {};
    const bool scaled = target != QSize(w, h);
    {
        QPainter p(&out);
        // The new image is uninitialised; Source mode writes the picture's pixels over it without
        // blending, and the picture covers the whole target.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setRenderHint(QPainter::SmoothPixmapTransform, scaled);
        p.drawImage(QRect(QPoint(0, 0), target), picture);
    }
    drawTileLabel(out, w, h, ch, selected, tileWidth, label);
    return out;
}

TileScaler::~TileScaler() { release(); }

void TileScaler::release() {
    sws_freeContext(m_shrink);
    sws_freeContext(m_convert);
    av_frame_free(&m_small);
    m_shrink = m_convert = nullptr;
    m_ready = false;
}

bool TileScaler::prepare(const AVFrame& frame, QSize target) {
    const int w = frame.width, h = frame.height;
    // The contexts are rebuilt only when the source size, pixel format or target changes; m_made
    // counts each rebuild.
    if (m_ready && m_w == w && m_h == h && m_format == frame.format && m_target == target) return true;
    release();
    m_w = w;
    m_h = h;
    m_format = frame.format;
    m_target = target;
    ++m_made;
    // Qt's ARGB32 is a native-endian 0xAARRGGBB word, which is stored as B, G, R, A bytes on a
    // little-endian machine.
    constexpr AVPixelFormat kArgb32 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    const auto src = AVPixelFormat(frame.format);
    const int tw = target.width(), th = target.height();
    // Area averaging keeps a shrunk picture's detail without the shimmer of
    // a two-tap filter (enlarging, it is bilinear). Shrinking in YUV first
    // gives the same picture (within a level or two) for a fraction of the
    // cost of converting every source row.
    if (target != QSize(w, h) && sws_isSupportedOutput(src)) {
        m_small = av_frame_alloc();
        if (!m_small) return false;
        m_small->width = tw;
        m_small->height = th;
        m_small->format = src;
        if (av_frame_get_buffer(m_small, 64) < 0) return false;
        m_shrink = sws_getContext(w, h, src, tw, th, src, SWS_AREA, nullptr, nullptr, nullptr);
        m_convert = sws_getContext(tw, th, src, tw, th, kArgb32, SWS_AREA, nullptr, nullptr, nullptr);
    } else {
        m_convert = sws_getContext(w, h, src, tw, th, kArgb32, SWS_AREA, nullptr, nullptr, nullptr);
    }
    // With two stages both contexts must exist; with one, only the converter must exist.
    m_ready = m_convert && (m_shrink || !m_small);
    return m_ready;
}

QImage* TileScaler::freeImage(QSize target) {
    // An image is reused only if no other QImage still shares its pixels, so a picture still shown
    // on a tile is never overwritten.
    for (QImage& im : m_images)
        if (!im.isNull() && im.size() == target && im.isDetached()) return &im;
    // Rows aligned for the converter's vector code; alpha comes out 255,
    // so the pixels are premultiplied as they are.
    const int stride = (target.width() * 4 + 63) & ~63;
    auto* bits = static_cast<uint8_t*>(av_malloc(size_t(stride) * target.height()));
    if (!bits) return nullptr;
    QImage made(bits, target.width(), target.height(), stride, QImage::Format_ARGB32_Premultiplied,
                [](void* p) { av_free(p); }, bits);
    if (made.isNull()) {
        av_free(bits);
        return nullptr;
    }
    QImage* out = &m_images[m_nextSlot];
    // New images fill the slots in turn, overwriting the oldest one.
    m_nextSlot = (m_nextSlot + 1) % int(std::size(m_images));
    *out = std::move(made);  // an image still shown elsewhere lives on there
    return out;
}

QImage* TileScaler::scale(const AVFrame& frame, QSize target) {
    const int w = frame.width, h = frame.height;
    if (!picturesizes::drawableSize(w, h) || !frame.data[0]) return nullptr;
    target = tileTarget(target, w, h);
    if (!prepare(frame, target)) return nullptr;
    QImage* out = freeImage(target);
    if (!out) return nullptr;
    const uint8_t* const* planes = frame.data;
    const int* strides = frame.linesize;
    int rows = h;
    // After the shrink, the converter reads the small frame's planes, with the target's height as
    // its row count.
    if (m_shrink) {
        if (sws_scale(m_shrink, frame.data, frame.linesize, 0, h, m_small->data, m_small->linesize) <= 0) return nullptr;
        planes = m_small->data;
        strides = m_small->linesize;
        rows = target.height();
    }
    // ARGB is one packed plane, so only the first destination entry is used.
    uint8_t* const dst[4] = {out->bits(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {int(out->bytesPerLine()), 0, 0, 0};
    if (sws_scale(m_convert, planes, strides, 0, rows, dst, dstStrides) <= 0) return nullptr;
    return out;
}

}  // namespace live
