#pragma once
// The site list window, made from SiteEntryWindow.ui with the main menu as its
// owner: registers itself with the menu, runs modally (started by its table
// controller), tells once why a saved list was not read whole, and on every
// close saves the list, unregisters and lets the menu hand a pick to the
// window that opened the list. A save that fails keeps it open once, with
// the edits, to tell so. It owns itself, and its controller with it, until
// the close ends both with one deleteLater.
#include <QDialog>

class QLabel;
class SiteEntryDialog;
class SiteEntryMenu;

class SiteEntryWindow : public QDialog {
    Q_OBJECT
public:
    explicit SiteEntryWindow(SiteEntryMenu* menu, QWidget* parent = nullptr);
    ~SiteEntryWindow() override;  // dealloc

    SiteEntryDialog* m_dlg = nullptr;  // child widget

    void awakeFromNib();
    // True, and the window closes, unless the list could not be saved and
    // the user is now told so.
    bool windowShouldClose();
    SiteEntryMenu* menu() const { return m_menu; }

    // Every way of closing (close button, Escape, performClose) comes here.
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    bool closeOnce();

    SiteEntryMenu* m_menu;  // outlives the window
    QLabel* m_saveNotice = nullptr;
    bool m_closed = false;
};
