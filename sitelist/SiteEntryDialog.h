#pragma once
// The site list window's content: the table and the Select button.
#include "sitelist/SiteEntryWindow.h"

#include <QPointer>
#include <QWidget>

class SiteEntryController;
class SiteEntryMenu;
class QPushButton;

class SiteEntryDialog : public QWidget {
public:
    explicit SiteEntryDialog(QWidget* parent = nullptr);

    SiteEntryController* m_tableViewController = nullptr;  // child object
    QPushButton* m_selectButton = nullptr;
    SiteEntryMenu* m_menu = nullptr;

    void awakeFromNib();
    // The controller's onClose: false when the list could not be saved.
    bool onClose();
    // Hands the selected row (or five empty strings) to the menu and closes.
    void onSelectButtonPressed();

    SiteEntryWindow* ParentWindow() const { return m_parentWindow; }
    void setParentWindow(SiteEntryWindow* w) { m_parentWindow = w; }

private:
    QPointer<SiteEntryWindow> m_parentWindow;
};
