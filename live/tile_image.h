#pragma once
// The labelled image of one channel picture at the size its tile paints: the
// picture stretched over the tile (no aspect kept) with "CH-<ch+1>" in its
// top-left corner, the label sized and placed in picture pixels and stretched
// with the picture, as if the full-size labelled bitmap were painted into the
// tile. The tile then paints it 1:1, and only a tile's worth of pixels is
// written and kept per channel.
#include <QImage>
#include <QSize>

#include <cstdint>

namespace live {

// The label alone, drawn at picture resolution on a transparent sprite that
// covers the top-left corner of the picture; made again only when its size
// or colour changes.
struct LabelSprite {
    QImage image;
    int size = 0;
    int ch = -1;
    bool selected = false;
    // The sprite for (ch, selected, label size s); reuses the last one when they match.
    const QImage& get(int ch, bool selected, int s);
};

// Returns a null image when the size is not drawable or there is no plane.
// target <= 0 in either direction: the picture's own size.
QImage tileImage(const uint8_t* plane, int stride, int w, int h, int ch, bool selected, int tileWidth, QSize target,
                 LabelSprite& label);

}  // namespace live
