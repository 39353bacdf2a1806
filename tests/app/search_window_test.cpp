// Search windows in the application shell: the menu item opens one more each
// time, and closing one stops its own playback session only.
#include "app/MainMenu.h"
#include "app/SearchWindow.h"
#include "support/search_session.h"

#include <QAction>
#include <QMenuBar>
#include <QPointer>
#include <gtest/gtest.h>

using searchtest::waitUntil;

// Triggering the second menu item twice gives two visible search windows, each with its own dialog
// as central widget.
TEST(AppSearchMenu, EachPressOpensOneMoreSearchWindowWithItsOwnView) {
    MainMenu menu;
    const QList<QAction*> items = menu.actions();
    // Both items are indexed below, so fewer than two must stop the test here.
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items[0]->text().remove('&'), "New Window");
    EXPECT_EQ(items[1]->text().remove('&'), "New Search Window");

    items[1]->trigger();
    items[1]->trigger();
    const std::vector<SearchWindow*> open = menu.searchWindows();
    ASSERT_EQ(open.size(), 2u);
    for (SearchWindow* w : open) {
        EXPECT_TRUE(w->isVisible());
        ASSERT_NE(w->m_dlg(), nullptr);
        EXPECT_EQ(w->centralWidget(), w->m_dlg());
        // Every window's menu bar holds the one menu's action.
        EXPECT_TRUE(w->menuBar()->actions().contains(menu.menuAction()));
    }
    EXPECT_NE(open[0]->m_dlg(), open[1]->m_dlg());

    // A closed search window goes away; the other stays.
    QPointer<SearchWindow> first = open[0];
    EXPECT_TRUE(first->close());
    // The QPointer turns null only once the closed window is destroyed, so the test waits for it.
    EXPECT_TRUE(waitUntil([&] { return first.isNull(); }, 30000));
    EXPECT_EQ(menu.searchWindows().size(), 1u);
}

// Two simulators on their own ports, so each window's session can be counted apart from the
// other's.
TEST(AppSearchWindow, ClosingStopsItsSessionOnlyAndTheEntryButtonFollowsTheConnection) {
    viewtest::LogCapture log;
    sim::RecorderSim recA(viewtest::smallRecorder(4, true)), recB(viewtest::smallRecorder(4, true));
    const int portA = recA.start("127.0.0.1", 0), portB = recB.start("127.0.0.1", 0);
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);
    SearchWindow a, b;
    a.show();
    b.show();
    SearchDialog& da = *a.m_dlg();
    SearchDialog& db = *b.m_dlg();
    EXPECT_EQ(da.m_entryAndSetupButton->text(), "Site List");
    ASSERT_TRUE(searchtest::connect(da, portA));
    ASSERT_TRUE(searchtest::connect(db, portB));
    // Both sessions must be fully open before one window closes; only then can a drop in recA's
    // count come from closing a alone.
    ASSERT_TRUE(waitUntil([&] { return recA.connectionsOpen() == 4 && recB.connectionsOpen() == 4; }));
    // Once connected the entry button offers the recorder's setup.
    EXPECT_TRUE(waitUntil([&] { return da.m_entryAndSetupButton->text() == "Remote Setup"; }, 30000));

    // Closing the window must hide its dialog, clear all three search threads and leave playback
    // at SPEED_STOP, all before close returns.
    EXPECT_TRUE(a.close());
    EXPECT_TRUE(da.isHidden());
    EXPECT_TRUE(da.getCloseSearch());
    EXPECT_FALSE(da.searchCommThread.isSet());
    EXPECT_FALSE(da.searchRecvThread.isSet());
    EXPECT_FALSE(da.searchRenderThread.isSet());
    EXPECT_EQ(da.getCurrPlaySpeed(), playspeed::SPEED_STOP);
    EXPECT_TRUE(waitUntil([&] { return recA.connectionsOpen() == 0; }));

    // The other window's session goes on, and answers its calendar.
    EXPECT_TRUE(db.searchCommThread.isRunning());
    EXPECT_EQ(recB.connectionsOpen(), 4);
    // Count the date requests already seen, so the wait below needs a new request from the forward
    // click, not an earlier one.
    const size_t asked = searchtest::blocksOn(recB, 0, ASK_LOGDATE).size();
    db.m_calenda->onClickForward();
    EXPECT_TRUE(waitUntil([&] { return searchtest::blocksOn(recB, 0, ASK_LOGDATE).size() > asked; }, 30000));

    // Pressing the connect button of a connected dialog disconnects it, and the entry button goes
    // back to "Site List".
    db.connectButtonPressed(db.m_connectButton);
    EXPECT_TRUE(waitUntil([&] { return db.m_entryAndSetupButton->text() == "Site List"; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return recB.connectionsOpen() == 0; }));
    log.expectNoPassword();
}
