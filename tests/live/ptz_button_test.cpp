// PTZ buttons: a press sends the button's command for the selected channel,
// its release the stop command, wherever the pointer is released; the stop
// keeps the time the button was held, and a session that ends while a
// button is held sends its stop first.
#include "live/Main_Dialog.h"
#include "live/PTZButton.h"
#include "session/settings.h"
#include "support/recorder_session.h"
#include "support/send_record.h"
#include "support/stalled_channel.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using viewtest::body;
using viewtest::waitUntil;

using PtzButton = sessiontest::RecorderSession;

// The window's event loop runs on for ms.
void keepAnswering(int ms) { waitUntil([] { return false; }, ms); }

// Every channel of the session plays and nothing waits to be sent.
bool everyChannelPlays(Main_Dialog& d, int channels) {
    return waitUntil([&] {
        for (int ch = 0; ch < channels; ++ch)
            if (!d.m_played[ch].load()) return false;
        return d.m_liveStarted.load() && d.m_sender.idle();
    }, 30000);
}

TEST_F(PtzButton, WithoutASessionItStillHighlightsAndClears) {
    PTZButton* up = dlg->m_ptzUp;
    QTest::mousePress(up, Qt::LeftButton);
    EXPECT_TRUE(up->isDown());
    EXPECT_TRUE(up->isHeld());
    QTest::mouseRelease(up, Qt::LeftButton);
    EXPECT_FALSE(up->isDown());

    PTZButton orphan;  // no parent yet: only the highlight
    orphan.setTag(3);
    QTest::mousePress(&orphan, Qt::LeftButton);
    EXPECT_TRUE(orphan.isDown());
    QTest::mouseRelease(&orphan, Qt::LeftButton);
    EXPECT_FALSE(orphan.isDown());
}

TEST_F(PtzButton, PressAndReleaseReachTheSelectedChannelsConnection) {
    startRecorder(viewtest::smallRecorder(16, false));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(connectByButton(30000));
    ASSERT_TRUE(waitUntil([&] { return rec->streaming(15); }, 30000));

    dlg->setSelectChannel(5);
    const size_t mark = rec->requests().size();
    PTZButton* up = dlg->m_ptzUp;
    QTest::mousePress(up, Qt::LeftButton);
    EXPECT_TRUE(up->isDown());
    // Dragged off and released elsewhere: the release still belongs to the button.
    QTest::mouseMove(up, QPoint(-60, -60));
    EXPECT_TRUE(up->isDown());
    QTest::mouseRelease(up, Qt::LeftButton, {}, QPoint(-60, -60));
    EXPECT_FALSE(up->isDown());
    ASSERT_TRUE(waitUntil([&] { return blocks(5, ASK_PTZCONTROL, mark).size() >= 2; }, 30000));
    const auto ptz = blocks(5, ASK_PTZCONTROL, mark);
    ASSERT_EQ(ptz.size(), 2u);
    EXPECT_EQ(body(ptz[0], 16), settings::ptz::up);
    EXPECT_EQ(body(ptz[0], 17), 1);
    EXPECT_EQ(body(ptz[1], 16), 0);
    EXPECT_EQ(body(ptz[1], 17), 1);

    // Only the low byte of a tag travels.
    dlg->m_ptzZoomIn->setTag(300);
    dlg->setSelectChannel(9);
    QTest::mouseClick(dlg->m_ptzZoomIn, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return blocks(9, ASK_PTZCONTROL, mark).size() >= 2; }, 30000));
    const auto zoom = blocks(9, ASK_PTZCONTROL, mark);
    EXPECT_EQ(body(zoom[0], 16), 44);
    EXPECT_EQ(body(zoom[1], 16), 0);

    int ptzElsewhere = 0;
    for (int ch = 0; ch < 16; ++ch)
        if (ch != 5 && ch != 9) ptzElsewhere += int(blocks(ch, ASK_PTZCONTROL, mark).size());
    EXPECT_EQ(ptzElsewhere, 0);
}

