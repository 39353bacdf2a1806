// The plain values of the picture path: the size table, staleness, and the
// channel label's size and place.
#include "protocol/picture_sizes.h"

#include <gtest/gtest.h>

#include <cstdint>

// pictureSizeIndex matches width and height exactly. The swapped 240 x 352, the coded 1920 x 1088
// and 704 x 481 (one row more) all give -1, as do sizes absent from the table.
TEST(PictureSizes, FindsEveryTableSizeInOrderAndNothingElse) {
    for (int i = 0; i < picturesizes::kPictureSizeCount; ++i) {
        const auto s = picturesizes::kPictureSizes[i];
        EXPECT_EQ(picturesizes::pictureSizeIndex(s.width, s.height), i) << s.width << "x" << s.height;
        EXPECT_TRUE(picturesizes::drawableSize(s.width, s.height));
    }
    struct Case { int w, h; } others[] = {{800, 600}, {0, 0}, {240, 352}, {1920, 1088}, {704, 481}, {-704, -480}};
    for (auto c : others) EXPECT_EQ(picturesizes::pictureSizeIndex(c.w, c.h), -1) << c.w << "x" << c.h;
}

// Drawable means both sides from 1 up to 1920 by 1080. Zero, a negative side, or one pixel more on
// either side is refused.
TEST(PictureSizes, DrawableSizeStaysInsideTheChannelPicture) {
    struct Case { int w, h; bool ok; } cases[] = {
        {1920, 1080, true}, {800, 600, true}, {1, 1, true},   {0, 240, false},
        {352, 0, false},    {-1, 5, false},   {1921, 1080, false}, {1920, 1081, false}};
    for (auto c : cases) EXPECT_EQ(picturesizes::drawableSize(c.w, c.h), c.ok) << c.w << "x" << c.h;
}

// A stamp of 0 means no stamp. Otherwise a stamp 31 or more seconds before now is stale, 30 is
// not, and a stamp after now is not.
TEST(PictureSizesStaleness, ThirtyOneSecondsOrMoreAndNeverWithoutAStamp) {
    const int64_t now = 1'700'000'000;
    EXPECT_FALSE(picturesizes::isStale(0, now));
    EXPECT_FALSE(picturesizes::isStale(int32_t(now - 30), now));
    EXPECT_TRUE(picturesizes::isStale(int32_t(now - 31), now));
    EXPECT_TRUE(picturesizes::isStale(int32_t(now - 3600), now));
    EXPECT_FALSE(picturesizes::isStale(int32_t(now + 5), now));  // clock stepped back
}

TEST(PictureSizesLabel, SizeFollowsThePictureToTileRatio) {
    // The expected sizes are 14 times the picture-to-tile ratio, never below 14: 352 in 176 gives
    // 28, 1920 in 480 gives 56, and 1000 in 333 gives 42. A tile of 0 or less, or a picture of 0,
    // gives 14, and 1920 in 1 gives 1080.
    struct Case { int pic, tile, s; } cases[] = {
        {352, 352, 14}, {352, 176, 28}, {1920, 480, 56}, {352, 704, 14}, {704, 352, 28},
        {352, 0, 14},   {352, -20, 14}, {1920, 1, 1080}, {0, 100, 14},   {1000, 333, 42}};
    for (auto c : cases) EXPECT_EQ(picturesizes::labelSize(c.pic, c.tile), c.s) << c.pic << " in " << c.tile;
}

TEST(PictureSizesLabel, BaselineIsSPlusFourBelowTheTopEdge) {
    // The baseline's bitmap y is the height minus s minus 4 (240 − 14 − 4 = 222).
    // bitmapYToImageRow turns a bitmap y into an image row as the height minus it (240 − 222 =
    // 18).
    EXPECT_EQ(picturesizes::labelBaselineBitmapY(240, 14), 222);
    EXPECT_EQ(picturesizes::labelBaselineBitmapY(240, 28), 208);
    EXPECT_EQ(picturesizes::bitmapYToImageRow(240, 222), 18);
    EXPECT_EQ(picturesizes::bitmapYToImageRow(240, 208), 32);
}
