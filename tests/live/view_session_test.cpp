// Connect and Disconnect through the live view's own button, against the
// recorder simulator on loopback.
#include "live/Main_Dialog.h"
#include "live/TwoFaceButton.h"
#include "live/VideoCIView.h"
#include "support/recorder_session.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using viewtest::waitUntil;

// The helpers read the dialog the session fixture builds; dlg, rec, log, startRecorder and
// connectByButton come from that fixture.
class ViewSession : public sessiontest::RecorderSession {
protected:
    bool fieldsEnabled(bool on) const {
        // True only when all four connection fields agree with on, so a single field left in the
        // wrong state fails it.
        return dlg->m_textField_IPDNS->isEnabled() == on && dlg->m_textField_Port->isEnabled() == on &&
               dlg->m_textField_ID->isEnabled() == on && dlg->m_textField_Pwd->isEnabled() == on;
    }
    QString status() const { return dlg->m_textField_Time->text(); }
    // The connected face: the button in the highlight colour.
    static bool highlighted(const QPushButton* b) {
        // The connected face is recognised by the Button role being painted in the active
        // Highlight colour.
        return b->palette().color(QPalette::Button) == b->palette().color(QPalette::Active, QPalette::Highlight);
    }
};

TEST_F(ViewSession, ConnectShowsTheRecorderClockAndDisconnectResetsEveryConnection) {
    // The simulator listens on loopback; the returned port is the one the fields must name.
    const int port = startRecorder(viewtest::smallRecorder(4, true));
    viewtest::fillFields(*dlg, port);
    // Trailing letters after the digits are ignored, as the m_dvr_port check after the click
    // shows.
    dlg->m_textField_Port->setText(QString::number(port) + "abc");  // the leading number counts
    // With the timer stopped nothing overwrites "Receiving DVR Time..." before it is checked.
    dlg->m_timer->stop();  // hold the clock until the connected face has been seen
    dlg->show();

    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);
    // These checks run before the event loop has run, so they see the state the click itself set.
    EXPECT_EQ(dlg->m_dvr_port, port);
    EXPECT_STREQ(dlg->m_dvr_pwd, viewtest::kPassword);
    EXPECT_EQ(dlg->m_isConnected, 1);
    EXPECT_EQ(status(), "Connecting...");
    EXPECT_EQ(dlg->m_connectButton->text(), "Connecting...");
    EXPECT_FALSE(dlg->m_connectButton->isEnabled());
    // A QProgressBar whose maximum and minimum are both 0 shows the busy animation.
    EXPECT_EQ(dlg->m_connPI->maximum(), 0);  // busy
    EXPECT_TRUE(fieldsEnabled(false));
    EXPECT_EQ(dlg->m_entryAndSetupButton->text(), "Site List");

    // Polls until the session reports back; on failure the status text says where it stopped.
    ASSERT_TRUE(waitUntil([&] { return dlg->m_connectButton->text() == "Disconnect"; })) << status().toStdString();
    EXPECT_EQ(status(), "Receiving DVR Time...");
    EXPECT_TRUE(dlg->m_connectButton->isEnabled());
    EXPECT_TRUE(highlighted(dlg->m_connectButton));
    // A maximum of 1 ends the busy animation.
    EXPECT_EQ(dlg->m_connPI->maximum(), 1);
    EXPECT_TRUE(fieldsEnabled(false));
    EXPECT_EQ(dlg->m_entryAndSetupButton->text(), "Remote Setup");
    // The stopped indicator is not repainted over the clock's ticks (a busy
    // animation left running repaints it 60 times a second).
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } indicator;
    // Lets the stop's own repaint happen before counting, so only later paints are counted.
    QApplication::processEvents();  // the stop's own repaint
    dlg->m_connPI->installEventFilter(&indicator);

    int ticks = 0;
    const auto tick = QObject::connect(dlg->m_timer, &QTimer::timeout, [&] { ++ticks; });
    dlg->m_timer->start();
    // Once the timer runs, the status shows the recorder's clock.
    EXPECT_TRUE(waitUntil([&] { return status().startsWith("2024-01-01 00:00:"); })) << status().toStdString();
    const int shownAt = ticks;
    ASSERT_TRUE(waitUntil([&] { return ticks >= shownAt + 2; }));
    // Two ticks pass after the clock is shown; at most two paints of the indicator means it is not
    // animating.
    EXPECT_LE(indicator.paints, 2);
    dlg->m_connPI->removeEventFilter(&indicator);
    // One connection per channel of the four-channel recorder.
    ASSERT_TRUE(waitUntil([&] { return rec->connectionsOpen() == 4; }));

    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);  // Disconnect: returns once torn down
    EXPECT_FALSE(dlg->tcpCommThread.isRunning());
    EXPECT_EQ(dlg->m_isConnected, 0);
    EXPECT_EQ(status(), "Disconnected");
    EXPECT_EQ(dlg->m_connectButton->text(), "Connect");
    EXPECT_TRUE(dlg->m_connectButton->isEnabled());
    EXPECT_FALSE(highlighted(dlg->m_connectButton));
    EXPECT_TRUE(fieldsEnabled(true));
    EXPECT_EQ(dlg->m_entryAndSetupButton->text(), "Site List");
    // Every channel's socket is released back to -1.
    for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(dlg->m_socks[ch], -1);
    EXPECT_TRUE(waitUntil([&] { return rec->connectionsOpen() == 0; }));
    // The recorder saw all four connections reset and none closed in order, so each is torn down
    // abruptly.
    EXPECT_EQ(rec->resetsSeen(), 4);
    EXPECT_EQ(rec->orderlyClosesSeen(), 0);

    // The clock stops writing once the session has ended: two more ticks
    // leave the status as it is.
    const int endedAt = ticks;
    // Two ticks after the session ended must leave the status untouched.
    ASSERT_TRUE(waitUntil([&] { return ticks >= endedAt + 2; }));
    EXPECT_EQ(status(), "Disconnected");
    QObject::disconnect(tick);
}

