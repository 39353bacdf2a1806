#pragma once
// The application delegate: the application quits when its last window closes.
#include <QObject>

class QApplication;
class QWidget;

class YBX_ClientAppDelegate : public QObject {
public:
    explicit YBX_ClientAppDelegate(QObject* parent = nullptr);

    // Hooks the delegate's answers into the application.
    void install(QApplication& app);

    void applicationDidFinishLaunching() {}
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    bool applicationShouldTerminate();

    QWidget* window() const { return m_window; }
    void setWindow(QWidget* w) { m_window = w; }

private:
    QWidget* m_window = nullptr;  // the first main window; not owned
};