// A press held while its channel cannot send reaches the recorder late; its
// stop goes out no sooner than the button was held after the press went out.
TEST_F(PtzButton, APressHeldWhileItsChannelCannotSendKeepsItsHoldTime) {
    struct Case {
        const char* name;
        bool inHandshake;  // else: playing, and its connection takes nothing
    } cases[] = {{"its channel in its handshake", true}, {"its channel's connection taking nothing", false}};
    constexpr int kCh = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::SendRecord sends;
        sim::Config cfg = viewtest::smallRecorder(4, false);
        cfg.receiveBuffer = 4096;  // a connection that is not read soon takes nothing
        startRecorder(cfg);
        ASSERT_FALSE(HasFatalFailure());
        if (c.inHandshake) {
            sim::RecorderSim::Faults f;
            f.stopReadingConnection = kCh;
            rec->setFaults(f);
            ASSERT_TRUE(connectByButton(30000));
            ASSERT_TRUE(waitUntil([&] { return dlg->m_last_command[kCh].load() == RTSP_OPTIONS; }, 30000));
        } else {
            ASSERT_TRUE(connectByButton(30000));
            ASSERT_TRUE(everyChannelPlays(*dlg, 4));
            ASSERT_GT(stalltest::fillWhileUnread(*dlg, *rec, kCh, kCh), 0) << "the connection took everything";
        }
        const size_t mark = rec->requests().size();
        dlg->setSelectChannel(kCh);
        QTest::mousePress(dlg->m_ptzUp, Qt::LeftButton);
        const int64_t pressedUs = platform::monoMicros();
        keepAnswering(600);
        const int64_t heldUs = platform::monoMicros() - pressedUs;
        QTest::mouseRelease(dlg->m_ptzUp, Qt::LeftButton);
        ASSERT_TRUE(blocks(kCh, ASK_PTZCONTROL, mark).empty()) << "the channel could send";
        rec->setFaults({});

        ASSERT_TRUE(waitUntil([&] { return blocks(kCh, ASK_PTZCONTROL, mark).size() >= 2; }, 30000));
        EXPECT_EQ(sessiontest::bodyBytes(blocks(kCh, ASK_PTZCONTROL, mark), 16),
                  (std::vector<int>{settings::ptz::up, 0}));
        const auto ptz = sends.blocksOn(dlg->m_socks[kCh].load(), ASK_PTZCONTROL);
        ASSERT_EQ(ptz.size(), 2u);
        EXPECT_EQ(ptz[0].byte16, settings::ptz::up);
        EXPECT_EQ(ptz[1].byte16, 0);
        EXPECT_EQ(ptz[0].result, 0);
        // Our own wait, not the machine's speed: the stop's send began at
        // least the hold after the press's send ended.
        EXPECT_GE(ptz[1].enterUs - ptz[0].exitUs, heldUs);
        dlg->stopTcpCommThread();
    }
}

// Ctrl+Q, closing the window or Disconnect while a PTZ button is held: the
// button is released and its stop goes out before the connections close; a
// press that its channel still holds goes nowhere, nor does its stop.
TEST_F(PtzButton, ASessionEndingWhileAButtonIsHeldSendsItsStopFirst) {
    struct Case {
        const char* name;
        bool closeWindow;    // else Disconnect
        bool pressWentOut;   // else its channel is still in its handshake
    } cases[] = {
        {"the window closes", true, true},
        {"Disconnect", false, true},
        {"the window closes before the press could go", true, false},
    };
    constexpr int kCh = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlg = std::make_unique<Main_Dialog>();
        startRecorder(viewtest::smallRecorder(4, false));
        ASSERT_FALSE(HasFatalFailure());
        if (!c.pressWentOut) {
            sim::RecorderSim::Faults f;
            f.stopReadingConnection = kCh;
            rec->setFaults(f);
        }
        ASSERT_TRUE(connectByButton(30000));
        if (c.pressWentOut) {
            ASSERT_TRUE(everyChannelPlays(*dlg, 4));
        } else {
            ASSERT_TRUE(waitUntil([&] { return dlg->m_last_command[kCh].load() == RTSP_OPTIONS; }, 30000));
        }
        dlg->setSelectChannel(kCh);
        PTZButton* up = dlg->m_ptzUp;
        QTest::mousePress(up, Qt::LeftButton);
        if (c.pressWentOut) {
            ASSERT_TRUE(waitUntil([&] { return blocks(kCh, ASK_PTZCONTROL).size() == 1; }, 30000));
        }
        ASSERT_TRUE(up->isHeld());

        if (c.closeWindow)
            dlg->reset();  // what closing the window and Quit do
        else
            dlg->stopTcpCommThread();
        EXPECT_FALSE(up->isHeld());
        EXPECT_FALSE(up->isDown());
        rec->setFaults({});  // the recorder reads again: it sees what reached it, and the resets
        ASSERT_TRUE(waitUntil([&] { return rec->connectionsOpen() == 0; }, 30000));
        const std::vector<int> expected = c.pressWentOut ? std::vector<int>{settings::ptz::up, 0} : std::vector<int>{};
        EXPECT_EQ(sessiontest::bodyBytes(blocks(kCh, ASK_PTZCONTROL), 16), expected);
        QTest::mouseRelease(up, Qt::LeftButton);  // the pointer's own release, later, sends nothing more
        EXPECT_EQ(blocks(kCh, ASK_PTZCONTROL).size(), c.pressWentOut ? 2u : 0u);
    }
}

}  // namespace
