/*
 * A main window with one SearchDialog and the shared File menu. Closing hides the dialog, then
 * calls its reset and setClose, and always accepts; windows made by MainMenu::search() are then
 * deleted.
 */
#include "app/SearchWindow.h"

#include "app/MainMenu.h"
#include "platform/Log.h"
#include "playback/SearchDialog.h"

#include <QCloseEvent>
#include <QMenuBar>

SearchWindow::SearchWindow(QWidget* parent) : QMainWindow(parent) {
    platform::log("searh window awakeFromNib");
    setWindowTitle(QStringLiteral("Velto Client - Search"));
    m_dialog = new SearchDialog(this);
    setCentralWidget(m_dialog);
    // Adding the menu needs it to exist first; without one, the window has no File menu.
    if (MainMenu* menu = MainMenu::application()) menuBar()->addMenu(menu);
}

bool SearchWindow::windowShouldClose() {
    platform::log("search window Should Close");
    if (m_dialog) {
        m_dialog->setHidden(true);
        m_dialog->reset();
        m_dialog->setClose();
    }
    return true;
}

void SearchWindow::closeEvent(QCloseEvent* e) {
    if (windowShouldClose())
        e->accept();
    else
        e->ignore();
}
