// Reads screenshots of the viewer's window and tells whether its 16-tile page
// shows live video of the demo recorder:
//   e2e_shot_check pattern X,Y,W,H a.png         every tile shows its own channel and label
//   e2e_shot_check none    X,Y,W,H a.png         no tile shows any channel (before Connect)
//   e2e_shot_check moving  X,Y,W,H a.png b.png [c.png ...]
//                                                 as pattern, in every shot, and every tile
//                                                 changed between two shots in a row
//   e2e_shot_check clock   X,Y,W,H a.png b.png   the side panel changed by a clock tick only
//                                                 (exit 3: it changed more than that)
// X,Y,W,H is the window's geometry on the screen. Exit 0 when the claim holds.
//
// The tiles are found from the video box's one-pixel black frame and the grid
// rule of the form (11-pixel margin, 2-pixel gaps, rows placed from the
// bottom); the expected colours come from the simulator's own pattern.
#include "shot_reading.h"
#include "tools/recorder-sim/RecorderSim.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kTiles = 16;
constexpr int kSide = 4;
constexpr int kMargin = 11;
constexpr int kGap = 2;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

using shots::load;
using shots::Rect;

Rgb at(const QImage& im, int x, int y) {
    if (x < 0 || y < 0 || x >= im.width() || y >= im.height()) return {-1000, -1000, -1000};
    const QRgb p = im.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

int distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }
bool isBlack(Rgb p) { return p.r >= 0 && p.r <= 12 && p.g <= 12 && p.b <= 12; }
bool isYellow(Rgb p) { return p.r >= 235 && p.g >= 235 && p.b <= 60; }
bool isWhite(Rgb p) { return p.r >= 235 && p.g >= 235 && p.b >= 235; }
bool isWhitish(Rgb p) { return p.r >= 190 && p.g >= 190 && p.b >= 190; }

// The three large areas of a channel's picture, sampled where the moving parts
// are not in frame 0 (bar at the left edge, square at the right end).
struct Pattern {
    Rgb main, side, band;
};

Pattern channelPattern(int ch) {
    constexpr int w = 704, h = 480;
    const std::vector<uint8_t> img = sim::patternFrameRGB(ch, 0, w, h);
    auto px = [&](int x, int y) {
        const uint8_t* p = img.data() + (size_t(y) * w + x) * 3;
        return Rgb{p[0], p[1], p[2]};
    };
    return {px(w / 2, h * 7 / 10), px(w * 5 / 6, h / 2), px(w / 2, h * 9 / 10)};
}

// Share of pixels in the fractional area [fx0,fx1) x [fy0,fy1) of tile t close to c.
double share(const QImage& im, const Rect& t, double fx0, double fx1, double fy0, double fy1, Rgb c, int tol) {
    const int x0 = t.x + int(t.w * fx0), x1 = t.x + int(t.w * fx1);
    const int y0 = t.y + int(t.h * fy0), y1 = t.y + int(t.h * fy1);
    long hit = 0, all = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++all)
            if (distance(at(im, x, y), c) <= tol) ++hit;
    return all ? double(hit) / double(all) : 0.0;
}

// The video box: the first long vertical black line from the window's left
// edge at half its height, followed along the frame.
std::optional<Rect> findVideoBox(const QImage& im, const Rect& win) {
    const int y = win.y + win.h / 2;
    for (int x = win.x; x < win.x + win.w / 2; ++x) {
        if (!isBlack(at(im, x, y))) continue;
        int top = y, bottom = y;
        while (isBlack(at(im, x, top - 1))) --top;
        while (isBlack(at(im, x, bottom + 1))) ++bottom;
        if (bottom - top + 1 < 300) continue;
        int right = x;
        while (isBlack(at(im, right + 1, top))) ++right;
        if (right - x + 1 < 400) continue;
        int down = 0;
        for (int yy = top; yy <= bottom; ++yy) down += isBlack(at(im, right, yy));
        if (down < (bottom - top + 1) * 9 / 10) continue;
        return Rect{x, top, right - x + 1, bottom - top + 1};
    }
    return std::nullopt;
}

