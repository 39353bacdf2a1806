#pragma once
// Drawing on the simulator's packed RGB24 pictures: channel colours, filled
// boxes and the 3 x 5 glyphs of the numbers it writes into its pictures.
#include <cstdint>
#include <vector>

namespace sim {

struct Rgb {
    uint8_t r, g, b;
};

// Hue in degrees, saturation and value in 0..1.
Rgb hsv(double hDeg, double s, double v);

// [x0, x1) x [y0, y1), cut to the w x h picture.
void fillBox(std::vector<uint8_t>& img, int w, int h, int x0, int y0, int x1, int y1, Rgb px);

// Glyph indexes: the digits 0-9, then ':' (10).
constexpr int kGlyphColon = 10;
bool glyphCell(int glyph, int col, int row);

// The glyphs in white at (x, y), p pixels a glyph cell, 4 cells from one
// glyph to the next; only the lit cells are drawn.
void drawGlyphs(std::vector<uint8_t>& img, int w, int h, const std::vector<int>& glyphs, int x, int y, int p);

}  // namespace sim
