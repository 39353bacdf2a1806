// Remote setup: the entry button of a connected main or search window opens
// the recorder's setup page in the default browser (caught here by a URL
// handler for http), only for the administrator and only for a URL whose host
// is the recorder's address.
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/SearchWindow.h"
#include "live/Main_Dialog.h"
#include "live/TwoFaceButton.h"
#include "playback/SearchDialog.h"
#include "support/view_session.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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
            ASSERT_TRUE(waitUntil([&] { return d->m_entryAndSetupButton->text() == "Remote Setup"; }, 30000));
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

// No browser to start (no handler, and the offscreen platform opens none):
// a message shows the address, selectable, and its button copies it.
TEST_F(RemoteSetup, WithoutABrowserAMessageShowsTheAddressToCopy) {
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    viewtest::LogCapture log;
    m_menu.OpenRemoteSetupDevType(1, "192.0.2.7", 8080, "shop");
    QPointer<QMessageBox> box;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
    ASSERT_FALSE(box.isNull());
    const QString address = "http://192.0.2.7:8080/index.html?client";
    EXPECT_EQ(box->informativeText(), address);
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(log.has("Remote Setup - no browser opens " + address.toStdString()));

    QAbstractButton* copy = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Copy Address") copy = b;
    ASSERT_NE(copy, nullptr);
    QGuiApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    EXPECT_TRUE(waitUntil([&] { return box.isNull(); }));  // the message goes away
}

}  // namespace

#include "remote_setup_test.moc"
