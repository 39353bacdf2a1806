// PTZ buttons: a press sends the button's command for the selected channel,
// its release the stop command, wherever the pointer is released.
#include "live/Main_Dialog.h"
#include "live/PTZButton.h"
#include "session/settings.h"
#include "support/recorder_session.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using viewtest::body;
using viewtest::waitUntil;

using PtzButton = sessiontest::RecorderSession;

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
    ASSERT_TRUE(connectByButton());
    ASSERT_TRUE(waitUntil([&] { return rec->streaming(15); }));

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
    ASSERT_TRUE(waitUntil([&] { return blocks(5, ASK_PTZCONTROL, mark).size() >= 2; }));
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
    ASSERT_TRUE(waitUntil([&] { return blocks(9, ASK_PTZCONTROL, mark).size() >= 2; }));
    const auto zoom = blocks(9, ASK_PTZCONTROL, mark);
    EXPECT_EQ(body(zoom[0], 16), 44);
    EXPECT_EQ(body(zoom[1], 16), 0);

    int ptzElsewhere = 0;
    for (int ch = 0; ch < 16; ++ch)
        if (ch != 5 && ch != 9) ptzElsewhere += int(blocks(ch, ASK_PTZCONTROL, mark).size());
    EXPECT_EQ(ptzElsewhere, 0);
}

}  // namespace
