/*
 * Computes where live-view tiles sit for the square grid layouts and the 10-tile layout, and plans
 * layout changes and page turns as plain values. planSplitMode turns the current State and a
 * request into a Plan: tiles to hide, tiles to place, channels wanting video, and the next State,
 * which the caller keeps for the next call. pagePlacements and onVisiblePage only read that State.
 */
#include "protocol/layout_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace layout {

namespace {

constexpr float kMargin = 11.0f;
constexpr float kGap = 2.0f;
constexpr int kMaxSlots = 16;

// Widths and heights are whole numbers: single precision, cut toward zero.
float cut(float v) { return std::trunc(v); }

// Truncated square root of the layout clamped to 1..16: 4 gives 2, 16 gives 4, and 10 gives 3.
int gridSide(int mode) {
    const int n = static_cast<int>(std::sqrt(static_cast<float>(std::clamp(mode, 1, kMaxSlots))));
    return std::max(n, 1);
}

bool isChannel(int ch) { return ch >= 0 && ch < kMaxSlots; }

}  // namespace

// The n-1 gaps of 2 total 2n-2. Example W 800, layout 4: tw = trunc(776 / 2) = 388, and slot 1 has
// x = 390 + 11 = 401; row 0 gets the largest y, which is the top.
Frame gridSlot(int mode, int slot, float W, float H) {
    const int n = gridSide(mode);
    const float nf = static_cast<float>(n);
    const float gaps = static_cast<float>(2 * n - 2);
    const float tw = cut((W - 2 * kMargin - gaps) / nf);
    const float th = cut((H - 2 * kMargin - gaps) / nf);
    const int col = slot % n, row = slot / n;
    Frame f;
    f.x = static_cast<float>(col) * (tw + kGap) + kMargin;
    f.y = static_cast<float>(n - 1 - row) * (th + kGap) + kMargin;
    f.w = tw;
    f.h = th;
    return f;
}

// Example W 800: small tiles are trunc((800 - 28) × 0.25) = 193 wide and large ones trunc(387 + 1)
// = 388, with slot 9 at x = 401 on the bottom margin.
Frame tenSlot(int slot, float W, float H) {
    Frame f;
    if (slot < 8) {
        const float tw = cut((W - 2 * kMargin - 6.0f) * 0.25f);
        const float th = cut((H - 2 * kMargin - 6.0f) * 0.25f);
        f.x = static_cast<float>(slot % 4) * (tw + kGap) + kMargin;
        f.y = static_cast<float>(3 - slot / 4) * (th + kGap) + kMargin;
        f.w = tw;
        f.h = th;
    } else {
        const float lw = cut((W - 2 * kMargin - 4.0f) * 0.5f + 1.0f);
        const float lh = cut((H - 2 * kMargin - 4.0f) * 0.5f);
        f.x = static_cast<float>(slot % 2) * (lw + kGap) + kMargin;
        f.y = kMargin;
        f.w = lw;
        f.h = lh;
    }
    return f;
}

Frame slotFrame(int mode, int slot, float W, float H) {
    return mode == 10 ? tenSlot(slot, W, H) : gridSlot(mode, slot, W, H);
}

Rect toTopLeft(const Frame& f, float boxHeight) {
    Rect r;
    r.x = static_cast<int>(f.x);
    r.y = static_cast<int>(boxHeight - f.y - f.h);
    r.w = static_cast<int>(f.w);
    r.h = static_cast<int>(f.h);
    return r;
}

namespace {

// Page g of layout m (other than 10 and above): positions g*m .. g*m+m-1 in slots 0..m-1.
void placeGridPage(std::vector<Placement>& out, int m, int64_t g, float W, float H) {
    // Positions 16..31 wrap to channels 0..15. Example layout 9, page 1: positions 9..17 show
    // channels 9..15, then 0 and 1.
    const int slots = std::min(m, kMaxSlots);
    const int64_t first = g * m;
    for (int s = 0; s < slots; ++s) {
        const int64_t pos = first + s;
        if (pos < 0 || pos >= 2 * kMaxSlots) continue;  // no tile there
        out.push_back({channelAt(static_cast<int>(pos)), gridSlot(m, s, W, H)});
    }
}

void placeTenPage(std::vector<Placement>& out, int64_t g, float W, float H) {
    if (g != 0 && g != 1) return;  // layout 10 has two pages
    const int first = static_cast<int>(g) * 10;
    for (int s = 0; s < 10; ++s) out.push_back({channelAt(first + s), tenSlot(s, W, H)});
}

}  // namespace

