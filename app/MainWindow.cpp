/*
 * A main window with one Main_Dialog as its central widget, a fixed toolbar that ToolbarDelegate
 * fills, and the shared File menu on its menu bar. Closing goes through windowShouldClose, which
 * hides and resets the dialog before the close is accepted.
 */
#include "app/MainWindow.h"

#include "app/MainMenu.h"
#include "app/ToolbarDelegate.h"
#include "live/Main_Dialog.h"
#include "live/MainMenuLink.h"
#include "platform/Log.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QToolBar>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Velto Client"));
    m_dlg = new Main_Dialog(this);
    setCentralWidget(m_dlg);

    auto* toolbar = new QToolBar(QStringLiteral("Toolbar"), this);
    toolbar->setObjectName(QStringLiteral("mainToolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setMovable(false);
    m_toolbarDelegate = new ToolbarDelegate(this);
    m_toolbarDelegate->setWindow(this);
    m_toolbarDelegate->populate(toolbar);
    addToolBar(Qt::TopToolBarArea, toolbar);

    // The menu must already exist, as main.cpp makes it before the first window; otherwise this
    // window gets no File menu.
    if (MainMenu* menu = MainMenu::application()) menuBar()->addMenu(menu);
}

bool MainWindow::modalSiteEntry() {
    // The window does nothing when no menu is registered, and returns true either way.
    if (MainMenuLink* menu = MainMenuLink::application()) menu->setSiteEntryOpened(true);
    return true;
}

bool MainWindow::windowShouldClose() {
    platform::log("window Should Close");
    if (m_dlg) {
        m_dlg->setHidden(true);
        m_dlg->reset();
    }
    // Always true, so closeEvent always accepts the close.
    return true;
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (windowShouldClose())
        e->accept();
    else
        e->ignore();
}
