// Build tool: the icon files of the desktop's theme, made from the logo.
//   velto-make-icons LOGO OUT-DIR NAME SIDE...
// writes OUT-DIR/<SIDE>x<SIDE>/apps/NAME.png for every SIDE; exit 1 when the
// logo cannot be read or a file cannot be written.
#include "app/app_icon.h"

#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s LOGO OUT-DIR NAME SIDE...\n", argv[0]);
        return 2;
    }
    const QImage logo(QString::fromLocal8Bit(argv[1]));
    if (logo.isNull()) {
        std::fprintf(stderr, "cannot read the logo %s\n", argv[1]);
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        const int side = std::atoi(argv[i]);
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(side);
        const QString file = dir + QLatin1Char('/') + QString::fromLocal8Bit(argv[3]) + QStringLiteral(".png");
        if (side <= 0 || !QDir().mkpath(dir) || !appicon::square(logo, side).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
