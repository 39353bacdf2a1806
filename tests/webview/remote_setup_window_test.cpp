// The web setup window: it loads the main menu's remote-setup target from a
// setup page served by the test on loopback, titles itself and runs modally.
#include "app/MainMenu.h"
#include "app/RemoteSetupWindow.h"
#include "support/view_session.h"

#include <QApplication>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
// Qt WebEngine 6.4 frees one of its own objects with a mismatched sized delete
// when a page that has loaded goes away (inside the library, no frame of ours).
// This binary holds only the web window's tests, so the check is off only here.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

namespace {

// A setup page served by the test on loopback: answers every request with a
// small HTML page and keeps the request lines (but the engine's own icon
// requests).
class SetupPageServer {
public:
    SetupPageServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_pending[s] += s->readAll();
                    if (!m_pending[s].contains("\r\n\r\n")) return;
                    const QString line = QString::fromLatin1(m_pending[s].left(m_pending[s].indexOf("\r\n")));
                    // The engine asks for the icon on its own, sometimes only
                    // after the next case has begun.
                    if (!line.startsWith("GET /favicon.ico ")) requestLines << line;
                    m_pending.remove(s);
                    const QByteArray body = "<html><head><title>Recorder Setup</title></head><body>setup</body></html>";
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    QStringList requestLines;

private:
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

class RemoteSetupWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The web engine runs as root only without its sandbox; no GPU here.
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    }

    // Runs the window (its modal run returns when it closes); `whileOpen` runs
    // in the modal run until it answers true, then the window is closed. The
    // run is bounded: after 30 s the window is closed anyway.
    static bool runWindow(RemoteSetupWindow& w, std::function<bool()> whileOpen) {
        bool done = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!done && whileOpen()) done = true;
            if (done && w.isVisible()) w.close();
        });
        poll.start(20);
        QTimer::singleShot(30000, &w, [&w] { w.close(); });
        w.awakeFromNib();
        return done;
    }

    MainMenu m_menu;
};

TEST_F(RemoteSetupWindowTest, LoadsTheTargetsPageAndShowsItsTitle) {
    SetupPageServer server;
    ASSERT_GT(server.port(), 0);
    const struct {
        int devType;
        const char* request;
    } cases[] = {{1, "GET /index.html?client HTTP/1.1"}, {2, "GET /cgi-bin/websetup.cgi HTTP/1.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devType);
        viewtest::LogCapture log;
        server.requestLines.clear();
        m_menu.setRemoteSetupDevType(c.devType);
        m_menu.setRemoteSetupIpDns("127.0.0.1");
        m_menu.setRemoteSetupWebPort(server.port());
        m_menu.setRemoteSetupName("shop.ddns.example");
        RemoteSetupWindow w;
        QString windowTitle;
        bool wasModal = false;
        const bool loaded = runWindow(w, [&] {
            windowTitle = w.windowTitle();
            wasModal = QApplication::activeModalWidget() == &w || w.isModal();
            return w.remoteSetupView->title() == "Recorder Setup";
        });
        EXPECT_TRUE(loaded) << "page title: " << w.remoteSetupView->title().toStdString();
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(wasModal);
        EXPECT_EQ(windowTitle, QString("Remote Setup - shop.ddns.example:%1").arg(server.port()));
        ASSERT_FALSE(server.requestLines.isEmpty());
        EXPECT_EQ(server.requestLines[0], c.request);
        const QString page = w.remoteSetupView->url().toString();
        EXPECT_TRUE(log.hasLine(page.toStdString())) << page.toStdString();
    }
}

TEST_F(RemoteSetupWindowTest, AnAddressThatIsNotTheHostLoadsNothing) {
    viewtest::LogCapture log;
    m_menu.setRemoteSetupDevType(1);
    m_menu.setRemoteSetupIpDns("127.0.0.1/x?");
    m_menu.setRemoteSetupWebPort(80);
    m_menu.setRemoteSetupName("odd");
    RemoteSetupWindow w;
    QString windowTitle;
    runWindow(w, [&] {
        windowTitle = w.windowTitle();
        return true;
    });
    EXPECT_EQ(windowTitle, "Remote Setup - odd:80");
    EXPECT_TRUE(w.remoteSetupView->url().isEmpty());
    EXPECT_TRUE(log.has("Remote Setup - invalid address: http://127.0.0.1/x?:80"));
}

}  // namespace
