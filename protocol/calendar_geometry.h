#pragma once
// Geometry of the month calendar and of the day picker as plain values.
// Rectangles are in the widget's own coordinates with the origin at the
// bottom-left and y growing upward, single-precision as drawn; toTopLeft()
// and fromTopLeft() are the one place where y turns into Qt's.
#include <cstdint>

namespace calendar {

struct RectF {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const RectF&) const = default;
};

struct PointF {
    float x = 0, y = 0;
    bool operator==(const PointF&) const = default;
};

// A top-left based layout rectangle in bounds of height H, bottom-left based.
RectF rectWin2Mac(RectF r, float H);

// The calendar's rectangles for bounds W x H, computed afresh at each use.
RectF getContentRect(float W, float H);
RectF getItemRect(float W, float H);
RectF getMonthRect(float W, float H);
RectF getBackButtonRect(float W, float H);
RectF getForwardButtonRect(float W, float H);

// Cell (row r from the bottom, column j from Sunday) of item area I.
RectF cellRect(RectF I, int r, int j);

// Where the month label "yyyy.mm" is drawn inside the month strip M.
RectF monthLabelRect(RectF M);

// Both vertical edges belong to the rectangle, neither horizontal edge.
bool isInRect(RectF r, PointF p);

struct GridIndex {
    int row = 0;     // from the bottom
    int column = 0;  // 0 = Sunday
    bool operator==(const GridIndex&) const = default;
};

// The grid position under p in item area I, truncated toward zero; the
// right edge of I gives column 7 (no cell).
GridIndex FindIndexByPoint(PointF p, RectF I);

struct Triangle {
    PointF a, b, c;
};

// The white arrow on a month button: pointing left for back, right for forward.
Triangle buttonTriangle(RectF button, bool back);

// Where a cell's text goes: large text sits 2 points higher than small text.
RectF cellTextRect(RectF cell, bool large);

// Qt rectangle (top-left origin) of r in bounds of height H, and back for a point.
RectF toTopLeft(RectF r, float H);
PointF toTopLeft(PointF p, float H);
PointF fromTopLeft(PointF qtPoint, float H);

// Day picker: the place of day d in a month grid whose first day is weekday w
// (0 = Sunday), for a picker frame of height H: 18 x 16, columns 18.4 apart,
// rows 18 apart.
RectF getCellRect(int day, int weekdayOfFirst, float H);

}  // namespace calendar
