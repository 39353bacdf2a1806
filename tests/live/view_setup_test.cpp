// The live view right after set-up and its controls without a session.
#include "live/Bitmask.h"
#include "live/Main_Dialog.h"
#include "live/PTZButton.h"
#include "live/TwoFaceButton.h"
#include "live/VideoCIView.h"
#include "platform/Time.h"
#include "session/settings.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

class ViewSetup : public ::testing::Test {
protected:
    // Each test gets a fresh dialog that nothing has connected yet.
    void SetUp() override { dlg = std::make_unique<Main_Dialog>(); }
    std::unique_ptr<Main_Dialog> dlg;
};

TEST_F(ViewSetup, StartsNotConnectedInLayout16WithGreyPicturesAndTheLogo) {
    EXPECT_EQ(dlg->m_textField_Time->text(), "Not Connected");
    EXPECT_EQ(dlg->m_isConnected, 0);
    EXPECT_EQ(dlg->getSplitMode(), 16);
    EXPECT_EQ(dlg->getPrevSplitMode(), 16);
    EXPECT_EQ(dlg->getGroupCount(), 0);
    EXPECT_EQ(dlg->getSelectChannel(), 0);
    EXPECT_EQ(dlg->m_protVersion, -1);
    EXPECT_EQ(dlg->m_dvr_port, 5445);
    ASSERT_NE(dlg->m_displayChannelMask, nullptr);
    // The 16 low bits are all set, one per channel tile.
    EXPECT_EQ(uint32_t(dlg->m_displayChannelMask->mask()), 0xFFFFu);
    ASSERT_FALSE(dlg->_logo.isNull()) << "the logo resource is missing";
    for (int ch = 0; ch < kChannels; ++ch) {
        VideoCIView* v = dlg->getView(ch);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->getChannel(), ch);
        EXPECT_EQ(v->parentDialog(), dlg.get());
        EXPECT_EQ(v->accessibleName(), QString("CH-%1").arg(ch + 1));
        EXPECT_EQ(dlg->m_socks[ch], -1);
        // Each channel starts at 1920x1080 until a stream says otherwise.
        EXPECT_EQ(dlg->cur_width[ch], 1920);
        EXPECT_EQ(dlg->cur_height[ch], 1080);
        const ChannelPicture& p = dlg->outAVpict[ch];
        ASSERT_NE(p.data[0], nullptr);
        // 5760 bytes per row is 1920 pixels at three bytes each.
        EXPECT_EQ(p.linesize[0], 5760);
    }
    // Indexes outside 0..15 give null instead of a tile.
    EXPECT_EQ(dlg->getView(-1), nullptr);
    EXPECT_EQ(dlg->getView(16), nullptr);

    // The first paint of a tile shows the logo.
    dlg->show();
    QApplication::processEvents();
    // After one processEvents the shown tile has painted once, so it holds the logo.
    EXPECT_EQ(dlg->getView(7)->image(), dlg->_logo);
}

TEST_F(ViewSetup, ControlsCarryTheirNamesCodesAndFirstContents) {
    EXPECT_EQ(dlg->m_textField_IPDNS->text(), QString::fromStdString(settings::defaultHost));
    EXPECT_EQ(dlg->m_textField_Port->text(), "5445");
    EXPECT_EQ(dlg->m_textField_ID->text(), QString::fromStdString(settings::defaultId));
    EXPECT_EQ(dlg->m_textField_Pwd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg->m_textField_IPDNS->accessibleName(), "IP/DNS");
    EXPECT_EQ(dlg->m_textField_Port->accessibleName(), "Port");
    EXPECT_EQ(dlg->m_textField_ID->accessibleName(), "ID");
    EXPECT_EQ(dlg->m_textField_Pwd->accessibleName(), "Password");
    EXPECT_EQ(dlg->m_textField_Time->accessibleName(), "Status");
    EXPECT_EQ(dlg->m_textField_Time->accessibleDescription(), "Not Connected");
    EXPECT_EQ(dlg->m_connectButton->text(), "Connect");
    EXPECT_EQ(dlg->m_entryAndSetupButton->text(), "Site List");
    EXPECT_EQ(dlg->m_entryAndSetupButton->alternateTitle(), "Remote Setup");

    // Each PTZ button paired with the code it must carry from settings::ptz.
    const std::pair<PTZButton*, int> codes[] = {
        {dlg->m_ptzLeft, settings::ptz::left},         {dlg->m_ptzUp, settings::ptz::up},
        {dlg->m_ptzRight, settings::ptz::right},       {dlg->m_ptzDown, settings::ptz::down},
        {dlg->m_ptzLeftUp, settings::ptz::leftUp},     {dlg->m_ptzLeftDown, settings::ptz::leftDown},
        {dlg->m_ptzRightUp, settings::ptz::rightUp},   {dlg->m_ptzRightDown, settings::ptz::rightDown},
        {dlg->m_ptzFocusIn, settings::ptz::focusIn},   {dlg->m_ptzFocusOut, settings::ptz::focusOut},
        {dlg->m_ptzZoomIn, settings::ptz::zoomIn},     {dlg->m_ptzZoomOut, settings::ptz::zoomOut},
    };
    for (const auto& [b, code] : codes) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->tag(), code) << b->objectName().toStdString();
        EXPECT_EQ(b->parentDialog(), dlg.get());
        // Each button must have an accessible name or visible text, so it can be told apart.
        EXPECT_FALSE(b->accessibleName().isEmpty() && b->text().isEmpty()) << b->objectName().toStdString();
    }
    // The arrow is drawn rotated per direction; left is the unrotated one.
    EXPECT_EQ(dlg->m_ptzUp->arrowRotation(), -90);
    EXPECT_EQ(dlg->m_ptzRight->arrowRotation(), 180);
    EXPECT_EQ(dlg->m_ptzLeftDown->arrowRotation(), -315);
    EXPECT_EQ(dlg->m_ptzLeft->arrowRotation(), 0);
}

