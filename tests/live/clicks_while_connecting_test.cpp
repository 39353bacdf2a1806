// Layout and PTZ buttons pressed while the channels are still in their
// handshake, against a recorder that reads a channel only once the presses
// for it were made: each channel's requests wait for its PLAY reply (so no
// handshake reply is taken for theirs), every channel plays, and the
// requests reach the recorder in the order pressed, the session's own switch
// to live video after them; a channel given up in its handshake sends none
// of its.
#include "live/Main_Dialog.h"
#include "live/PTZButton.h"
#include "session/settings.h"
#include "support/view_session.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using viewtest::waitUntil;

constexpr int kChannelCount = 4;

// A channel's requests as the recorder received them.
struct Received {
    bool played = false;                  // a PLAY came
    std::vector<int> beforePlay;          // codes of the command blocks before it, the login left out
    std::vector<std::string> afterPlay;   // "video N" (live transfer) and "ptz N" (PTZ command) after it
};

Received received(const sim::RecorderSim& rec, int ch) {
    Received a;
    for (const sim::Request& r : rec.requestsOn(ch)) {
        if (r.method == "PLAY") {
            a.played = true;
        } else if (r.code < 0 || r.code == ASK_LOGIN) {
        } else if (!a.played) {
            a.beforePlay.push_back(r.code);
        } else if (r.code == ASK_LIVETRANSFER) {
            a.afterPlay.push_back("video " + std::to_string(viewtest::body(r, 16)));
        } else if (r.code == ASK_PTZCONTROL) {
            a.afterPlay.push_back("ptz " + std::to_string(viewtest::body(r, 16)));
        }
    }
    return a;
}

// A 4-channel recorder without video and a view that was told to connect to it.
class ClicksWhileConnecting : public ::testing::Test {
protected:
    void connect(const sim::RecorderSim::Faults& f) {
        m_rec = std::make_unique<sim::RecorderSim>(viewtest::smallRecorder(kChannelCount, false));
        m_rec->setFaults(f);
        const int port = m_rec->start("127.0.0.1", 0);
        ASSERT_GT(port, 0);
        m_dlg = std::make_unique<Main_Dialog>();
        viewtest::fillFields(*m_dlg, port);
        QTest::mouseClick(m_dlg->m_connectButton, Qt::LeftButton);
    }
    void TearDown() override {
        if (m_dlg) m_dlg->stopTcpCommThread();
        m_dlg.reset();
        if (m_rec) m_rec->stop();
        m_log.expectNoPassword();
    }
    // Every channel but those given up plays, and nothing waits to be sent.
    bool settled(int givenUp) {
        return waitUntil([&] {
            if (m_dlg->m_givenUp.load() > givenUp) return true;
            int played = 0;
            for (int ch = 0; ch < kChannelCount; ++ch) played += m_dlg->m_played[ch].load();
            return played + m_dlg->m_givenUp.load() == kChannelCount && m_dlg->m_liveStarted.load() &&
                   m_dlg->m_sender.idle();
        }, 60000);
    }

    viewtest::LogCapture m_log;
    std::unique_ptr<sim::RecorderSim> m_rec;
    std::unique_ptr<Main_Dialog> m_dlg;
};

