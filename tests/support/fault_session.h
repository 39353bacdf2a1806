#pragma once
// A live session of a view object against a misbehaving recorder simulator:
// connect, count the pictures each channel converts, and check that a session
// ends with every session thread stopped and every connection closed.
#include "live/Main_Dialog.h"
#include "platform/MainQueue.h"
#include "platform/PipelineProbe.h"
#include "platform/Time.h"
#include "support/recorder_session.h"
#include "support/view_session.h"
#include "tools/recorder-sim/RecorderSim.h"

#include <QLabel>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <string>

namespace faulttest {

using viewtest::waitUntil;

// Every session thread stopped and every connection closed, counted from the
// moment the session ended (by itself or by the stop).
constexpr int kTeardownBoundMs = 3000;

class PictureCount : public platform::PipelineProbe {
public:
    void pictureConverted(int ch) override {
        if (ch >= 0 && ch < kChannels) m_pictures[ch].fetch_add(1, std::memory_order_relaxed);
    }
    int pictures(int ch) const { return m_pictures[ch].load(std::memory_order_relaxed); }

private:
    std::atomic<int> m_pictures[kChannels] = {};
};

class FaultSession : public sessiontest::RecorderSession {
protected:
    void SetUp() override { platform::setProbe(&m_count); }
    void TearDown() override {
        RecorderSession::TearDown();
        platform::setProbe(nullptr);
    }

    // A small recorder with fragmented video.
    static sim::Config recorder(int channels) {
        sim::Config c = viewtest::smallRecorder(channels, true);
        c.maxPacket = 700;  // slices go as FU-A; the encoder's SEI still goes whole
        return c;
    }

    // Connected, every channel logged in and keep-alive running.
    void connect() {
        startSession();
        // A long wait only bounds a failing run: a slow connect (sanitizers, a
        // busy machine) must not read as a fault.
        ASSERT_TRUE(waitUntil([&] { return dlg->m_isConnected.load() == 1 && dlg->tcpSendThread.isSet(); }, 30000))
            << "session did not connect: " << statusText();
        // Connected: the wait for the recorder's clock, or the clock itself if
        // it came already; never a failure text.
        const std::string shown = statusText();
        ASSERT_TRUE(shown == "Receiving DVR Time..." ||
                    (shown.size() >= 5 && std::isdigit(static_cast<unsigned char>(shown[0])) && shown[4] == '-'))
            << shown;
    }
    // At least `more` further pictures on channel ch within the time.
    bool plays(int ch, int more = 3, int timeoutMs = 6000) {
        const int from = m_count.pictures(ch);
        return waitUntil([&] { return m_count.pictures(ch) >= from + more; }, timeoutMs);
    }
    void expectPlays(int channels) {
        for (int ch = 0; ch < channels; ++ch) EXPECT_TRUE(plays(ch)) << "channel " << ch << " shows no pictures";
    }
    // A recorder made from cfg, connected, and pictures on each of its channels.
    void startPlaying(const sim::Config& cfg) {
        startRecorder(cfg);
        if (HasFatalFailure()) return;
        connect();
        if (HasFatalFailure()) return;
        expectPlays(cfg.channels);
    }

    // The session thread has ended (by itself) within withinMs; then every
    // other session thread is stopped and every connection closed.
    void expectEnded(int withinMs, const std::string& shownStatus) {
        ASSERT_TRUE(waitUntil([&] { return !dlg->tcpCommThread.isRunning(); }, withinMs))
            << "session still running after " << withinMs << " ms";
        expectTornDown(shownStatus);
    }
    void expectTornDown(const std::string& shownStatus) {
        EXPECT_FALSE(dlg->tcpCommThread.isRunning());
        EXPECT_FALSE(dlg->tcpRecvThread.isRunning());
        EXPECT_FALSE(dlg->tcpSendThread.isRunning());
        EXPECT_FALSE(dlg->renderThread.isRunning());
        for (int ch = 0; ch < kChannels; ++ch) {
            EXPECT_FALSE(dlg->decoderThreads[ch].joinable()) << "decoder " << ch;
            EXPECT_EQ(dlg->m_socks[ch].load(), -1) << "socket " << ch;
        }
        EXPECT_EQ(dlg->m_isConnected.load(), 0);
        EXPECT_TRUE(waitUntil([&] { return status() == QString::fromStdString(shownStatus); }, 1000)) << statusText();
        // The recorder sees every connection end.
        EXPECT_TRUE(waitUntil([&] { return rec->connectionsOpen() == 0; }, kTeardownBoundMs))
            << rec->connectionsOpen() << " connections still open";
    }
    // Stop from the main thread (Disconnect): returns within the bound.
    void stopWithinBound(const std::string& shownStatus) {
        const int64_t t0 = platform::monoMicros();
        dlg->stopTcpCommThread();
        const int64_t ms = (platform::monoMicros() - t0) / 1000;
        EXPECT_LT(ms, kTeardownBoundMs) << "stop took " << ms << " ms";
        expectTornDown(shownStatus);
    }
    // After the fault: the same view object connects again and plays.
    void expectNewSessionPlays(int channels) {
        rec->setFaults({});
        connect();
        if (HasFatalFailure()) return;
        expectPlays(channels);
        EXPECT_EQ(dlg->m_last_errno.load(), 0);
        stopWithinBound("Disconnected");
    }

    QString status() const { return dlg->m_textField_Time->text(); }
    std::string statusText() const { return status().toStdString(); }

    PictureCount m_count;
};

}  // namespace faulttest