TEST_F(ViewSetup, WindowCannotShrinkBelowItsFormSize) {
    const QSize formSize = dlg->size();
    // The size the form comes up in is also the smallest allowed.
    EXPECT_EQ(dlg->minimumSize(), formSize);
    dlg->show();
    // A resize below the minimum is clamped, while a larger one is taken exactly.
    dlg->resize(200, 100);
    QApplication::processEvents();
    EXPECT_GE(dlg->width(), formSize.width());
    EXPECT_GE(dlg->height(), formSize.height());
    dlg->resize(formSize.width() + 100, formSize.height() + 50);
    QApplication::processEvents();
    EXPECT_EQ(dlg->size(), QSize(formSize.width() + 100, formSize.height() + 50));
}

TEST_F(ViewSetup, EntryFacesFollowTheConnectionAndSwapOnce) {
    TwoFaceButton* b = dlg->m_entryAndSetupButton;
    // While not connected, the call keeps the Site List face.
    dlg->alterEntrySetupButton();
    EXPECT_EQ(b->text(), "Site List");
    dlg->m_isConnected = 1;
    dlg->alterEntrySetupButton();
    // A second call in the same state does not swap the faces back.
    dlg->alterEntrySetupButton();
    EXPECT_EQ(b->text(), "Remote Setup");
    EXPECT_EQ(b->alternateTitle(), "Site List");
    dlg->m_isConnected = 0;
    dlg->alterEntrySetupButton();
    dlg->alterEntrySetupButton();
    EXPECT_EQ(b->text(), "Site List");
}

TEST_F(ViewSetup, SiteHandInOnlyWhileNotConnected) {
    // While not connected, the handed-in site fills all four fields.
    dlg->setConnInfo("10.0.0.9", "6000", "guest", "pw");
    EXPECT_EQ(dlg->m_textField_IPDNS->text(), "10.0.0.9");
    EXPECT_EQ(dlg->m_textField_Port->text(), "6000");
    EXPECT_EQ(dlg->m_textField_ID->text(), "guest");
    EXPECT_EQ(dlg->m_textField_Pwd->text(), "pw");
    dlg->m_isConnected = 1;
    // While connected the hand-in is ignored, so the fields keep the earlier site.
    dlg->setConnInfo("", "", "", "");
    EXPECT_EQ(dlg->m_textField_IPDNS->text(), "10.0.0.9");
    dlg->m_isConnected = 0;
}

TEST_F(ViewSetup, ClockShowsTheLatestRecorderTimeOnlyWhileConnected) {
    QLabel* status = dlg->m_textField_Time;
    // Not connected, timerProc never writes the status, even with a time set.
    dlg->setRecorderTime(0, 1704067200, 0);
    dlg->timerProc();
    EXPECT_EQ(status->text(), "Not Connected");  // not connected: never written

    // A zero time counts as no time yet, so the status text is kept.
    dlg->setRecorderTime(0, 0, 0);
    dlg->m_isConnected = 1;
    status->setText("Receiving DVR Time...");
    dlg->timerProc();
    EXPECT_EQ(status->text(), "Receiving DVR Time...");  // no time yet: kept

    dlg->setRecorderTime(0, 1704067200, 0);
    // The later call replaces the earlier one, so its time is what is shown.
    dlg->setRecorderTime(2, 1704067202, 0);
    dlg->timerProc();
    EXPECT_EQ(status->text(), "2024-01-01 00:00:02");

    // And it ticks by itself, once a second.
    dlg->setRecorderTime(5, 1704067265, 0);
    // A 30 s deadline in microseconds, because the 1 s timer can fire late on a busy machine.
    const int64_t end = platform::monoMicros() + 30000 * 1000;  // a busy machine runs the 1 s timer late
    bool ticked = false;
    while (!ticked && platform::monoMicros() < end) {
        // The loop runs events itself so the dialog's own timer can fire and write the status.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        platform::pauseMs(5);
        ticked = status->text() == "2024-01-01 00:01:05";
    }
    EXPECT_TRUE(ticked);
    // Back to not connected for the rest of the dialog's life.
    dlg->m_isConnected = 0;
}

TEST_F(ViewSetup, ResetReleasesEverythingOnce) {
    // Reset nulls every tile, buffer, control and timer, so the checks below see nothing left.
    dlg->reset();
    for (int ch = 0; ch < kChannels; ++ch) {
        EXPECT_EQ(dlg->outAVpict[ch].data[0], nullptr);
        EXPECT_EQ(dlg->getView(ch), nullptr);
    }
    EXPECT_EQ(dlg->m_displayChannelMask, nullptr);
    EXPECT_EQ(dlg->m_textField_IPDNS, nullptr);
    EXPECT_TRUE(dlg->_logo.isNull());
    EXPECT_EQ(dlg->m_timer, nullptr);
    // Reset again on an already reset dialog; the destructor then runs it a third time.
    dlg->reset();  // and the destructor resets a third time
    dlg->update();
    // A paint with no tiles left must still run through.
    QApplication::processEvents();  // paints with no tiles left
}

}  // namespace
