// Geometry of the calendar (bottom-left based) and of the day picker's cells.
#include "protocol/calendar_geometry.h"

#include <gtest/gtest.h>

namespace {

using calendar::PointF;
using calendar::RectF;

TEST(CalendarGeometry, RectanglesFor400By300) {
    EXPECT_EQ(calendar::getContentRect(400, 300), (RectF{10, 45, 380, 230}));
    EXPECT_EQ(calendar::getItemRect(400, 300), (RectF{15, 50, 370, 195}));
    EXPECT_EQ(calendar::getMonthRect(400, 300), (RectF{30, 250, 340, 20}));
    EXPECT_EQ(calendar::getBackButtonRect(400, 300), (RectF{33, 252.5f, 15, 15}));
    EXPECT_EQ(calendar::getForwardButtonRect(400, 300), (RectF{352, 252.5f, 15, 15}));
    const RectF I = calendar::getItemRect(400, 300);
    EXPECT_EQ(calendar::cellRect(I, 0, 0), (RectF{15, 50, 370.0f / 7, 195.0f / 7}));
    const RectF top = calendar::cellRect(I, 6, 6);
    EXPECT_FLOAT_EQ(top.x + top.w, 385);
    EXPECT_FLOAT_EQ(top.y + top.h, 245);
    EXPECT_EQ(calendar::monthLabelRect(calendar::getMonthRect(400, 300)), (RectF{30, 256, 340, 12}));
}

TEST(CalendarGeometry, PointsOnEdges) {
    const RectF I{15, 50, 370, 195};
    // Vertical edges belong to the rectangle, horizontal ones do not.
    EXPECT_TRUE(calendar::isInRect(I, {15, 100}));
    EXPECT_TRUE(calendar::isInRect(I, {385, 100}));
    EXPECT_FALSE(calendar::isInRect(I, {100, 50}));
    EXPECT_FALSE(calendar::isInRect(I, {100, 245}));
    EXPECT_TRUE(calendar::isInRect(I, {100, 50.01f}));

    EXPECT_EQ(calendar::FindIndexByPoint({15, 51}, I), (calendar::GridIndex{0, 0}));
    EXPECT_EQ(calendar::FindIndexByPoint({385, 244}, I), (calendar::GridIndex{6, 7}));  // right edge: no column
    EXPECT_EQ(calendar::FindIndexByPoint({15 + 370.0f / 7 * 3 + 0.5f, 50 + 195.0f / 7 * 5 + 0.5f}, I),
              (calendar::GridIndex{5, 3}));
    // Whatever the bounds, the left and bottom edges of the grid give 0 and
    // the right and top edges 7 (no cell).
    for (float W = 100; W < 900; W += 13)
        for (float H = 120; H < 700; H += 17) {
            const RectF J = calendar::getItemRect(W, H);
            ASSERT_EQ(calendar::FindIndexByPoint({J.x, J.y}, J), (calendar::GridIndex{0, 0})) << W << "x" << H;
            ASSERT_EQ(calendar::FindIndexByPoint({J.x + J.w, J.y + J.h}, J), (calendar::GridIndex{7, 7})) << W << "x" << H;
        }
}

TEST(CalendarGeometry, ButtonArrowsPointOutward) {
    const RectF b{33, 252.5f, 15, 15};  // centre (40.5, 260)
    const calendar::Triangle back = calendar::buttonTriangle(b, true);
    EXPECT_EQ(back.a, (PointF{36.5f, 260}));  // apex on the left
    EXPECT_FLOAT_EQ(back.b.x, 42.5f);
    EXPECT_FLOAT_EQ(back.b.y, 260 + 4.242f);
    EXPECT_FLOAT_EQ(back.c.y, 260 - 4.242f);
    const calendar::Triangle fwd = calendar::buttonTriangle(b, false);
    EXPECT_EQ(fwd.a, (PointF{44.5f, 260}));  // apex on the right
    EXPECT_FLOAT_EQ(fwd.b.x, 38.5f);
}

TEST(CalendarGeometry, TextSitsLowerWhenSmall) {
    const RectF R{15, 50, 52, 27};
    EXPECT_EQ(calendar::cellTextRect(R, false), (RectF{16.5f, 48, 52, 27}));
    EXPECT_EQ(calendar::cellTextRect(R, true), (RectF{16.5f, 50, 52, 27}));
}

TEST(CalendarGeometry, TheOneFlipToQt) {
    EXPECT_EQ(calendar::toTopLeft(RectF{10, 45, 380, 230}, 300), (RectF{10, 25, 380, 230}));
    EXPECT_EQ(calendar::rectWin2Mac(RectF{10, 25, 380, 230}, 300), (RectF{10, 45, 380, 230}));
    EXPECT_EQ(calendar::fromTopLeft(PointF{20, 250}, 300), (PointF{20, 50}));
    EXPECT_EQ(calendar::toTopLeft(PointF{20, 50}, 300), (PointF{20, 250}));
}

TEST(DayPickerGeometry, CellsOfTheMonthGrid) {
    const float H = 148;
    // The 1st on a Wednesday: day 1 in column 3 of row 0, day 5 in column 0 of row 1.
    const RectF d1 = calendar::getCellRect(1, 3, H);
    EXPECT_FLOAT_EQ(d1.x, 60.2f);
    EXPECT_FLOAT_EQ(d1.y, H - 55);
    EXPECT_FLOAT_EQ(d1.w, 18);
    EXPECT_FLOAT_EQ(d1.h, 16);
    EXPECT_EQ(calendar::getCellRect(5, 3, H), (RectF{5, H - 73, 18, 16}));
    // 31 days from a Saturday end in row 5, column 1.
    const RectF last = calendar::getCellRect(31, 6, H);
    EXPECT_FLOAT_EQ(last.x, 18.4f + 5);
    EXPECT_FLOAT_EQ(last.y, H - (5 * 18 + 55));
}

}  // namespace
