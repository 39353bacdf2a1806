// Clicks on tiles, the layout buttons and the selection frame on real widgets.
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "protocol/layout_geometry.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Each test builds and shows a fresh dialog, then runs pending events so tile geometry is settled
// before any click or grab.
class TileClicks : public ::testing::Test {
protected:
    void SetUp() override {
        dlg = std::make_unique<Main_Dialog>();
        dlg->show();
        QApplication::processEvents();
    }
    // A real double click: press, release, then the second press as Qt reports it.
    void doubleClick(int ch) {
        QTest::mouseClick(dlg->getView(ch), Qt::LeftButton);
        QTest::mouseDClick(dlg->getView(ch), Qt::LeftButton);
        QTest::mouseRelease(dlg->getView(ch), Qt::LeftButton);
    }
    std::vector<int> visible() const {
        std::vector<int> v;
        for (int ch = 0; ch < kChannels; ++ch)
            if (dlg->getView(ch)->isVisible()) v.push_back(ch);
        return v;
    }
    // The colour just above the middle of a tile's top edge, in the dialog.
    QColor aboveTile(int ch) {
        const QImage img = dlg->grab().toImage();
        // Tile geometry is relative to m_viewBox, so it is moved by the box's position into dialog
        // coordinates; two pixels above the top edge falls on the selection frame.
        const QRect t = dlg->getView(ch)->geometry().translated(dlg->m_viewBox->pos());
        return img.pixelColor(t.center().x(), t.top() - 2);
    }
    std::unique_ptr<Main_Dialog> dlg;
};

TEST_F(TileClicks, ClickSelectsAndMovesTheRedFrame) {
    EXPECT_NE(aboveTile(5), QColor(Qt::red));
    QTest::mouseClick(dlg->getView(5), Qt::LeftButton);
    EXPECT_EQ(dlg->getSelectChannel(), 5);
    // The selection before the click was channel 0.
    EXPECT_EQ(dlg->m_prevSelCh, 0);
    EXPECT_EQ(dlg->getSplitMode(), 16);
    // Runs the repaint before aboveTile grabs the dialog.
    QApplication::processEvents();
    EXPECT_EQ(aboveTile(5), QColor(Qt::red));
    QTest::mouseClick(dlg->getView(10), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_NE(aboveTile(5), QColor(Qt::red));
    EXPECT_EQ(aboveTile(10), QColor(Qt::red));
    // A right click selects nothing.
    QTest::mouseClick(dlg->getView(2), Qt::RightButton);
    EXPECT_EQ(dlg->getSelectChannel(), 10);
}

TEST_F(TileClicks, DoubleClickTogglesTheSingleTileView) {
    doubleClick(5);
    EXPECT_EQ(dlg->getSplitMode(), 1);
    // In the single-tile view the group count is the shown channel; the saved group is 0 because
    // the 16-tile page was page 0.
    EXPECT_EQ(dlg->getGroupCount(), 5);
    EXPECT_EQ(dlg->getPrevGroupCount(), 0);
    EXPECT_EQ(visible(), std::vector<int>{5});
    const QSize box = dlg->m_viewBox->size();
    // The single tile fills the box less an 11-pixel margin on every side, hence 22 off each
    // dimension.
    EXPECT_EQ(dlg->getView(5)->geometry(), QRect(11, 11, box.width() - 22, box.height() - 22));

    doubleClick(5);
    EXPECT_EQ(dlg->getSplitMode(), 16);
    EXPECT_EQ(dlg->getGroupCount(), 0);
    EXPECT_EQ(visible().size(), 16u);

    // A triple click toggles once; its third press only selects.
    doubleClick(3);
    QTest::mouseClick(dlg->getView(3), Qt::LeftButton);
    EXPECT_EQ(dlg->getSplitMode(), 1);
    EXPECT_EQ(visible(), std::vector<int>{3});
    EXPECT_EQ(dlg->getSelectChannel(), 3);
}

TEST_F(TileClicks, DoubleClickReturnsToTheSavedPage) {
    // The first click on the 4-tile button shows page 0 and each further click moves one page on,
    // so the third click shows page 2, channels 8-11.
    for (int i = 0; i < 3; ++i) QTest::mouseClick(dlg->m_split_4, Qt::LeftButton);
    EXPECT_EQ(visible(), (std::vector<int>{8, 9, 10, 11}));
    doubleClick(9);
    EXPECT_EQ(dlg->getSplitMode(), 1);
    // The page being left (2) is saved, and the second double click restores it.
    EXPECT_EQ(dlg->getPrevGroupCount(), 2);
    EXPECT_EQ(visible(), std::vector<int>{9});
    doubleClick(9);
    EXPECT_EQ(dlg->getSplitMode(), 4);
    EXPECT_EQ(dlg->getGroupCount(), 2);
    EXPECT_EQ(visible(), (std::vector<int>{8, 9, 10, 11}));
}

TEST_F(TileClicks, ButtonsPlaceTilesByTheBoxGeometry) {
    dlg->m_viewBox->setFixedSize(800, 600);
    QApplication::processEvents();
    ASSERT_EQ(dlg->m_viewBox->size(), QSize(800, 600));
    QTest::mouseClick(dlg->m_split_9, Qt::LeftButton);
    // In an 800 x 600 box nine tiles of 258 x 191 sit 2 pixels apart: 11 + 2 x 260 = 531 across,
    // 12 + 2 x 193 = 398 down, and 531 + 258 = 789 leaves the same 11-pixel margin on the right.
    EXPECT_EQ(dlg->getView(0)->geometry(), QRect(11, 12, 258, 191));
    EXPECT_EQ(dlg->getView(8)->geometry(), QRect(531, 398, 258, 191));
    QTest::mouseClick(dlg->m_split_10, Qt::LeftButton);
    // The two large tiles share the bottom row: 11 + 388 + 2 = 401 for the second.
    EXPECT_EQ(dlg->getView(8)->geometry(), QRect(11, 302, 388, 287));
    EXPECT_EQ(dlg->getView(9)->geometry(), QRect(401, 302, 388, 287));
    QTest::mouseClick(dlg->m_split_10, Qt::LeftButton);  // page 1: 10-15, 0, 1 small; 2, 3 large
    EXPECT_EQ(visible(), (std::vector<int>{0, 1, 2, 3, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(dlg->getView(1)->geometry().size(), QSize(193, 143));
    EXPECT_EQ(dlg->getView(3)->geometry(), QRect(401, 302, 388, 287));

    // The tiles of the shown page follow a bigger box.
    QTest::mouseClick(dlg->m_split_16, Qt::LeftButton);
    // The dialog grows as well, so it has room for the larger fixed box.
    dlg->m_viewBox->setFixedSize(1024, 768);
    dlg->resize(dlg->size() + QSize(300, 200));
    QApplication::processEvents();
    ASSERT_EQ(dlg->m_viewBox->size(), QSize(1024, 768));
    // Same rule in the bigger box: 764 + 249 = 1013 and 572 + 185 = 757, 11 pixels short of 1024
    // and 768.
    EXPECT_EQ(dlg->getView(15)->geometry(), QRect(764, 572, 249, 185));
}

}  // namespace
