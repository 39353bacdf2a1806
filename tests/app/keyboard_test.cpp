// The windows from the keyboard: Enter in a connect field presses Connect,
// Enter in a time field Go To Time while it is enabled, Ctrl+W closes the
// active window and Ctrl+Q every window, which ends the application.
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/SearchWindow.h"
#include "app/YBX_ClientAppDelegate.h"
#include "live/Main_Dialog.h"
#include "playback/SearchDialog.h"
#include "protocol/playback_speed.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using testsupport::waitUntil;

// The window is the active one, as a click on it makes it.
bool activate(QWidget* w) {
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

TEST(AppKeys, EnterInAConnectFieldPressesConnectInBothWindows) {
    MainWindow live;
    SearchWindow search;
    for (Main_Dialog* d : {live.dialog(), static_cast<Main_Dialog*>(search.m_dlg())}) {
        d->window()->show();
        ASSERT_TRUE(activate(d->window()));
        // No address: each session ends at once with "Connection Failed".
        d->m_textField_IPDNS->clear();
        QSignalSpy pressed(d->m_connectButton, &QPushButton::clicked);
        for (QLineEdit* f : {d->m_textField_IPDNS, d->m_textField_Port, d->m_textField_ID, d->m_textField_Pwd}) {
            SCOPED_TRACE(f->accessibleName().toStdString());
            QTest::keyClick(f, Qt::Key_Return);
            EXPECT_EQ(pressed.count(), 1);
            // Connecting: the fields are locked, Enter goes nowhere. (The
            // session thread may have ended already; its controls come later.)
            EXPECT_EQ(d->m_connectButton->text(), "Connecting...");
            EXPECT_FALSE(f->isEnabled());
            ASSERT_TRUE(waitUntil([&] { return f->isEnabled() && d->m_textField_Time->text() == "Connection Failed"; },
                                  30000));
            pressed.clear();
        }
    }
}

TEST(AppKeys, EnterInATimeFieldPressesGoToTimeOnlyWhileItIsEnabled) {
    SearchWindow w;
    w.show();
    ASSERT_TRUE(activate(&w));
    SearchDialog& d = *w.m_dlg();
    QSignalSpy pressed(d.m_goBackButton, &QPushButton::clicked);
    for (QLineEdit* f : {d.m_textField_Hour, d.m_textField_Minute, d.m_textField_Second}) {
        SCOPED_TRACE(f->accessibleName().toStdString());
        d.setGoBackEnabled(true);
        d.m_goBackButton->setEnabled(false);
        QTest::keyClick(f, Qt::Key_Return);
        EXPECT_EQ(pressed.count(), 0);
        d.m_goBackButton->setEnabled(true);
        QTest::keyClick(f, Qt::Key_Return);
        EXPECT_EQ(pressed.count(), 1);
        EXPECT_EQ(d.getCurrPlaySpeed(), playspeed::SPEED_PLAY_X1);  // Go To Time's command
        pressed.clear();
        d.searchTransfer(playspeed::SPEED_STOP, 0);
    }
}

TEST(AppKeys, CtrlWClosesTheActiveWindowOnlyAndCtrlQEveryWindowWhichEndsTheApplication) {
    testsupport::LogCapture log;
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    YBX_ClientAppDelegate delegate;
    delegate.install(*qApp);
    MainMenu menu;
    MainWindow* a = menu.newWindow();
    MainWindow* b = menu.newWindow();
    QPointer<SearchWindow> s = menu.search();

    ASSERT_TRUE(activate(a));
    QTest::keyClick(a, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(a->isVisible());
    EXPECT_EQ(a->dialog()->getView(0), nullptr);  // closed as by its close button: the view is reset
    EXPECT_TRUE(b->isVisible());
    ASSERT_FALSE(s.isNull());
    EXPECT_TRUE(s->isVisible());

    QTimer quit, safety;
    quit.setSingleShot(true);
    QObject::connect(&quit, &QTimer::timeout, [&] {
        if (activate(s)) QTest::keyClick(s, Qt::Key_Q, Qt::ControlModifier);
    });
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    quit.start(0);
    safety.start(60000);  // long enough for a busy machine under sanitizers
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(b->isVisible());
    EXPECT_TRUE(s.isNull() || !s->isVisible());
    EXPECT_EQ(b->dialog()->getView(0), nullptr);
    EXPECT_TRUE(log.hasLine("Terminate"));
}

}  // namespace