Plan planSplitMode(const State& s, int m, int st, int fg, float W, float H) {
    Plan p;
    p.next = s;
    // No layout below 1: the plan keeps state s and returns before the state update below.
    if (m < 1) {
        p.changed = false;
        return p;
    }
    // A new layout without a forced page starts at its first page, except layout 1, which shows
    // start channel st and stores st as its page.
    if (m != s.splitMode && fg == 0) {
        p.hideAll = true;
        if (m == 10) {
            placeTenPage(p.place, 0, W, H);
        } else {
            const int f = m == 1 ? st : 0;
            const int slots = std::min(m, kMaxSlots);
            for (int k = 0; k < slots; ++k) p.place.push_back({f + k, gridSlot(m, k, W, H)});
        }
        p.next.groupCount = m == 1 ? st : 0;
    } else if (m <= 10) {
        // The next page is taken while (g+1)*m stays within 15, else page 0: layout 4 cycles
        // 0,1,2,3 and layout 9 cycles 0,1. A non-zero forced page wins, so page 0 itself cannot be
        // forced.
        const int64_t g = s.groupCount;
        int64_t g2;
        if (fg != 0)
            g2 = fg;
        else
            g2 = (g + 1) * m <= 15 ? g + 1 : 0;
        p.pageTurn = true;
        p.prevFirst = static_cast<int>(g * m);
        p.prevEnd = static_cast<int>(g * m + m);
        p.currFirst = static_cast<int>(g2 * m);
        p.currEnd = static_cast<int>(g2 * m + m);
        if (m != s.splitMode) {
            p.hideAll = true;
        } else {
            for (int64_t i = g * m; i < g * m + m; ++i)
                if (i >= 0 && i < kMaxSlots) p.hide.push_back(static_cast<int>(i));
        }
        if (m == 10)
            placeTenPage(p.place, g2, W, H);
        else
            placeGridPage(p.place, m, g2, W, H);
        p.next.groupCount = static_cast<int>(g2);
    }
    // Layout 16 (and above) again: no tile moves and the page stays.

    if (s.splitMode != 1) p.next.prevSplitMode = s.splitMode;
    p.next.splitMode = m;

    // Example: layout 1 at start channel 5 asks video for [5, 6); layout 16 on page 0 asks for
    // channels 0..15.
    const int64_t first = int64_t(p.next.splitMode) * p.next.groupCount;
    p.liveFirst = static_cast<int>(first);
    p.liveEnd = static_cast<int>(first + p.next.splitMode);
    const int slots = std::min(m, kMaxSlots);
    for (int k = 0; k < slots; ++k) {
        const int64_t pos = first + k;
        if (pos < 0 || pos >= 2 * kMaxSlots) continue;
        const int ch = channelAt(static_cast<int>(pos));
        if (isChannel(ch)) p.videoOn.push_back(ch);
    }
    return p;
}

std::vector<Placement> pagePlacements(const State& s, float W, float H) {
    std::vector<Placement> out;
    const int m = s.splitMode;
    if (m == 10)
        placeTenPage(out, s.groupCount, W, H);
    else if (m >= 1 && m <= kMaxSlots && (m < 10 || m == kMaxSlots))
        placeGridPage(out, m, s.groupCount, W, H);
    std::erase_if(out, [](const Placement& pl) { return !isChannel(pl.ch); });
    return out;
}

bool onVisiblePage(int ch, int splitMode, int groupCount) {
    const int64_t first = int64_t(groupCount) * splitMode;
    const int64_t end = first + splitMode;
    if (first <= ch && ch < end) return true;
    // Past 15, a page also holds channel ch at its wrapped position ch + 16. Example layout 9,
    // page 1: [9, 18) holds 17, so channel 1 counts and channel 2 does not.
    return end >= kMaxSlots && first <= int64_t(ch) + 16 && int64_t(ch) + 16 < end;
}

}  // namespace layout
