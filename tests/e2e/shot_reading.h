#pragma once
// What the screenshot checkers share: screen rectangles given as X,Y,W,H
// and screenshots read as 32-bit RGB.
#include <QImage>
#include <QString>

#include <cstdio>
#include <optional>

namespace shots {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// "X,Y,W,H" with a width and a height above 0.
inline bool parseRect(const char* s, Rect& r) {
    return s && std::sscanf(s, "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h) == 4 && r.w > 0 && r.h > 0;
}

// The screenshot at path, or nothing (and a line on stderr) when it cannot be read.
inline std::optional<QImage> load(const char* path) {
    QImage im(QString::fromLocal8Bit(path));
    if (im.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return std::nullopt;
    }
    return im.convertToFormat(QImage::Format_RGB32);
}

}  // namespace shots
