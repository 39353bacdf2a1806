/*
 * A window with its own web view that shows the setup page of the main menu's remote-setup target.
 * awakeFromNib builds the address with MainMenu::remoteSetupUrl, loads it only if it is valid,
 * then shows the window application-modal and blocks in a local event loop. windowShouldClose or
 * the destructor ends that loop.
 */
#include "app/RemoteSetupWindow.h"

#include "app/MainMenu.h"
#include "platform/Log.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QVBoxLayout>
#include <QWebEngineView>

RemoteSetupWindow::RemoteSetupWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    remoteSetupView = new QWebEngineView(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(remoteSetupView);
    resize(1024, 768);
}

RemoteSetupWindow::~RemoteSetupWindow() {
    // If the window is destroyed while awakeFromNib is still blocked, its loop ends here.
    if (m_modal) m_modal->quit();
}

void RemoteSetupWindow::awakeFromNib() {
    MainMenu* menu = MainMenu::application();
    if (!menu) return;
    const int webPort = menu->remoteSetupWebPort();
    const QUrl url = MainMenu::remoteSetupUrl(menu->remoteSetupDevType(), menu->remoteSetupIpDns(), webPort);
    if (!url.isEmpty()) {
        platform::log("%s", url.toString().toUtf8().constData());
        remoteSetupView->load(url);
    }
    // The title is set even when the address is refused: name "Shop" and port 80 give "Remote
    // Setup - Shop:80".
    setWindowTitle(QStringLiteral("Remote Setup - %1:%2").arg(menu->remoteSetupName()).arg(webPort));

    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    // The loop lives on this stack frame, and the QPointer becomes null once the loop is destroyed
    // when this method returns.
    m_modal = &loop;
    loop.exec(QEventLoop::DialogExec);
}

bool RemoteSetupWindow::windowShouldClose(QWidget*) {
    if (m_modal) m_modal->quit();
    return true;
}

void RemoteSetupWindow::closeEvent(QCloseEvent* e) {
    if (windowShouldClose(this))
        e->accept();
    else
        e->ignore();
}
