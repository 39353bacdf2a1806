// The program: the application, its delegate, the main menu and the first
// main window; everything else runs in the event loop.
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/YBX_ClientAppDelegate.h"
#include "platform/MainQueue.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::setMainThreadToCurrent();
    QApplication::setApplicationName(QStringLiteral("Velto Client"));

    YBX_ClientAppDelegate delegate;
    delegate.install(app);
    MainMenu menu;
    MainWindow first;
    delegate.setWindow(&first);
    first.show();
    return app.exec();
}
