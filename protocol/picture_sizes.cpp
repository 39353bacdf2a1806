/*
 * Looks up the recorder's picture sizes, checks that a size fits a channel picture, decides when a
 * stamp is stale and scales the label size.
 */
#include "protocol/picture_sizes.h"

namespace picturesizes {

namespace {
constexpr int kMaxW = 1920;
constexpr int kMaxH = 1080;
constexpr int kBaseLabel = 14;
}  // namespace

int pictureSizeIndex(int w, int h) {
    for (int i = 0; i < kPictureSizeCount; ++i)
        if (kPictureSizes[i].width == w && kPictureSizes[i].height == h) return i;
    return -1;
}

bool drawableSize(int w, int h) { return w > 0 && h > 0 && w <= kMaxW && h <= kMaxH; }

// Stamp 0 is never stale; stamp 100 is stale at now 131.
bool isStale(int32_t stamp, int64_t nowSeconds) {
    return stamp != 0 && nowSeconds - int64_t(stamp) >= kStaleSeconds;
}

int labelSize(int pictureWidth, int tileWidth) {
    if (tileWidth <= 0 || pictureWidth <= 0) return kBaseLabel;
    const float r = float(pictureWidth) / float(tileWidth);
    if (r < 1.0f) return kBaseLabel;
    const float s = r * 14.0f;
    // Ratios from about 77.1 upward give 1080; for example, 1920 over 640 gives 3 × 14 = 42.
    if (!(s < float(kMaxH))) return kMaxH;
    return int(s);
}

}  // namespace picturesizes
