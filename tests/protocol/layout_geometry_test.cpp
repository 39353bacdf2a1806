// Tile frames and paging of the layouts, as plain values.
#include "protocol/layout_geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using layout::Frame;
using layout::Plan;
using layout::State;

// One expected tile: the W x H box, the layout mode (its tile count), the slot index and the
// frame. Frames measure y up from the bottom edge, so slot 0 of layout 16 has the largest y (446)
// and slot 15 the smallest (11).
struct FrameCase {
    float W, H;
    int mode, slot;
    Frame want;
};

// In 800 x 600 the layout-16 values fit an 11-pixel margin and a step of tile plus 2: slot 15's x
// is 11 + 3 × 195, and slot 0's y is 11 + 3 × 145. Layout 10 puts eight small tiles (193 x 143) in
// its top two rows and two large ones (388 x 287) along the bottom.
TEST(LayoutGeometry, FramesOfEveryLayoutInTwoBoxes) {
    const FrameCase cases[] = {
        {800, 600, 16, 0, {11, 446, 193, 143}},  {800, 600, 16, 15, {596, 11, 193, 143}},
        {800, 600, 9, 0, {11, 397, 258, 191}},   {800, 600, 9, 8, {531, 11, 258, 191}},
        {800, 600, 4, 0, {11, 301, 388, 288}},   {800, 600, 4, 3, {401, 11, 388, 288}},
        {800, 600, 1, 0, {11, 11, 778, 578}},    {800, 600, 10, 0, {11, 446, 193, 143}},
        {800, 600, 10, 4, {11, 301, 193, 143}},  {800, 600, 10, 7, {596, 301, 193, 143}},
        {800, 600, 10, 8, {11, 11, 388, 287}},   {800, 600, 10, 9, {401, 11, 388, 287}},
        {1024, 768, 16, 5, {262, 385, 249, 185}}, {1024, 768, 9, 4, {345, 260, 332, 247}},
        {1024, 768, 4, 1, {513, 385, 500, 372}}, {1024, 768, 10, 9, {513, 11, 500, 371}},
        {1024, 768, 10, 3, {764, 572, 249, 185}},
    };
    for (const FrameCase& c : cases) {
        const Frame f = layout::slotFrame(c.mode, c.slot, c.W, c.H);
        // Names the case in failure messages, such as 16/15 in 800x600.
        const std::string at = std::to_string(c.mode) + "/" + std::to_string(c.slot) + " in " +
                               std::to_string(int(c.W)) + "x" + std::to_string(int(c.H));
        EXPECT_EQ(f.x, c.want.x) << at;
        EXPECT_EQ(f.y, c.want.y) << at;
        EXPECT_EQ(f.w, c.want.w) << at;
        EXPECT_EQ(f.h, c.want.h) << at;
    }
}

TEST(LayoutGeometry, TopLeftCoordinatesTurnYOnce) {
    // Bottom-left tile 15 of layout 16 in 800 x 600 sits at the bottom in Qt's terms too.
    EXPECT_EQ(layout::toTopLeft(layout::slotFrame(16, 15, 800, 600), 600), (layout::Rect{596, 446, 193, 143}));
    // The top-left y is the height minus y minus h. Slot 0 gives 600 − 446 − 143 = 11, and slot 8
    // of layout 10 gives 600 − 11 − 287 = 302.
    EXPECT_EQ(layout::toTopLeft(layout::slotFrame(16, 0, 800, 600), 600), (layout::Rect{11, 11, 193, 143}));
    EXPECT_EQ(layout::toTopLeft(layout::slotFrame(10, 8, 800, 600), 600), (layout::Rect{11, 302, 388, 287}));
}

// The shown channels after a sequence of layout requests, starting from set-up.
std::vector<int> shownAfter(State& s, int m, int st = 0, int fg = 0) {
    // st is the start channel and fg the saved page handed to planSplitMode. The returned next
    // state replaces s, so successive calls act like successive button presses, and the channels
    // come back in placement order.
    const Plan p = layout::planSplitMode(s, m, st, fg, 800, 600);
    s = p.next;
    std::vector<int> chans;
    for (const auto& pl : p.place) chans.push_back(pl.ch);
    return chans;
}