// Tile `slot` of layout 16 in a box of W x H: columns from the left, rows
// counted from the top but placed from the bottom edge.
Rect tileRect(const Rect& box, int slot) {
    const int tw = (box.w - 2 * kMargin - (2 * kSide - 2)) / kSide;
    const int th = (box.h - 2 * kMargin - (2 * kSide - 2)) / kSide;
    const int col = slot % kSide, row = slot / kSide;
    const int yFromBottom = (kSide - 1 - row) * (th + kGap) + kMargin;
    return {box.x + kMargin + col * (tw + kGap), box.y + box.h - yFromBottom - th, tw, th};
}

struct TileVerdict {
    int best = -1;
    double main = 0, side = 0, band = 0;
    int labelPixels = 0;
    int foreignYellow = 0;
    bool shows = false;  // its own channel's picture and label
};

double patternScore(const QImage& im, const Rect& t, const Pattern& p, double* m, double* s, double* b) {
    *m = share(im, t, 0.02, 0.64, 0.02, 0.78, p.main, 40);
    *s = share(im, t, 0.70, 0.98, 0.02, 0.78, p.side, 40);
    *b = share(im, t, 0.02, 0.98, 0.84, 0.98, p.band, 12);
    return *m + *s + *b;
}

TileVerdict judgeTile(const QImage& im, const Rect& t, int slot, const std::vector<Pattern>& patterns) {
    TileVerdict v;
    double bestScore = -1;
    for (int k = 0; k < kTiles; ++k) {
        double m, s, b;
        const double score = patternScore(im, t, patterns[k], &m, &s, &b);
        if (score > bestScore) {
            bestScore = score;
            v.best = k;
            v.main = m;
            v.side = s;
            v.band = b;
        }
    }
    // The label: top-left corner, above the picture's digits; columns that the
    // moving white bar crosses are left out (it is white down the whole tile).
    const bool selected = slot == 0;
    const int cx1 = t.x + int(t.w * 0.35), cy1 = t.y + int(t.h * 0.14);
    const int barRow = t.y + int(t.h * 0.72);
    for (int x = t.x; x < cx1; ++x) {
        bool bar = false;
        for (int dx = -2; dx <= 2; ++dx) bar = bar || isWhitish(at(im, x + dx, barRow));
        for (int y = t.y; y < cy1; ++y) {
            const Rgb p = at(im, x, y);
            if (isYellow(p)) ++v.foreignYellow;
            if (!bar && (selected ? isYellow(p) : isWhite(p))) ++v.labelPixels;
        }
    }
    if (selected) v.foreignYellow = 0;
    v.shows = v.best == slot && v.main >= 0.3 && v.side >= 0.5 && v.band >= 0.5 && v.labelPixels >= 30 &&
              v.foreignYellow < 3;
    return v;
}

double changedShare(const QImage& a, const QImage& b, const Rect& t) {
    long changed = 0, all = 0;
    for (int y = t.y; y < t.y + t.h; ++y)
        for (int x = t.x; x < t.x + t.w; ++x, ++all)
            if (distance(at(a, x, y), at(b, x, y)) > 48) ++changed;
    return all ? double(changed) / double(all) : 0.0;
}

