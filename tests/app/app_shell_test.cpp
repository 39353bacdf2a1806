// The application shell: main menu, main windows, toolbar, delegate.
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/ToolbarDelegate.h"
#include "app/YBX_ClientAppDelegate.h"
#include "live/Main_Dialog.h"
#include "live/TwoFaceButton.h"
#include "live/VideoCIView.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "support/log_capture.h"
#include "support/sim_recorder.h"
#include "support/wait.h"
#include "tools/recorder-sim/RecorderSim.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace {

using testsupport::waitUntil;

// Checks the allowed and default identifier lists, that only known identifiers make actions, and
// that populate puts the two named actions on a toolbar.
TEST(AppToolbar, PlaybackAndLiveWithTheSpacingItems) {
    ToolbarDelegate d;
    EXPECT_EQ(d.toolbarAllowedItemIdentifiers(nullptr),
              (QStringList{"playback", "live", ToolbarDelegate::kFlexibleSpace, ToolbarDelegate::kSpace,
                           ToolbarDelegate::kSeparator}));
    EXPECT_EQ(d.toolbarDefaultItemIdentifiers(nullptr),
              (QStringList{ToolbarDelegate::kFlexibleSpace, "playback", "live"}));
    // The test takes ownership of each action it is given.
    std::unique_ptr<QAction> playback(d.itemForItemIdentifier(nullptr, "playback", true));
    std::unique_ptr<QAction> live(d.itemForItemIdentifier(nullptr, "live", true));
    ASSERT_TRUE(playback && live);
    EXPECT_EQ(playback->text(), "Playback");
    EXPECT_EQ(playback->iconText(), "Playback");
    EXPECT_EQ(live->text(), "Live");
    EXPECT_FALSE(playback->icon().isNull());
    EXPECT_EQ(d.itemForItemIdentifier(nullptr, "search", true), nullptr);

    QToolBar bar;
    d.populate(&bar);
    QStringList texts;
    for (QAction* a : bar.actions())
        if (!a->text().isEmpty()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Playback", "Live"}));
}

// Each test gets a fresh MainMenu, which MainMenu::application() is expected to return.
class AppMenu : public ::testing::Test {
protected:
    MainMenu menu;
};

TEST_F(AppMenu, NewOpensAnotherWindowWithItsOwnViewAndTheMenu) {
    MainWindow* a = menu.newWindow();
    MainWindow* b = menu.newWindow();
    ASSERT_EQ(menu.windows().size(), 2u);
    EXPECT_TRUE(a->isVisible());
    EXPECT_TRUE(b->isVisible());
    ASSERT_NE(a->dialog(), nullptr);
    EXPECT_NE(a->dialog(), b->dialog());
    EXPECT_EQ(a->centralWidget(), a->dialog());
    // Each window's menu bar holds the shared menu's action.
    EXPECT_TRUE(a->menuBar()->actions().contains(menu.menuAction()));
    EXPECT_EQ(MainMenu::application(), &menu);
    // The menu's own item opens one more.
    ASSERT_FALSE(menu.actions().isEmpty());
    // Triggering the menu's first action opens a third window.
    menu.actions().first()->trigger();
    EXPECT_EQ(menu.windows().size(), 3u);
}

TEST_F(AppMenu, PickedSiteGoesToTheOwnerOnceWhenTheListCloses) {
    Main_Dialog owner;
    Main_Dialog other;
    // The entry button on its site-list face registers the owner.
    QTest::mouseClick(owner.m_entryAndSetupButton, Qt::LeftButton);
    EXPECT_EQ(menu.SiteEntryOwner(), &owner);
    EXPECT_TRUE(menu.isSiteEntryOpened());

    // Closed without a pick: nothing is handed over, the owner stays.
    menu.setSiteEntryOpened(false);
    EXPECT_EQ(owner.m_textField_IPDNS->text(), "127.0.0.1");
    EXPECT_EQ(menu.SiteEntryOwner(), &owner);

    menu.setSiteEntryOpened(true);
    // The entry follows the menu's order: name, IP/DNS, port, ID, password; no field is checked
    // for the name.
    menu.SetEntryInfo({"Shop", "rec.example", "6001", "guest", "pw"});
    EXPECT_TRUE(menu.IsSelected());
    // The pick reaches the owner only on close, and only the owner; the owner, the pick and the
    // opened flag are then all cleared.
    menu.setSiteEntryOpened(false);
    EXPECT_EQ(owner.m_textField_IPDNS->text(), "rec.example");
    EXPECT_EQ(owner.m_textField_Port->text(), "6001");
    EXPECT_EQ(owner.m_textField_ID->text(), "guest");
    EXPECT_EQ(owner.m_textField_Pwd->text(), "pw");
    EXPECT_EQ(other.m_textField_IPDNS->text(), "127.0.0.1");
    EXPECT_EQ(menu.SiteEntryOwner(), nullptr);
    EXPECT_FALSE(menu.IsSelected());
    EXPECT_FALSE(menu.isSiteEntryOpened());

    // A pick for an owner that is connected meanwhile is dropped, and forgotten.
    menu.setSiteEntryOwner(&other);
    menu.SetEntryInfo({"", "", "", "", ""});
    other.m_isConnected = 1;
    menu.setSiteEntryOpened(false);
    EXPECT_EQ(other.m_textField_IPDNS->text(), "127.0.0.1");
    EXPECT_EQ(menu.SiteEntryOwner(), nullptr);
    EXPECT_FALSE(menu.IsSelected());
    other.m_isConnected = 0;
}

TEST_F(AppMenu, RemoteSetupOnlyForTheAdministrator) {
    Main_Dialog dlg;
    dlg.m_isConnected = 1;
    // When connected, the entry button turns into Remote Setup.
    dlg.alterEntrySetupButton();
    ASSERT_EQ(dlg.m_entryAndSetupButton->text(), "Remote Setup");

    QString alertTitle;
    QTimer closer;
    // The click opens a modal alert and blocks until it closes, so this timer looks for the alert
    // every 10 ms, records its title and presses OK.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            alertTitle = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start(10);
    dlg.m_textField_ID->setText("guest");
    QTest::mouseClick(dlg.m_entryAndSetupButton, Qt::LeftButton);
    closer.stop();
    EXPECT_EQ(alertTitle, "Remote Setup - Unauthorized ID");
    EXPECT_EQ(menu.remoteSetupDevType(), 0);
    // A refused ID requests no setup and registers no site-list owner.
    EXPECT_EQ(menu.SiteEntryOwner(), nullptr);

    const struct {
        uint8_t deviceType;
        int devType;
    } cases[] = {{199, 1}, {200, 2}};
    for (const auto& c : cases) {
        dlg.m_textField_ID->setText("RUVOK");
        dlg.m_textField_IPDNS->setText("shop.ddns.example");
        // The setup address comes from m_dvr_addr, while the IPDNS field becomes the setup's name.
        std::snprintf(dlg.m_dvr_addr, sizeof dlg.m_dvr_addr, "%s", "rec.example");
        dlg.m_loginParam[0].device_type = c.deviceType;
        dlg.m_loginParam[0].web_port = 8080;
        QTest::mouseClick(dlg.m_entryAndSetupButton, Qt::LeftButton);
        EXPECT_EQ(menu.remoteSetupDevType(), c.devType);
        EXPECT_EQ(menu.remoteSetupIpDns(), "rec.example");
        EXPECT_EQ(menu.remoteSetupWebPort(), 8080);
        EXPECT_EQ(menu.remoteSetupName(), "shop.ddns.example");
    }
    dlg.m_isConnected = 0;
}

// Fills the connect form of one window and clicks Connect.
void connectWindow(MainWindow& w, int port) {
    Main_Dialog* d = w.dialog();
    d->m_textField_IPDNS->setText("127.0.0.1");
    d->m_textField_Port->setText(QString::number(port));
    d->m_textField_Pwd->setText("pw-app-secret");
    QTest::mouseClick(d->m_connectButton, Qt::LeftButton);
}

TEST(AppWindow, ClosingAWindowStopsItsSessionOnly) {
    // Port 0 lets each recorder pick a free port, which start returns; a value that is not
    // positive means the recorder did not start.
    sim::RecorderSim recA(testsupport::smallRecorder(4)), recB(testsupport::smallRecorder(4));
    const int portA = recA.start("127.0.0.1", 0), portB = recB.start("127.0.0.1", 0);
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);
    MainWindow a, b;
    a.show();
    b.show();
    connectWindow(a, portA);
    connectWindow(b, portB);
    // Each session opens four connections, and both sessions must be streaming before one is
    // closed.
    ASSERT_TRUE(waitUntil([&] { return recA.connectionsOpen() == 4 && recB.connectionsOpen() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return recA.streaming(3) && recB.streaming(3); }));

    // Closing window a stops its thread, drops its views and frame buffers and closes its
    // connections; its recorder sees a reset for each of the four.
    EXPECT_TRUE(a.close());
    EXPECT_FALSE(a.isVisible());
    EXPECT_TRUE(a.dialog()->isHidden());
    EXPECT_FALSE(a.dialog()->tcpCommThread.isSet());
    EXPECT_EQ(a.dialog()->getView(0), nullptr);
    EXPECT_EQ(a.dialog()->outAVpict[0].data[0], nullptr);
    EXPECT_TRUE(waitUntil([&] { return recA.connectionsOpen() == 0; }));
    EXPECT_EQ(recA.resetsSeen(), 4);

    // The other window's session goes on.
    const uint64_t framesB = recB.framesSent(2);
    EXPECT_TRUE(waitUntil([&] { return recB.framesSent(2) > framesB + 3; }));
    EXPECT_EQ(recB.connectionsOpen(), 4);
    EXPECT_TRUE(b.dialog()->tcpCommThread.isRunning());
    b.close();
    EXPECT_TRUE(waitUntil([&] { return recB.connectionsOpen() == 0; }));
}

TEST(AppDelegate, TheLastWindowClosingQuitsTheApplication) {
    testsupport::LogCapture log;
    // Hides windows left over from earlier tests so that only this test's windows decide which one
    // is last.
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    YBX_ClientAppDelegate delegate;
    delegate.install(*qApp);
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());

    MainMenu menu;
    MainWindow first;
    delegate.setWindow(&first);
    first.show();
    MainWindow* second = menu.newWindow();
    // The closes are 100 ms apart, so the application quits only after the second window closes.
    QTimer::singleShot(50, &first, [&] { first.close(); });
    QTimer::singleShot(150, second, [&] { second->close(); });
    QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(99); });  // safety net, long enough for a busy machine under sanitizers
    // exec returns 0 when the last close quits the application; 99 would mean the safety timer
    // ended it.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(log.hasLine("Terminate"));
}

}  // namespace
