#pragma once
// The picture sizes a recorder sends, staleness of a channel's picture, and
// the channel label's size and place: plain values of the picture path.
#include <cstdint>

namespace picturesizes {

// A picture's size in pixels (for a stream: cropped, as its SPS announces it).
struct PictureSize {
    int width = 0, height = 0;
};

// The twenty sizes a recorder sends, in lookup order. Anything else is not
// converted; all fit the 1920 x 1080 channel picture.
constexpr int kPictureSizeCount = 20;
constexpr PictureSize kPictureSizes[kPictureSizeCount] = {
    {176, 120},  {320, 176},  {352, 240},  {352, 288},   {640, 352},   {640, 360},  {640, 480},
    {704, 240},  {704, 288},  {704, 480},  {704, 576},   {720, 576},   {720, 480},  {960, 480},
    {960, 576},  {1280, 704}, {1280, 720}, {1280, 1024}, {1920, 540},  {1920, 1080}};

// Slot of (w, h) in the table, or -1.
int pictureSizeIndex(int w, int h);

// A size that may be read out of a channel picture (1920 x 1080, stride 5760).
bool drawableSize(int w, int h);

// A channel that had pictures goes back to the logo once its stamp is 31 s old.
constexpr int kStaleSeconds = 31;
bool isStale(int32_t stamp, int64_t nowSeconds);

// Label size in bitmap pixels: 14, or 14 x (picture width / tile width) when
// the picture is wider than its tile, so the label stays about 14 points on
// screen. A tile without width gets 14; the size never exceeds 1080.
int labelSize(int pictureWidth, int tileWidth);

// The label's baseline: 4 pixels from the left, S + 4 below the top. The
// bitmap's own coordinates grow upwards from the bottom-left corner; this is
// the one place where they turn into top-down image rows.
constexpr int kLabelX = 4;
inline int labelBaselineBitmapY(int h, int s) { return h - s - 4; }
inline int bitmapYToImageRow(int h, int bitmapY) { return h - bitmapY; }

}  // namespace picturesizes