int usage() {
    std::fprintf(stderr, "usage: e2e_shot_check pattern|none|moving|clock X,Y,W,H a.png [b.png [c.png ...]]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string mode = argv[1];
    const bool twoShots = mode == "moving" || mode == "clock";
    if ((mode != "pattern" && mode != "none" && !twoShots) ||
        (mode == "moving" ? argc < 5 : argc != (twoShots ? 5 : 4)))
        return usage();
    Rect win;
    if (!shots::parseRect(argv[2], win)) return usage();
    std::vector<QImage> later;  // the shots after the first
    for (int i = 4; i < argc; ++i) {
        std::optional<QImage> s = load(argv[i]);
        if (!s) return 2;
        later.push_back(*s);
    }
    const std::optional<QImage> a = load(argv[3]);
    if (!a) return 2;
    for (const QImage& s : later)
        if (s.size() != a->size()) {
            std::fprintf(stderr, "screenshots differ in size\n");
            return 1;
        }
    const QImage* b = later.empty() ? &*a : &later.front();

    const std::optional<Rect> box = findVideoBox(*a, win);
    if (!box) {
        std::printf("video box not found in the window %d,%d %dx%d\n", win.x, win.y, win.w, win.h);
        return 1;
    }
    std::printf("video box at %d,%d size %dx%d\n", box->x, box->y, box->w, box->h);

    if (mode == "clock") {
        // Everything right of the video box, within its height: only the
        // status label's text line may change once the session runs.
        const Rect panel{box->x + box->w + 1, box->y, win.x + win.w - (box->x + box->w + 1), box->h};
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (int y = panel.y; y < panel.y + panel.h; ++y)
            for (int x = panel.x; x < panel.x + panel.w; ++x)
                if (distance(at(*a, x, y), at(*b, x, y)) > 48) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
        if (x1 < 0) {
            std::printf("clock: the side panel did not change\n");
            return 1;
        }
        // A tick of the seconds changes a digit or two; anything wider is
        // another text (such as the first time after "Receiving DVR Time...").
        const bool tick = x1 - x0 + 1 <= 40 && y1 - y0 + 1 <= 40;
        std::printf("clock: the side panel changed in %d,%d %dx%d%s\n", x0, y0, x1 - x0 + 1, y1 - y0 + 1,
                    tick ? ": a tick" : ": more than a tick");
        return tick ? 0 : 3;
    }

    std::vector<Pattern> patterns;
    for (int k = 0; k < kTiles; ++k) patterns.push_back(channelPattern(k));
    int showing = 0, moving = 0;
    for (int slot = 0; slot < kTiles; ++slot) {
        const Rect t = tileRect(*box, slot);
        TileVerdict v = judgeTile(*a, t, slot, patterns);
        // The demo's pictures repeat every few seconds, so two shots that a
        // busy machine took a whole loop apart can show the same picture: a
        // tile moves when any two shots in a row tell it.
        bool moved = false;
        const QImage* prev = &*a;
        for (size_t k = 0; k < later.size(); ++k) {
            const TileVerdict vb = judgeTile(later[k], t, slot, patterns);
            if (!vb.shows) {
                std::printf("tile %2d in shot %zu: looks like channel %d (main %.2f side %.2f band %.2f), "
                            "label pixels %d\n",
                            slot + 1, k + 2, vb.best + 1, vb.main, vb.side, vb.band, vb.labelPixels);
                v.shows = false;
            }
            moved = moved || changedShare(*prev, later[k], t) >= 0.005;
            prev = &later[k];
        }
        showing += v.shows;
        moving += moved;
        std::printf("tile %2d at %d,%d %dx%d: looks like channel %d (main %.2f side %.2f band %.2f), "
                    "label pixels %d%s%s\n",
                    slot + 1, t.x, t.y, t.w, t.h, v.best + 1, v.main, v.side, v.band, v.labelPixels,
                    twoShots ? (moved ? ", moving" : ", STILL") : "", v.shows ? "" : "  <- not its channel and label");
    }
    std::printf("%d of %d tiles show their channel%s\n", showing, kTiles,
                twoShots ? (", " + std::to_string(moving) + " moving").c_str() : "");
    if (mode == "none") return showing == 0 ? 0 : 1;
    if (mode == "pattern") return showing == kTiles ? 0 : 1;
    return showing == kTiles && moving == kTiles ? 0 : 1;
}