// Asking again for the layout on screen moves to the page after it; a page is mode channels long
// and the count wraps after channel 15.
TEST(LayoutPaging, SameButtonTurnsPages) {
    using V = std::vector<int>;
    State s;
    EXPECT_EQ(shownAfter(s, 4), (V{0, 1, 2, 3}));
    EXPECT_EQ(shownAfter(s, 4), (V{4, 5, 6, 7}));
    EXPECT_EQ(shownAfter(s, 4), (V{8, 9, 10, 11}));
    EXPECT_EQ(shownAfter(s, 4), (V{12, 13, 14, 15}));
    EXPECT_EQ(shownAfter(s, 4), (V{0, 1, 2, 3}));

    s = {};
    EXPECT_EQ(shownAfter(s, 9), (V{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Layout 9's second page starts at 9 and fills its last two tiles with channels 0 and 1. The
    // press after it goes back to page 0 rather than starting at 18.
    EXPECT_EQ(shownAfter(s, 9), (V{9, 10, 11, 12, 13, 14, 15, 0, 1}));
    EXPECT_EQ(shownAfter(s, 9), (V{0, 1, 2, 3, 4, 5, 6, 7, 8}));

    s = {};
    // The first press switches to layout 10 on page 0. The plan below is the second press: page 1,
    // from channel 10.
    shownAfter(s, 10);
    const Plan p = layout::planSplitMode(s, 10, 0, 0, 800, 600);
    ASSERT_EQ(p.place.size(), 10u);
    // Positions 10 to 19 run 10..15 and then 0..3. So the eighth tile holds channel 1, and the two
    // large bottom tiles hold channels 2 and 3.
    EXPECT_EQ(p.place[7].ch, 1);
    EXPECT_EQ(p.place[7].frame.w, 193);  // small
    EXPECT_EQ(p.place[8].ch, 2);
    EXPECT_EQ(p.place[9].ch, 3);
    EXPECT_EQ(p.place[9].frame.w, 388);  // large
}

TEST(LayoutPaging, SixteenAgainMovesNothingButAsksForEveryChannel) {
    State s;
    // From a fresh State, layout 16 is handled as a repeat of the layout on screen: no tile moves
    // or hides, yet videoOn still lists all sixteen channels.
    const Plan p = layout::planSplitMode(s, 16, 0, 0, 800, 600);
    EXPECT_FALSE(p.hideAll);
    EXPECT_TRUE(p.place.empty());
    EXPECT_TRUE(p.hide.empty());
    EXPECT_EQ(p.next.prevSplitMode, 16);
    EXPECT_EQ(p.videoOn, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(LayoutPaging, SingleTileStepsThroughChannelsAndKeepsThePreviousLayout) {
    State s;
    shownAfter(s, 9);
    // Each press of layout 1 shows the next single channel, counted in groupCount, while
    // prevSplitMode keeps the 9 that was on screen before.
    for (int expect = 0; expect < 16; ++expect) {
        const std::vector<int> shown = shownAfter(s, 1);
        ASSERT_EQ(shown, std::vector<int>{expect});
        EXPECT_EQ(s.groupCount, expect);
        EXPECT_EQ(s.prevSplitMode, 9);
    }
    EXPECT_EQ(shownAfter(s, 1), std::vector<int>{0});  // wraps from 15
}

TEST(LayoutPaging, DoubleClickRoundTripsReturnToTheSavedPage) {
    State s;
    shownAfter(s, 4);
    shownAfter(s, 4);
    shownAfter(s, 4);  // page 2: channels 8-11
    const int saved = s.groupCount;
    ASSERT_EQ(saved, 2);
    // Start channel 9 and saved page 0 open the single view of channel 9, and prevSplitMode
    // remembers layout 4.
    EXPECT_EQ(shownAfter(s, 1, 9, 0), std::vector<int>{9});
    EXPECT_EQ(s.prevSplitMode, 4);
    // Going back passes the saved page, so page 2 (channels 8 to 11) returns rather than any page
    // counted from the single view.
    const Plan back = layout::planSplitMode(s, s.prevSplitMode, 9, saved, 800, 600);
    EXPECT_TRUE(back.hideAll);  // no tile of the single view stays on top
    std::vector<int> shown;
    for (const auto& pl : back.place) shown.push_back(pl.ch);
    EXPECT_EQ(shown, (std::vector<int>{8, 9, 10, 11}));
    EXPECT_EQ(back.next.groupCount, 2);
    EXPECT_EQ(back.next.splitMode, 4);
    EXPECT_EQ(back.next.prevSplitMode, 4);  // leaving layout 1 does not record it
}

TEST(LayoutPaging, NextPageHidesOnlyTheOldPage) {
    State s;
    shownAfter(s, 4);
    // The second request for layout 4 turns from page 0 to page 1, and only channels 0 to 3 are
    // hidden. The plan reports the old page's first position and the new page's first and end
    // positions.
    const Plan p = layout::planSplitMode(s, 4, 0, 0, 800, 600);
    EXPECT_FALSE(p.hideAll);
    EXPECT_EQ(p.hide, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(p.pageTurn);
    EXPECT_EQ(p.prevFirst, 0);
    EXPECT_EQ(p.currFirst, 4);
    EXPECT_EQ(p.currEnd, 8);

    // Page 1 of layout 9 hides positions 9-15 only: 16 and 17 are channels of page 0.
    State n;
    shownAfter(n, 9);
    shownAfter(n, 9);
    // This third request returns to page 0.
    const Plan q = layout::planSplitMode(n, 9, 0, 0, 800, 600);
    EXPECT_EQ(q.hide, (std::vector<int>{9, 10, 11, 12, 13, 14, 15}));
}

TEST(LayoutPaging, LiveVideoGoesToThePageChannelsInOrder) {
    State s;
    shownAfter(s, 10);
    // liveFirst and liveEnd are page positions (10 to 20) and may run past 15. videoOn brings them
    // back into channels 0 to 15.
    const Plan p = layout::planSplitMode(s, 10, 0, 0, 800, 600);
    EXPECT_EQ(p.liveFirst, 10);
    EXPECT_EQ(p.liveEnd, 20);
    EXPECT_EQ(p.videoOn, (std::vector<int>{10, 11, 12, 13, 14, 15, 0, 1, 2, 3}));
}

TEST(LayoutPaging, SelectionFrameOnlyOnTheShownPage) {
    // The arguments are channel, layout and page. Page 1 of layout 9 covers positions 9 to 17, so
    // channel 1 is on it. Page 1 of layout 10 covers 10 to 19, which reaches channel 3 but not 4.
    EXPECT_TRUE(layout::onVisiblePage(1, 9, 1));  // wrapped position 17 of page 1
    EXPECT_TRUE(layout::onVisiblePage(1, 9, 0));
    EXPECT_FALSE(layout::onVisiblePage(2, 9, 1));
    EXPECT_TRUE(layout::onVisiblePage(3, 10, 1));
    EXPECT_FALSE(layout::onVisiblePage(4, 10, 1));
    EXPECT_FALSE(layout::onVisiblePage(3, 4, 1));
    EXPECT_TRUE(layout::onVisiblePage(15, 16, 0));
    EXPECT_TRUE(layout::onVisiblePage(7, 1, 7));
    EXPECT_FALSE(layout::onVisiblePage(6, 1, 7));
}

TEST(LayoutPaging, NoSuchLayoutChangesNothing) {
    State s;
    // Layout 0 is none of the layouts, so the plan reports no change.
    const Plan p = layout::planSplitMode(s, 0, 0, 0, 800, 600);
    EXPECT_FALSE(p.changed);
    EXPECT_TRUE(p.videoOn.empty());
    // A start channel outside 0-15 places no tile and asks for nothing.
    const Plan q = layout::planSplitMode(s, 1, 40, 0, 800, 600);
    EXPECT_TRUE(q.videoOn.empty());
}

}  // namespace
