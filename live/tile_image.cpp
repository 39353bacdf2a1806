#include "live/tile_image.h"

#include "live/picture_pipeline.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace live {

const QImage& LabelSprite::get(int c, bool sel, int s) {
    if (!image.isNull() && c == ch && sel == selected && s == size) return image;
    ch = c;
    selected = sel;
    size = s;
    QFont font(QStringLiteral("Arial"), s, QFont::Bold);
    font.setPixelSize(s);  // the size counts picture pixels, not points
    const QString text = QStringLiteral("CH-%1").arg(c + 1);
    const QFontMetrics fm(font);
    const int baseline = s + 4;  // kLabelX from the left, S + 4 below the top
    image = QImage(kLabelX + fm.horizontalAdvance(text) + 4, baseline + fm.descent() + 4,
                   QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(sel ? QColor(255, 255, 0) : QColor(255, 255, 255));
    p.drawText(QPoint(kLabelX, baseline), text);
    return image;
}

QImage tileImage(const uint8_t* plane, int stride, int w, int h, int ch, bool selected, int tileWidth, QSize target,
                 LabelSprite& label) {
    if (!plane || !drawableSize(w, h) || stride < w * 3) return {};
    if (target.width() <= 0 || target.height() <= 0) target = QSize(w, h);
    // A tile larger than any screen would only cost memory.
    target = target.boundedTo(QSize(7680, 4320));
    const QImage picture(plane, w, h, stride, QImage::Format_RGB888);  // wraps, no copy
    QImage out(target, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return {};
    const bool scaled = target != QSize(w, h);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform, scaled);
    p.drawImage(QRect(QPoint(0, 0), target), picture);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QImage& sprite = label.get(ch, selected, labelSize(w, tileWidth));
    const double sx = double(target.width()) / w, sy = double(target.height()) / h;
    p.drawImage(QRectF(0, 0, sprite.width() * sx, sprite.height() * sy), sprite);
    return out;
}

}  // namespace live
