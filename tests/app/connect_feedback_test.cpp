// What a main window tells about its connection: "Connection Failed" says
// why in the status field's tooltip (and the log) while its text stays, and
// the connected face of the connect button stays highlighted wherever the
// focus goes.
#include "app/MainWindow.h"
#include "live/Main_Dialog.h"
#include "live/TwoFaceButton.h"
#include "session/settings.h"
#include "support/view_session.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using testsupport::waitUntil;

// A loopback listener (backlog 0) whose queue is full: a further connect
// gets no answer at all.
struct SilentListener {
    int fd = -1;
    std::vector<int> fillers;
    int port = 0;
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        for (int i = 0; i < 2; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(c);
        }
    }
    ~SilentListener() {
        for (int c : fillers) ::close(c);
        ::close(fd);
    }
};

// A port on loopback where nothing listens (just closed).
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The button's face, away from its text, is of the highlight colour's hue
// (the style shades it lighter or darker), not the plain grey face.
bool looksHighlighted(QPushButton* b) {
    const QColor face = b->grab().toImage().pixelColor(b->width() / 10, b->height() / 2);
    const QColor hl = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    return face.hsvSaturationF() > 0.3 && std::abs(face.hsvHue() - hl.hsvHue()) < 20;
}

class ConnectFeedback : public ::testing::Test {
protected:
    void SetUp() override { m_savedServer = settings::publicNameServer; }
    void TearDown() override {
        settings::publicNameServer = m_savedServer;
        m_log.expectNoPassword();
    }
    void connect(const QString& host, int port) {
        Main_Dialog& d = *m_window.dialog();
        viewtest::fillFields(d, port);
        d.m_textField_IPDNS->setText(host);
        QTest::mouseClick(d.m_connectButton, Qt::LeftButton);
    }

    std::string m_savedServer;
    viewtest::LogCapture m_log;
    MainWindow m_window;
};

TEST_F(ConnectFeedback, ConnectionFailedSaysWhyInItsTooltip) {
    // A name server where nothing answers: the lookup gives up.
    settings::publicNameServer = "127." + std::to_string(VELTO_TEST_NET_A) + "." + std::to_string(VELTO_TEST_NET_B) + ".250";
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    const int closed = closedPort();
    const struct {
        QString host;
        int port;
        std::string reason;
    } cases[] = {
        {"127.0.0.1", closed, "127.0.0.1:" + std::to_string(closed) + " refused the connection"},
        {"127.0.0.1", silent.port, "127.0.0.1:" + std::to_string(silent.port) + " did not answer within 3 s"},
        {"no-such-recorder.invalid", 5445, "no-such-recorder.invalid did not resolve"},
    };
    Main_Dialog& d = *m_window.dialog();
    m_window.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        connect(c.host, c.port);
        EXPECT_TRUE(d.m_textField_Time->toolTip().isEmpty());  // connecting: no old reason
        ASSERT_TRUE(waitUntil([&] { return d.m_connectButton->text() == "Connect"; }, 30000));
        EXPECT_EQ(d.m_textField_Time->text(), "Connection Failed");
        EXPECT_EQ(d.m_textField_Time->toolTip().toStdString(), c.reason);
        EXPECT_TRUE(m_log.hasLine("Connection Failed: " + c.reason));
    }
}

TEST_F(ConnectFeedback, TheConnectedFaceStaysHighlightedWhereverTheFocusGoes) {
    sim::RecorderSim rec(testsupport::smallRecorder(2, false));
    const int port = rec.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    Main_Dialog& d = *m_window.dialog();
    m_window.show();
    m_window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    QPushButton* button = d.m_connectButton;
    EXPECT_FALSE(looksHighlighted(button));

    connect("127.0.0.1", port);
    ASSERT_TRUE(waitUntil([&] { return button->text() == "Disconnect"; }, 30000));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(d.m_textField_Time->toolTip().isEmpty());
    // The focus on the button, then on another control, then a Tab on.
    for (QWidget* w : {static_cast<QWidget*>(button), static_cast<QWidget*>(d.m_entryAndSetupButton)}) {
        w->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(looksHighlighted(button)) << w->objectName().toStdString();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(looksHighlighted(button));

    QTest::mouseClick(button, Qt::LeftButton);  // Disconnect
    ASSERT_TRUE(waitUntil([&] { return button->text() == "Connect" && d.m_textField_Port->isEnabled(); }));
    EXPECT_FALSE(looksHighlighted(button));
    EXPECT_TRUE(d.m_textField_Time->toolTip().isEmpty());  // "Disconnected" has no reason
}

}  // namespace
