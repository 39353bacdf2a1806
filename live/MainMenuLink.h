#pragma once
// What a view object asks of the application's main menu. The menu (app/)
// registers itself here, so that the view needs no link to the shell.
#include <QString>

class Main_Dialog;

class MainMenuLink {
public:
    virtual ~MainMenuLink() = default;
    virtual void setSiteEntryOwner(Main_Dialog* owner) = 0;
    virtual void setSiteEntryOpened(bool opened) = 0;
    virtual void OpenRemoteSetupDevType(int devType, const QString& ipDns, int webPort, const QString& name) = 0;

    // The application's main menu; null when none is made (unit tests of a view).
    static MainMenuLink* application();
    static void setApplication(MainMenuLink* menu);
};
