/*
 * install connects the delegate to the application: quitting on last window closed follows the
 * delegate's answer, aboutToQuit runs applicationShouldTerminate (its result is ignored), and
 * applicationDidFinishLaunching runs once.
 */
#include "app/YBX_ClientAppDelegate.h"

#include "platform/Log.h"

#include <QApplication>
#include <QTimer>

YBX_ClientAppDelegate::YBX_ClientAppDelegate(QObject* parent) : QObject(parent) {}

void YBX_ClientAppDelegate::install(QApplication& app) {
    app.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, this, [this] { applicationShouldTerminate(); });
    // A zero-delay timer fires only after the event loop has started, so this runs after
    // app.exec() begins.
    QTimer::singleShot(0, this, [this] { applicationDidFinishLaunching(); });
}

bool YBX_ClientAppDelegate::applicationShouldTerminate() {
    platform::log("Terminate");
    return true;
}
