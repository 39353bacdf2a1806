// Reads screenshots of a search window:
//   e2e_playback_check day SHOT X,Y,W,H YEAR MONTH DAY
//       the calendar shown at X,Y,W,H (screen pixels): prints
//       "cell CX CY look L", the centre of the cell of that day and how it
//       looks: selected, highlighted (recordings), plain or unknown.
//   e2e_playback_check tiles SHOT X,Y,W,H [X,Y,W,H ...]
//       one line per tile rectangle: "tile N channel C second S day D" with
//       what the recorded picture's code band says (channel 0-15, seconds
//       since midnight UTC, day of month), or "tile N unreadable".
// Exit 0 when the screenshot could be read, 2 on bad arguments.
//
// The cell comes from the calendar's own geometry for its size; the code band
// is read with the simulator's own reader.
#include "protocol/calendar_dates.h"
#include "protocol/calendar_geometry.h"
#include "shot_reading.h"
#include "tools/recorder-sim/RecorderSim.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using shots::load;
using shots::parseRect;
using shots::Rect;

bool parseInt(const char* s, int lo, int hi, int& out) {
    if (!s) return false;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!end || *end || v < lo || v > hi) return false;
    out = int(v);
    return true;
}

struct Mean {
    double r = 0, g = 0, b = 0;
    int n = 0;
};

// Mean colour of the screen rectangle [x0, x1) x [y0, y1), clipped to the image.
Mean meanOf(const QImage& im, int x0, int y0, int x1, int y1) {
    Mean m;
    for (int y = std::max(0, y0); y < std::min(im.height(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(im.width(), x1); ++x) {
            const QRgb p = im.pixel(x, y);
            m.r += qRed(p);
            m.g += qGreen(p);
            m.b += qBlue(p);
            ++m.n;
        }
    if (m.n) {
        m.r /= m.n;
        m.g /= m.n;
        m.b /= m.n;
    }
    return m;
}

int dayCell(const QImage& im, const Rect& cal, int year, int month, int day) {
    if (day > calendar::getDayCountOfMonth(year, month)) {
        std::fprintf(stderr, "no day %d in %04d-%02d\n", day, year, month);
        return 2;
    }
    const float W = float(cal.w), H = float(cal.h);
    const int element = calendar::dayElement(calendar::getDaybyDate(year, month, 1), day);
    const calendar::RectF I = calendar::getItemRect(W, H);
    const calendar::RectF c = calendar::toTopLeft(calendar::cellRect(I, element / 7, element % 7), H);
    const int cx = cal.x + int(std::lround(c.x + c.w / 2)), cy = cal.y + int(std::lround(c.y + c.h / 2));
    // The cell's fill, left and right of its centred number, clear of the
    // rounded corners; against the box's background in the margin left of
    // the cells.
    const int y0 = cal.y + int(c.y + c.h * 0.35f), y1 = cal.y + int(c.y + c.h * 0.75f);
    const Mean left = meanOf(im, cal.x + int(c.x + c.w * 0.12f), y0, cal.x + int(c.x + c.w * 0.28f), y1);
    const Mean right = meanOf(im, cal.x + int(c.x + c.w * 0.72f), y0, cal.x + int(c.x + c.w * 0.88f), y1);
    const calendar::RectF C = calendar::toTopLeft(calendar::getContentRect(W, H), H);
    const int bx = cal.x + int(C.x) + 1;
    const Mean bg = meanOf(im, bx, y0, bx + 3, y1);
    const char* look = "unknown";
    auto grey = [](const Mean& m) { return std::abs(m.r - m.g) < 12 && std::abs(m.g - m.b) < 12; };
    auto bluish = [](const Mean& m) { return m.b > m.r + 30 && m.b > m.g + 30; };
    if (left.n && right.n && bg.n) {
        if (bluish(left) && bluish(right))
            look = "selected";
        else if (grey(left) && grey(right) && left.g < bg.g - 15 && right.g < bg.g - 15)
            look = "highlighted";
        else if (grey(left) && grey(right) && std::abs(left.g - bg.g) < 8 && std::abs(right.g - bg.g) < 8)
            look = "plain";
    }
    std::printf("cell %d %d look %s (fill %.0f,%.0f,%.0f / %.0f,%.0f,%.0f, box %.0f,%.0f,%.0f)\n", cx, cy, look,
                left.r, left.g, left.b, right.r, right.g, right.b, bg.r, bg.g, bg.b);
    return 0;
}

void tile(const QImage& im, int n, const Rect& t) {
    sim::RecordedStamp s;
    const auto brightness = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= im.width() || y >= im.height()) return 0;
        const QRgb p = im.pixel(x, y);
        return (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000;
    };
    if (sim::readRecordedStamp(brightness, t.x, t.y, t.w, t.h, s))
        std::printf("tile %d channel %d second %d day %d\n", n, s.channel, s.secondOfDay, s.dayOfMonth);
    else
        std::printf("tile %d unreadable\n", n);
}

int usage() {
    std::fprintf(stderr,
                 "usage: e2e_playback_check day SHOT X,Y,W,H YEAR MONTH DAY\n"
                 "       e2e_playback_check tiles SHOT X,Y,W,H [X,Y,W,H ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string mode = argv[1];
    if (mode == "day") {
        Rect cal;
        int y = 0, m = 0, d = 0;
        if (argc != 7 || !parseRect(argv[3], cal) || !parseInt(argv[4], 1970, 2037, y) ||
            !parseInt(argv[5], 1, 12, m) || !parseInt(argv[6], 1, 31, d))
            return usage();
        const std::optional<QImage> im = load(argv[2]);
        return im ? dayCell(*im, cal, y, m, d) : 1;
    }
    if (mode == "tiles") {
        const std::optional<QImage> im = load(argv[2]);
        if (!im) return 1;
        for (int i = 3; i < argc; ++i) {
            Rect t;
            if (!parseRect(argv[i], t)) return usage();
            tile(*im, i - 2, t);
        }
        return 0;
    }
    return usage();
}
