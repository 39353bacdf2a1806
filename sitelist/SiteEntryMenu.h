#pragma once
// What the site list asks of the application's main menu, which loads it as
// the owner of its form: registration of the open window, the pick, and the
// close that hands the pick on.
#include <QStringList>

class SiteEntryWindow;

class SiteEntryMenu {
public:
    virtual ~SiteEntryMenu() = default;
    virtual void setSiteEntryWindow(SiteEntryWindow* window) = 0;
    // Name, IP/DNS, Port, ID, Password.
    virtual void SetEntryInfo(const QStringList& entry) = 0;
    virtual void setSiteEntryOpened(bool opened) = 0;
};
