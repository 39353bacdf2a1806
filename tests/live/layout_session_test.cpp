// Layout changes in a live session: the recorder is asked for video of the
// shown page only, and channels without a connection get nothing.
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "support/recorder_session.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using viewtest::waitUntil;

class LayoutSession : public sessiontest::RecorderSession {
protected:
    void SetUp() override {
        startRecorder(viewtest::smallRecorder(4, false));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(connectByButton(30000));
        // The session itself switches every channel on first.
        ASSERT_TRUE(waitUntil([&] {
            for (int ch = 0; ch < 4; ++ch)
                if (!rec->streaming(ch)) return false;
            return true;
        }, 30000));
        mark = rec->requests().size();
    }
    // The video bytes (byte 16 of ASK_LIVETRANSFER) a channel got since the mark.
    std::vector<int> videoBytes(int ch) const { return sessiontest::bodyBytes(blocks(ch, ASK_LIVETRANSFER, mark), 16); }
    bool eachGot(size_t n) const {
        for (int ch = 0; ch < 4; ++ch)
            if (videoBytes(ch).size() < n) return false;
        return true;
    }

    size_t mark = 0;
};

TEST_F(LayoutSession, EveryConnectedChannelOffThenThePageOn) {
    QTest::mouseClick(dlg->m_split_4, Qt::LeftButton);  // layout 4, page 0: channels 0-3
    ASSERT_TRUE(waitUntil([&] { return eachGot(2); }, 30000));
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(videoBytes(ch), (std::vector<int>{0, 1})) << "channel " << ch;

    EXPECT_TRUE(waitUntil([&] { return rec->streaming(3); }, 30000));
}

TEST_F(LayoutSession, APageOfChannelsWithoutConnectionAsksNothingOn) {
    QTest::mouseClick(dlg->m_split_4, Qt::LeftButton);  // page 0
    ASSERT_TRUE(waitUntil([&] { return eachGot(2); }, 30000));
    QTest::mouseClick(dlg->m_split_4, Qt::LeftButton);  // page 1: channels 4-7, none connected
    QTest::mouseClick(dlg->m_split_4, Qt::LeftButton);  // page 2: again only "off"
    // Each connection delivers in order: once the page-2 "off" is in, any
    // "on" of page 1 would have arrived before it.
    ASSERT_TRUE(waitUntil([&] { return eachGot(4); }, 30000));
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(videoBytes(ch), (std::vector<int>{0, 1, 0, 0})) << "channel " << ch;
    EXPECT_EQ(dlg->getGroupCount(), 2);
    // The record is set even without a connection, by channel 4's sender.
    ASSERT_TRUE(waitUntil([&] { return dlg->m_sender.idle(); }, 30000));
    EXPECT_EQ(dlg->m_liveParam[4].video, 1);
    for (int ch = 0; ch < 4; ++ch) EXPECT_FALSE(rec->streaming(ch));
}

TEST_F(LayoutSession, SixteenAgainMovesNothingButAsksAgain) {
    const QRect before = dlg->getView(15)->geometry();
    QTest::mouseClick(dlg->m_split_16, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return eachGot(2); }, 30000));
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(videoBytes(ch), (std::vector<int>{0, 1}));
    EXPECT_EQ(dlg->getView(15)->geometry(), before);
    EXPECT_EQ(dlg->getPrevSplitMode(), 16);
}

}  // namespace
