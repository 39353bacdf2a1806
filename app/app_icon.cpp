/*
 * Builds the program icon from the logo image. square paints a rounded background in the logo's
 * corner colour and draws the logo's middle part over it; windowIcon uses the theme's icon if one
 * exists, else squares at six sizes from the logo resource.
 */
#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace appicon {

QImage square(const QImage& logo, int side) {
    if (logo.isNull() || side <= 0) return {};
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath box;
    // A radius of one eighth of the side: 64 gives 8 pixels.
    const qreal radius = side / 8.0;
    box.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    p.fillPath(box, logo.pixelColor(0, 0));
    // The word mark fills the width; the logo's plain margins left and right of it do not.
    const QImage mark = logo.copy(logo.width() / 8, 0, logo.width() - logo.width() / 4, logo.height());
    const QImage scaled = mark.scaledToWidth(side, Qt::SmoothTransformation);
    p.setClipPath(box);
    // Vertical centring: a scaled mark taller than the side gets a negative y, and the clip trims
    // it to the rounded square.
    p.drawImage(QPointF(0, (side - scaled.height()) / 2.0), scaled);
    return out;
}

QIcon windowIcon(const QString& themeName) {
    const QIcon installed = QIcon::fromTheme(themeName);
    if (!installed.isNull()) return installed;
    const QImage logo(QStringLiteral(":/velto.jpg"));
    QIcon made;
    for (int side : {16, 32, 48, 64, 128, 256}) {
        const QImage img = square(logo, side);
        // Sizes that give a null image, as with a missing resource, are skipped, so the icon can
        // come back with no pixmaps.
        if (!img.isNull()) made.addPixmap(QPixmap::fromImage(img));
    }
    return made;
}

}  // namespace appicon
