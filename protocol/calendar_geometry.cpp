/*
 * Computes the calendar's rectangles from its bounds, nested from the outside in: content, then
 * the item grid and the month strip above it, then the two buttons inside the strip. All of them
 * are bottom-left based. Hit testing maps a point back to a grid cell, and the top-left helpers
 * flip y for Qt.
 */
#include "protocol/calendar_geometry.h"

#include <cmath>

namespace calendar {

RectF rectWin2Mac(RectF r, float H) {
    // Example: H 200, y 25, h 130 gives y 45, the distance of the rectangle's bottom edge from the
    // bottom.
    return {r.x, float(double(H) - double(r.y) - double(r.h)), r.w, r.h};
}

// Margins of 10 at each side, 25 at the top and 45 at the bottom.
RectF getContentRect(float W, float H) { return rectWin2Mac({10, 25, W - 20, H - 70}, H); }

RectF getItemRect(float W, float H) {
    const RectF C = getContentRect(W, H);
    // The 35 taken from the height leaves a 30-point band at the top for the month strip.
    return {C.x + 5, C.y + 5, C.w - 10, C.h - 35};
}

RectF getMonthRect(float W, float H) {
    const RectF C = getContentRect(W, H);
    const RectF I = getItemRect(W, H);
    // The strip spans the band between the grid's top and the content's top, inset 5 at both ends,
    // so its height is 20.
    return {I.x + 15, I.y + I.h + 5, I.w - 30, (C.y + C.h) - (I.y + I.h) - 10};
}

RectF getBackButtonRect(float W, float H) {
    const RectF M = getMonthRect(W, H);
    // A 15-point square 3 in from the strip's left end, centred vertically.
    return {M.x + 3, M.y + (M.h - 15) / 2, 15, 15};
}

RectF getForwardButtonRect(float W, float H) {
    const RectF M = getMonthRect(W, H);
    return {M.x + M.w - 15 - 3, M.y + (M.h - 15) / 2, 15, 15};
}

RectF cellRect(RectF I, int r, int j) {
    const float cw = I.w / 7, ch = I.h / 7;
    return {I.x + float(j) * cw, I.y + float(r) * ch, cw, ch};
}

RectF monthLabelRect(RectF M) { return {M.x, M.y + (M.h - 12) / 2 + 2, M.w, 12}; }

bool isInRect(RectF r, PointF p) { return r.x <= p.x && p.x <= r.x + r.w && r.y < p.y && p.y < r.y + r.h; }

GridIndex FindIndexByPoint(PointF p, RectF I) {
    // Scaled by 7 before dividing, in double precision: a point on the right
    // or top edge gives exactly 7 whatever the bounds, which dividing by a
    // rounded cell size would not.
    const double row = (double(p.y) - double(I.y)) * 7.0 / double(I.h);
    const double col = (double(p.x) - double(I.x)) * 7.0 / double(I.w);
    return {int(std::trunc(row)), int(std::trunc(col))};
}

Triangle buttonTriangle(RectF b, bool back) {
    const float cx = b.x + b.w / 2, cy = b.y + b.h / 2;
    // For back, the tip lies at cx - 4 and the base at cx + 2, spanning about 4.24 up and down;
    // forward mirrors it.
    const float s = back ? 3.0f : -3.0f, e = back ? 1.0f : -1.0f;
    return {{cx - e - s, cy}, {cx - e + s, cy + 1.414f * s}, {cx - e + s, cy - 1.414f * s}};
}

RectF cellTextRect(RectF R, bool large) { return {R.x + 1.5f, large ? R.y : R.y - 2, R.w, R.h}; }

RectF toTopLeft(RectF r, float H) { return {r.x, H - r.y - r.h, r.w, r.h}; }

// The flip is its own inverse, so fromTopLeft uses the same formula.
PointF toTopLeft(PointF p, float H) { return {p.x, H - p.y}; }

PointF fromTopLeft(PointF q, float H) { return {q.x, H - q.y}; }

RectF getCellRect(int day, int weekdayOfFirst, float H) {
    const int k = day + weekdayOfFirst - 1;
    const int column = k % 7, row = k / 7;
    // Example: day 1 in a month starting on weekday 3 gives column 3, row 0, x 60.2, y H - 55;
    // later rows sit lower.
    return {float(column) * 18.4f + 5, H - float(row * 18 + 55), 18, 16};
}

}  // namespace calendar
