// The program's icon: made from the logo when the desktop's theme has none
// installed, square, with the logo's word mark on its own background.
#include "app/app_icon.h"

#include <QImage>
#include <gtest/gtest.h>

TEST(AppIcon, MadeFromTheLogoWhereTheThemeHasNone) {
    const QIcon icon = appicon::windowIcon("example.velto.NotInstalled");
    ASSERT_FALSE(icon.isNull());
    for (int side : {16, 48, 256}) EXPECT_TRUE(icon.availableSizes().contains(QSize(side, side))) << side;

    const QImage logo(":/velto.jpg");
    ASSERT_FALSE(logo.isNull());
    const QImage img = appicon::square(logo, 64);
    ASSERT_EQ(img.size(), QSize(64, 64));
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);  // rounded corners
    EXPECT_EQ(img.pixelColor(32, 2), logo.pixelColor(0, 0));  // the logo's background above its mark
    // The word mark: light letters across the middle.
    int light = 0;
    for (int x = 0; x < 64; ++x)
        for (int y = 20; y < 44; ++y) light += img.pixelColor(x, y).lightness() > 180;
    EXPECT_GT(light, 60);
    EXPECT_TRUE(appicon::square(QImage(), 64).isNull());
}
