#pragma once
// The program's icon: the logo on a square of its own background colour,
// for the window icon and for the icon files that the install puts into the
// desktop's icon theme.
#include <QIcon>
#include <QImage>

namespace appicon {

// The logo's middle three quarters (its word mark), scaled to the side's
// width, centred on a rounded square of the colour of the logo's top-left
// corner; the corners are transparent. A null logo gives a null image.
QImage square(const QImage& logo, int side);

// The installed icon of the desktop's theme, else one made from the logo
// resource (null when both are missing).
QIcon windowIcon(const QString& themeName);

}  // namespace appicon
