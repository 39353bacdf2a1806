// The program: the application, its delegate, the main menu and the first
// main window; everything else runs in the event loop.
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/YBX_ClientAppDelegate.h"
#include "app/app_icon.h"
#include "app/program_options.h"
#include "platform/MainQueue.h"
#include "platform/Output.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // First: Qt opens descriptors of its own, and writes to stderr.
    platform::protectStandardStreams();
    if (const std::optional<int> done = options::answer(argc, argv, stdout)) return *done;
    QApplication app(argc, argv);
    if (const std::optional<int> refused = options::refuseLeftovers(argc, argv, stderr)) return *refused;
    platform::setMainThreadToCurrent();
    QApplication::setApplicationName(QStringLiteral("Velto Client"));
    // The desktop ties the windows to the installed entry and its icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELTO_APP_ID));
    QApplication::setWindowIcon(appicon::windowIcon(QStringLiteral(VELTO_APP_ID)));

    YBX_ClientAppDelegate delegate;
    delegate.install(app);
    MainMenu menu;
    MainWindow first;
    delegate.setWindow(&first);
    first.show();
    return app.exec();
}
