// Remote setup: the entry button of a connected main or search window opens
// the recorder's setup page in the default browser (caught here by a URL
// handler for http), only for the administrator and only for a URL whose host
// is the recorder's address; and the web window that shows the page itself.
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/RemoteSetupWindow.h"
#include "app/SearchWindow.h"
#include "live/Main_Dialog.h"
#include "platform/TwoFaceButton.h"
#include "playback/SearchDialog.h"
#include "live/view_test_support.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using testsupport::waitUntil;

// Stands in for the default browser: keeps every URL it is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Answers every modal alert that comes up while it lives with its OK button,
// keeping the titles, so that an alert cannot block the test.
class AlertAnswerer {
public:
    AlertAnswerer() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                titles << box->windowTitle();
                box->button(QMessageBox::Ok)->click();
            }
        });
        m_timer.start(10);
    }
    QStringList titles;

private:
    QTimer m_timer;
};

class RemoteSetup : public ::testing::Test {
protected:
    void SetUp() override { QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open"); }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        m_log.expectNoPassword();
    }

    // The entry button as a connected session leaves it.
    static void connectedLook(Main_Dialog& d, const char* id) {
        d.m_isConnected = 1;
        d.alterEntrySetupButton();
        ASSERT_EQ(d.m_entryAndSetupButton->text(), "Remote Setup");
        d.m_textField_ID->setText(QString::fromLatin1(id));
        d.m_textField_IPDNS->setText("shop.ddns.example");
        std::snprintf(d.m_dvr_addr, sizeof d.m_dvr_addr, "%s", "192.0.2.7");
        d.m_loginParam[0].device_type = 150;
        d.m_loginParam[0].web_port = 80;
    }

    viewtest::LogCapture m_log;
    MainMenu m_menu;
    UrlCatcher m_browser;
};

// A whole session against the simulator, from a main window and from a search
// window: the login reply's device type picks the page, its web port the port,
// and the session's own address is the host.
TEST_F(RemoteSetup, PageByTheLoginReplyFromMainAndSearchWindows) {
    const struct {
        uint8_t deviceType;
        const char* page;
    } cases[] = {{150, "http://127.0.0.1:80/index.html?client"}, {200, "http://127.0.0.1:80/cgi-bin/websetup.cgi"}};
    for (const auto& c : cases) {
        sim::Config cfg = viewtest::smallRecorder(2, false);
        cfg.deviceType = c.deviceType;
        cfg.webPort = 80;
        sim::RecorderSim rec(cfg);
        const int port = rec.start("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        MainWindow live;
        SearchWindow search;
        for (Main_Dialog* d : {static_cast<Main_Dialog*>(live.dialog()), static_cast<Main_Dialog*>(search.m_dlg())}) {
            SCOPED_TRACE(d == live.dialog() ? "main window" : "search window");
            m_browser.opened.clear();
            viewtest::fillFields(*d, port);
            d->m_textField_ID->setText("RUVOK");  // the administrator, in capitals
            QTest::mouseClick(d->m_connectButton, Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return d->m_entryAndSetupButton->text() == "Remote Setup"; }, 10000));
            QTest::mouseClick(d->m_entryAndSetupButton, Qt::LeftButton);
            ASSERT_EQ(m_browser.opened.size(), 1);
            EXPECT_EQ(m_browser.opened[0].toString(), c.page);
            EXPECT_EQ(m_menu.remoteSetupDevType(), c.deviceType >= 200 ? 2 : 1);
            EXPECT_EQ(m_menu.remoteSetupWebPort(), 80);
            EXPECT_EQ(m_menu.remoteSetupIpDns(), "127.0.0.1");
            EXPECT_EQ(m_menu.remoteSetupName(), "127.0.0.1");
            QTest::mouseClick(d->m_connectButton, Qt::LeftButton);  // Disconnect
            EXPECT_TRUE(waitUntil([&] { return d->m_entryAndSetupButton->text() != "Remote Setup"; }));
        }
    }
}

