#pragma once
// The labelled image of one channel picture at the size its tile paints: the
// picture stretched over the tile (no aspect kept) with "CH-<ch+1>" in its
// top-left corner, the label sized and placed in picture pixels and stretched
// with the picture, as if the full-size labelled bitmap were painted into the
// tile. The tile then paints it 1:1, and only a tile's worth of pixels is
// written and kept per channel.
extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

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

// The label of a w x h picture drawn onto its tile-sized image, stretched
// with the picture.
void drawTileLabel(QImage& tile, int w, int h, int ch, bool selected, int tileWidth, LabelSprite& label);

// The size a tile image is made at: target, or the picture's own size when
// target is empty, never larger than any screen.
QSize tileTarget(QSize target, int w, int h);

// Scales a decoded picture into a tile-sized image: first shrunk (area
// average; enlarged, bilinear) in its own YUV format to the tile's size, then
// converted to 32-bit RGB there, so no full-size RGB copy is made or kept
// and the colour conversion runs on a tile's worth of pixels. One per
// channel: its converters follow the picture's and the tile's size, and it
// writes into a few images of its own, each used again once nothing else
// holds it (the tile shows one, a paint may hold another): no allocation and
// no fresh pages per picture.
class TileScaler {
public:
    TileScaler() = default;
    ~TileScaler();
    TileScaler(const TileScaler&) = delete;
    TileScaler& operator=(const TileScaler&) = delete;

    // The picture scaled to tileTarget(target, ...), without label, in one
    // of the scaler's images; only this scaler holds it, so drawing on it
    // copies nothing. Valid until the next call. Null when its size is not
    // drawable or no converter or image can be made.
    QImage* scale(const AVFrame& frame, QSize target);
    // How many converter set-ups it has made (for tests: one per picture
    // size, format and target, not one per picture).
    int convertersMade() const { return m_made; }

private:
    bool prepare(const AVFrame& frame, QSize target);
    void release();
    QImage* freeImage(QSize target);

    // What the converters were made for. Kept here, not left to
    // sws_getCachedContext: libswscale swaps a full-range source format
    // (yuvj420p) for its plain one inside the context, so that call found a
    // mismatch and made a new converter for every picture of such a stream.
    int m_w = 0, m_h = 0, m_format = -1;
    QSize m_target;
    bool m_ready = false;
    // Source to the tile's size in the source's format (null when the sizes
    // match, or the format cannot be written), and that picture to RGB.
    SwsContext* m_shrink = nullptr;
    SwsContext* m_convert = nullptr;
    AVFrame* m_small = nullptr;
    int m_made = 0;
    QImage m_images[3];
    int m_nextSlot = 0;
};

}  // namespace live