TEST_F(ClicksWhileConnecting, RequestsWaitForTheirChannelsPlayAndGoInOrder) {
    // Channel 0's connection is not read: it awaits its OPTIONS reply, and no
    // other channel has a connection.
    sim::RecorderSim::Faults f;
    f.stopReadingConnection = 0;
    connect(f);
    ASSERT_FALSE(HasFatalFailure());
    sim::RecorderSim& rec = *m_rec;
    Main_Dialog* dlg = m_dlg.get();
    ASSERT_TRUE(waitUntil([&] { return dlg->m_last_command[0].load() == RTSP_OPTIONS; }, 30000));
    QTest::mouseClick(dlg->m_split_4, Qt::LeftButton);  // page 0: channels 0-3
    ASSERT_FALSE(dlg->m_played[0].load());
    for (int ch = 1; ch < kChannelCount; ++ch) ASSERT_EQ(dlg->m_socks[ch].load(), -1);

    // Channel 0 goes on; channel 2's connection is not read: it awaits its
    // OPTIONS reply once every channel has its connection.
    f.stopReadingConnection = 2;
    rec.setFaults(f);
    ASSERT_TRUE(waitUntil([&] { return m_log.has("Connect Success: 3"); }, 30000));
    for (int press = 0; press < 3; ++press) QTest::mouseClick(dlg->m_split_1, Qt::LeftButton);  // channels 0, 1, 2
    dlg->setSelectChannel(2);
    QTest::mouseClick(dlg->m_ptzUp, Qt::LeftButton);  // press and release
    ASSERT_FALSE(dlg->m_played[2].load());
    ASSERT_FALSE(dlg->m_liveStarted.load());
    rec.setFaults({});

    // Every channel plays, none given up.
    ASSERT_TRUE(settled(0));
    EXPECT_EQ(dlg->m_givenUp.load(), 0);
    EXPECT_EQ(dlg->m_last_errno.load(), 0);

    // Per channel, in the order pressed: the 4-tile press (video on for
    // channels 0-3, off before it only for channel 0, the one connected
    // then), three 1-tile presses (every channel off, then channel 0, 1, 2
    // on), the PTZ press and release on channel 2; last, the session's own
    // video on once every channel plays. Before the PLAY, nothing but the
    // handshake's own video off.
    const std::vector<std::vector<std::string>> expected = {
        {"video 0", "video 1", "video 0", "video 1", "video 0", "video 0", "video 1"},
        {"video 1", "video 0", "video 0", "video 1", "video 0", "video 1"},
        {"video 1", "video 0", "video 0", "video 0", "video 1", "ptz " + std::to_string(settings::ptz::up), "ptz 0",
         "video 1"},
        {"video 1", "video 0", "video 0", "video 0", "video 1"}};
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const std::vector<std::string>& want = expected[size_t(ch)];
        EXPECT_TRUE(waitUntil([&] { return received(rec, ch).afterPlay.size() >= want.size(); }, 30000));
        const Received a = received(rec, ch);
        EXPECT_TRUE(a.played) << "channel " << ch;
        EXPECT_EQ(a.beforePlay, std::vector<int>{ASK_LIVETRANSFER}) << "channel " << ch;
        EXPECT_EQ(a.afterPlay, want) << "channel " << ch;
    }
    EXPECT_TRUE(m_log.has("held requests released"));
}

// A channel whose connection never answers is given up in its handshake: what
// was pressed for it meanwhile finds no connection, as on any closed
// channel, and sends nothing; what was pressed for the others reaches them.
TEST_F(ClicksWhileConnecting, AChannelGivenUpSendsNothingOfWhatItHeld) {
    sim::RecorderSim::Faults f;
    f.silentConnection = 3;
    connect(f);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return m_log.has("Connect Success: 3"); }, 30000));  // channel 3's OPTIONS went out
    ASSERT_EQ(m_dlg->m_givenUp.load(), 0);
    for (int ch : {1, 3}) {
        m_dlg->setSelectChannel(ch);
        QTest::mouseClick(m_dlg->m_ptzUp, Qt::LeftButton);
    }

    ASSERT_TRUE(settled(1));
    EXPECT_EQ(m_dlg->m_givenUp.load(), 1);
    for (int ch = 0; ch < 3; ++ch) EXPECT_TRUE(m_dlg->m_played[ch].load()) << "channel " << ch;
    const int gaveUp = m_log.find("[ ch:3 ] no reply to its OPTIONS");
    const int ran = m_log.find("[ ch:3 ] handshake over, 2 held requests released");
    EXPECT_GE(gaveUp, 0);
    EXPECT_GT(ran, gaveUp);
    EXPECT_EQ(m_dlg->m_last_errno.load(), 0);

    std::vector<std::string> onThree;
    for (const sim::Request& r : m_rec->requests())
        if (r.conn == 3) onThree.push_back(r.method);
    EXPECT_EQ(onThree, std::vector<std::string>{"OPTIONS"});
    const std::string up = "ptz " + std::to_string(settings::ptz::up);
    EXPECT_TRUE(waitUntil([&] { return received(*m_rec, 1).afterPlay.size() >= 3; }, 30000));
    const std::vector<std::string> one = received(*m_rec, 1).afterPlay;
    EXPECT_EQ(std::count(one.begin(), one.end(), up), 1);
    EXPECT_EQ(std::count(one.begin(), one.end(), "ptz 0"), 1);
}

}  // namespace