TEST_F(RemoteSetup, OnlyTheAdministratorOpensThePage) {
    const struct {
        const char* id;
        bool opens;
    } cases[] = {{"RUVOK", true}, {"Ruvok", true}, {"guest", false}, {"ruvok2", false}, {"", false}, {" ruvok", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Main_Dialog d;
        connectedLook(d, c.id);
        m_menu.setRemoteSetupDevType(-1);
        m_browser.opened.clear();
        AlertAnswerer alerts;
        QTest::mouseClick(d.m_entryAndSetupButton, Qt::LeftButton);
        if (c.opens) {
            EXPECT_TRUE(alerts.titles.isEmpty());
            ASSERT_EQ(m_browser.opened.size(), 1);
            EXPECT_EQ(m_browser.opened[0].toString(), "http://192.0.2.7:80/index.html?client");
            EXPECT_EQ(m_menu.remoteSetupDevType(), 1);
        } else {
            EXPECT_EQ(alerts.titles, QStringList{"Remote Setup - Unauthorized ID"});
            EXPECT_TRUE(m_browser.opened.isEmpty());
            EXPECT_EQ(m_menu.remoteSetupDevType(), -1) << "a refused request stores nothing";
        }
        d.m_isConnected = 0;
    }
}

TEST_F(RemoteSetup, ASecondRequestReplacesTheTarget) {
    m_menu.OpenRemoteSetupDevType(1, "192.0.2.7", 8080, "shop");
    m_menu.OpenRemoteSetupDevType(2, "rec.example", 81, "rec.example");
    EXPECT_EQ(m_menu.remoteSetupDevType(), 2);
    EXPECT_EQ(m_menu.remoteSetupIpDns(), "rec.example");
    EXPECT_EQ(m_menu.remoteSetupWebPort(), 81);
    EXPECT_EQ(m_menu.remoteSetupName(), "rec.example");
    ASSERT_EQ(m_browser.opened.size(), 2);
    EXPECT_EQ(m_browser.opened[0].toString(), "http://192.0.2.7:8080/index.html?client");
    EXPECT_EQ(m_browser.opened[1].toString(), "http://rec.example:81/cgi-bin/websetup.cgi");
}

// The address text is put into the URL as it is: whatever would make another
// host (or no valid URL) out of it opens nothing, and says so in the log.
TEST_F(RemoteSetup, AnAddressThatIsNotTheURLsHostOpensNothing) {
    const struct {
        const char* address;
        bool opens;
    } cases[] = {
        {"REC.Example", true},            // a host name in any case
        {"192.0.2.7", true},
        {"", false},                      // no host
        {"evil.example/x?", false},       // path: the host would be evil.example
        {"evil.example#", false},
        {"user@evil.example", false},     // user info
        {"rec.example:8443", false},      // a port of its own: two ports
        {"rec example", false},           // a blank in a host
        {"[::1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        m_browser.opened.clear();
        viewtest::LogCapture log;
        m_menu.OpenRemoteSetupDevType(1, c.address, 80, "name");
        EXPECT_EQ(m_menu.remoteSetupIpDns(), c.address) << "the target is kept either way";
        if (c.opens) {
            ASSERT_EQ(m_browser.opened.size(), 1);
            EXPECT_EQ(m_browser.opened[0].host().compare(c.address, Qt::CaseInsensitive), 0);
        } else {
            EXPECT_TRUE(m_browser.opened.isEmpty()) << m_browser.opened.value(0).toString().toStdString();
            EXPECT_TRUE(log.has("Remote Setup - invalid address: http://" + std::string(c.address)));
        }
    }
}

// A setup page served by the test on loopback: answers every request with a
// small HTML page and keeps the request lines.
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
                    requestLines << QString::fromLatin1(m_pending[s].left(m_pending[s].indexOf("\r\n")));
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

#include "remote_setup_test.moc"