TEST_F(ViewSession, EmptyPortFieldGivesPortZeroAndTheSessionFails) {
    viewtest::fillFields(*dlg, 0);
    // An empty field parses to port 0, which the session cannot reach.
    dlg->m_textField_Port->setText("");
    QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);
    EXPECT_EQ(dlg->m_dvr_port, 0);
    // The session thread ends on its own; no Disconnect click is needed.
    ASSERT_TRUE(waitUntil([&] { return !dlg->tcpCommThread.isRunning() && dlg->m_isConnected == 0; }));
    EXPECT_TRUE(waitUntil([&] { return status() == "Connection Failed"; })) << status().toStdString();
    EXPECT_EQ(dlg->m_connectButton->text(), "Connect");
    EXPECT_TRUE(dlg->m_connectButton->isEnabled());
    EXPECT_TRUE(fieldsEnabled(true));
}

TEST_F(ViewSession, ResetStopsTheSessionBeforeThePicturesAreFreed) {
    startRecorder(viewtest::smallRecorder(4, true));
    ASSERT_TRUE(connectByButton());
    // Pictures are being written by the decoders while we close.
    ASSERT_TRUE(waitUntil([&] { return rec->framesSent(3) > 5; }));

    // Reset runs while the decoders are still writing pictures.
    dlg->reset();
    EXPECT_FALSE(dlg->tcpCommThread.isRunning());
    EXPECT_FALSE(dlg->renderThread.isSet());
    for (int ch = 0; ch < kChannels; ++ch) {
        EXPECT_EQ(dlg->m_socks[ch], -1);
        // The picture buffers are freed only after the session has stopped.
        EXPECT_EQ(dlg->outAVpict[ch].data[0], nullptr);
    }
    const int resetAt = log.find("dialog reset");
    const int endAt = log.find("End tcpCommThread");
    EXPECT_GE(resetAt, 0);
    // The log shows the session thread ended after the reset began.
    EXPECT_GT(endAt, resetAt);
    EXPECT_TRUE(waitUntil([&] { return rec->connectionsOpen() == 0; }));
    EXPECT_EQ(rec->resetsSeen(), 4);
    // Destroys the dialog; its destructor runs reset again on already released members.
    dlg.reset();  // the destructor's reset releases nothing twice
}

// Pure yellow pixels in the label corner of a tile's current image.
int yellowInLabelCorner(const QImage& img) {
    // Counts near-pure yellow pixels (red and green at least 250, blue at most 10) in the top
    // quarter and left half of the image.
    int n = 0;
    for (int y = 0; y < img.height() / 4; ++y)
        for (int x = 0; x < img.width() / 2; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() >= 250 && c.green() >= 250 && c.blue() <= 10) ++n;
        }
    return n;
}

TEST_F(ViewSession, ClickedTileGetsTheYellowLabelAtTheNextRender) {
    startRecorder(viewtest::smallRecorder(4, true));
    dlg->show();
    ASSERT_TRUE(connectByButton());
    // Channel 0 is selected at start, so its label is yellow once a frame has been rendered.
    ASSERT_TRUE(waitUntil([&] { return yellowInLabelCorner(dlg->getView(0)->image()) > 0; }))
        << "channel 0 is selected at start";

    // Clicking a tile moves the selection; the label follows at the next render, so both checks
    // poll.
    QTest::mouseClick(dlg->getView(2), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return yellowInLabelCorner(dlg->getView(2)->image()) > 0; }));
    EXPECT_TRUE(waitUntil([&] { return yellowInLabelCorner(dlg->getView(0)->image()) == 0; }));
}

}  // namespace
