#pragma once
// Tile layouts and paging of the live view, as plain values: no widget here.
// Frames are in the box's coordinates with the origin at the bottom-left and
// y growing upward; toTopLeft() is the one place where y turns into Qt's.
#include <vector>

namespace layout {

struct Frame {
    float x = 0, y = 0, w = 0, h = 0;
};

struct Rect {  // top-left origin, whole numbers
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// Slot s of a square grid layout (1, 4, 9, 16 tiles) in a box of W x H.
Frame gridSlot(int mode, int slot, float W, float H);
// Slot s of the 10-tile layout: 0-7 small (two upper rows of a 4 x 4 grid), 8-9 large.
Frame tenSlot(int slot, float W, float H);
// Either of the above, by layout.
Frame slotFrame(int mode, int slot, float W, float H);

// Qt's y = H - y - height.
Rect toTopLeft(const Frame& f, float boxHeight);

// Position i of a page shows channel i, or i - 16 past the last channel.
inline int channelAt(int position) { return position > 15 ? position - 16 : position; }

struct State {
    int splitMode = 16;
    int prevSplitMode = 16;
    int groupCount = 0;
};

struct Placement {
    int ch;  // may lie outside 0-15: then there is no tile to place
    Frame frame;
};

struct Plan {
    bool changed = true;          // false: the request is ignored (no such layout)
    bool hideAll = false;         // hide every tile before placing
    std::vector<int> hide;        // channels hidden (after hideAll)
    std::vector<Placement> place; // placed and shown, in this order
    bool pageTurn = false;        // a next page or a forced page: the log line below
    int prevFirst = 0, prevEnd = 0, currFirst = 0, currEnd = 0;
    State next;
    int liveFirst = 0, liveEnd = 0;  // positions asked for video, [first, end)
    std::vector<int> videoOn;        // channels asked for video, in order
};

// The layout change (layout m, start channel st, forced page fg) from state s.
// A forced page that also changes the layout hides every tile first, as a new
// layout does, so that no tile of the old layout stays on screen.
Plan planSplitMode(const State& s, int m, int st, int fg, float W, float H);

// Frames of the tiles of the shown page, for a box of a new size (no tile is
// shown or hidden).
std::vector<Placement> pagePlacements(const State& s, float W, float H);

// The selected channel is on the shown page (wrapped positions of page 1 of
// layouts 9 and 10 count).
bool onVisiblePage(int ch, int splitMode, int groupCount);

}  // namespace layout
