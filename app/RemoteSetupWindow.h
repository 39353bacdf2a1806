#pragma once
// A window that shows the recorder's web setup page of the main menu's
// remote-setup target in a web view of its own, run modally. The program
// opens the page in the default browser instead; nothing opens this window.
#include <QPointer>
#include <QWidget>

class QEventLoop;
class QWebEngineView;

class RemoteSetupWindow : public QWidget {
public:
    explicit RemoteSetupWindow(QWidget* parent = nullptr);
    ~RemoteSetupWindow() override;

    // Loads the target's page, titles the window and runs it modally; returns
    // when the window closes.
    void awakeFromNib();
    // Ends the modal run; the window may close.
    bool windowShouldClose(QWidget* sender);

    QWebEngineView* remoteSetupView = nullptr;  // child widget

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QPointer<QEventLoop> m_modal;
};
