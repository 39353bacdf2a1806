/*
 * Converts hue, saturation and value to RGB, fills clipped boxes in packed RGB24 pictures of 3
 * bytes per pixel, and draws the 3 x 5 glyphs by filling one p x p box per lit cell.
 */
#include "tools/recorder-sim/sim_draw.h"

#include <algorithm>
#include <cmath>

namespace sim {

Rgb hsv(double hDeg, double s, double v) {
    // Splits the hue into six 60-degree sectors: i picks the sector and f is the position within
    // it, e.g. 150 degrees gives i 2 and f 0.5.
    double h = std::fmod(hDeg, 360.0) / 60.0;
    int i = int(h);
    double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r, g, b;
    switch (i) {
        case 0: r = v; g = t; b = p; break;
        case 1: r = q; g = v; b = p; break;
        case 2: r = p; g = v; b = t; break;
        case 3: r = p; g = q; b = v; break;
        case 4: r = t; g = p; b = v; break;
        default: r = v; g = p; b = q; break;
    }
    // Components are truncated, not rounded: 0.9 becomes 229.
    return {uint8_t(r * 255), uint8_t(g * 255), uint8_t(b * 255)};
}

void fillBox(std::vector<uint8_t>& img, int w, int h, int x0, int y0, int x1, int y1, Rgb px) {
    // Clamping cuts boxes that stick out of the picture, and a box wholly outside ends with x0 >=
    // x1 or y0 >= y1, so it draws nothing.
    x0 = std::clamp(x0, 0, w); x1 = std::clamp(x1, 0, w);
    y0 = std::clamp(y0, 0, h); y1 = std::clamp(y1, 0, h);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint8_t* p = img.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
            p[0] = px.r; p[1] = px.g; p[2] = px.b;
        }
}

namespace {

// One bit a cell, rows top to bottom.
const uint16_t kGlyphs[11] = {
    0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF, 0x0410,
};

}  // namespace

// Cell (col, row) is bit 14 - (row * 3 + col), so row 0, col 0 is the top bit of the 15 used and
// row 4, col 2 is bit 0.
bool glyphCell(int glyph, int col, int row) { return (kGlyphs[glyph] >> (14 - (row * 3 + col))) & 1; }

void drawGlyphs(std::vector<uint8_t>& img, int w, int h, const std::vector<int>& glyphs, int x, int y, int p) {
    // Glyph k starts 4 cells to the right of glyph k - 1, leaving one empty column between glyphs.
    for (size_t k = 0; k < glyphs.size(); ++k)
        for (int r = 0; r < 5; ++r)
            for (int col = 0; col < 3; ++col)
                if (glyphCell(glyphs[k], col, r))
                    fillBox(img, w, h, x + (int(k) * 4 + col) * p, y + r * p, x + (int(k) * 4 + col + 1) * p,
                            y + (r + 1) * p, {255, 255, 255});
}

}  // namespace sim
