// The search session thread: one recorder session in playback mode, from the
// Connect press to its end, and the view's reset.
// Fields owned here: searchCommThread; the session's frame-queue buffers
// (provided at the start, freed at the end); currPlaySpeed's reset; closeSearch.
#include "live/Main_Dialog.h"
#include "live/TwoFaceButton.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "playback/CalendaCtrl.h"
#include "playback/SearchDialog.h"
#include "protocol/frame_queue.h"
#include "protocol/playback_speed.h"
#include "protocol/view_rules.h"
#include "session/settings.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

bool cancelled() { return platform::WorkerThread::currentIsCancelled(); }

// 300 pauses of 10 ms that end at once when the thread is cancelled.
void waitThreeSeconds() {
    for (int i = 0; i < 300 && !cancelled(); ++i) platform::pauseMs(10);
}

}  // namespace

void SearchDialog::reset() {
    stopSearchCommThread();
    currPlaySpeed = playback::SPEED_STOP;
    closeSearch = 0;
    // Nothing of this session may reach the controls after they are gone.
    platform::drainMainQueue();
    Main_Dialog::reset();
}

void SearchDialog::startSearchCommThread() {
    platform::log("#### startSearchThread");
    stopSearchCommThread();
    // The connect values come from the fields as they are now.
    auto copy = [](char* dst, QLineEdit* f) {
        std::memset(dst, 0, kTextSize);
        if (!f) return;
        const QByteArray t = f->text().toUtf8();
        const size_t n = size_t(t.size()) < size_t(kTextSize - 1) ? size_t(t.size()) : size_t(kTextSize - 1);
        std::memcpy(dst, t.constData(), n);
    };
    copy(m_dvr_addr, m_textField_IPDNS);
    copy(m_dvr_id, m_textField_ID);
    copy(m_dvr_pwd, m_textField_Pwd);
    if (m_textField_Port) {
        const QByteArray p = m_textField_Port->text().toUtf8();
        m_dvr_port = viewrules::leadingInt({p.constData(), size_t(p.size())});
    }
    searchCommThread.start([this] { searchCommProc(); });
}

void SearchDialog::stopSearchCommThread() { searchCommThread.stop(); }

void SearchDialog::searchCommProc() {
    // 1-3: a clean session whose every channel plays recordings and logs in.
    resetSessionState();
    for (int ch = 0; ch < kChannels; ++ch) {
        std::atomic_ref<int>(m_islive[ch]).store(0, std::memory_order_relaxed);
        std::lock_guard<std::recursive_mutex> g(frameQueueLock(ch));
        if (!fq::makeBuffer(m_stBuffer[ch])) platform::log("frame queue %d: no buffer", ch);
    }

    const char* endText = "User Cancel\n";
    char endLine[160] = {};
    auto fail = [&](const char* logText, const char* status) {
        endText = logText;
        if (status) std::snprintf(m_errorString, sizeof m_errorString, "%s", status);
    };

    auto body = [&]() {
        // 4: dynamic DNS names go through the registry first.
        std::string lowered(m_dvr_addr, strnlen(m_dvr_addr, 80));
        for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string host = settings::ddnsRegistryHost;
        for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (!host.empty() && !lowered.empty() && lowered.find(host) != std::string::npos) {
            const int r = req_velto_ddns(0, lowered.c_str());
            if (r == -1) {
                waitThreeSeconds();
                return fail("DDNS Request Failed\n", "DDNS Request Failed");
            }
            if (r == -2) {
                waitThreeSeconds();
                std::snprintf(endLine, sizeof endLine, "Wrong DDNS : %s\n", lowered.c_str());
                return fail(endLine, "Wrong DDNS");
            }
        }

        // 5-7: channel 0 up to PLAY, read synchronously.
        m_device_s_addr = -1;
        m_socks[0] = connectToDvr(m_dvr_addr, m_dvr_port);
        if (m_socks[0] == -1) return fail("Connection Failed At CH-0\n", "Connection Failed");
        if (OPTION(0) < 0) return fail("RTSP Option Send Failed\n", "Connection Failed");
        if (recvRTSP(0) < 0) return fail("RTSP Option Recv Failed\n", "Connection Failed");
        platform::pauseMs(1);
        if (DESCRIBE(0) < 0) return fail("RTSP Descrip Send Failed\n", "Connection Failed");
        if (recvRTSP(0) < 0) return fail("rtsp describe recv failed\n", "Connection Failed");
        platform::pauseMs(1);
        do {
            if (SETUP(0) < 0) return fail("Set Up Send Failed\n", "Connection Failed");
            if (recvRTSP(0) < 0) return fail("Set Up Recv Failed\n", "Connection Failed");
            platform::pauseMs(1);
        } while (m_sdp[0].cur_field < m_sdp[0].field_count);
        if (GET_PARAMETER(0, ASK_LOGIN) < 0) return fail("RTSP Ask-Login Send Failed\n", "Connection Failed");
        if (recvRTSP(0) < 0) {
            // A refused login leaves its own text (or "Unknown Device") behind.
            platform::log("RTSP Reply-Login Recv Failed\n");
            return fail("RTSP Reply-Login Recv Failed\n", nullptr);
        }
        platform::pauseMs(1);
        if (PLAY(0) < 0) {
            platform::log("Rtsp Play Send Failed.");
            return fail("Rtsp Play Send Failed.", "Connection Failed");
        }
        if (recvRTSP(0) < 0) {
            platform::log("Rtsp Play Recv Failed.");
            return fail("Rtsp Play Recv Failed.", "Connection Failed");
        }

        // 8: the further channels; the receive thread finishes their handshake.
        const int n = sessionChannelCount();
        for (int ch = 1; ch < n; ++ch) {
            m_socks[ch] = connectToDvr(m_dvr_addr, m_dvr_port);
            if (m_socks[ch] == -1) {
                waitThreeSeconds();
                return fail("Connection Failed\n", "Connection Failed");
            }
            if (OPTION(ch) < 0) return fail("Rtsp Option Failed\n", "Connection Failed");
        }

        // 9: one decode-and-render thread, then the receive thread.
        startSearchRenderThread();
        startSearchRecvThread();
        // A one-channel recorder's only PLAY reply was read above, so the
        // receive thread never sees every channel play: keep it alive from here.
        if (n <= 1) startTcpSendThread();

        // 10: connected.
        m_isConnected = 1;
        platform::postToMain([this] {
            if (m_connectButton) {
                m_connectButton->setText(QStringLiteral("Disconnect"));
                m_connectButton->setDown(true);
                m_connectButton->setEnabled(true);
            }
            if (m_connPI) {
                m_connPI->setRange(0, 1);
                m_connPI->setValue(0);
            }
            alterEntrySetupButton();
        });
        statusDisplay(QStringLiteral("Connected"));
        platform::postToMain([this] {
            setGoBackEnabled(true);
            if (m_calenda) {
                m_calenda->setEnabled(true);
                m_calenda->setParent(static_cast<CalendaParent*>(this));
                m_calenda->requestLogDate();
            }
        });

        // 11: hold.
        while (!cancelled() && m_last_errno.load() >= 0) platform::pauseMs(100);
    };
    body();

    // 12: teardown, reached from the hold and from every failure.
    platform::log("End of searchCommThread : Error = %s", endText);
    stopSearchRenderThread();
    stopTcpSendThread();
    stopSearchRecvThread();
    closeSessionSockets();
    currPlaySpeed = playback::SPEED_STOP;
    m_isConnected = 0;
    const QString status = m_errorString[0]
                               ? QString::fromUtf8(m_errorString, int(strnlen(m_errorString, sizeof m_errorString)))
                               : QStringLiteral("Disconnected");
    platform::postToMain([this] {
        if (m_connectButton) {
            m_connectButton->setText(QStringLiteral("Connect"));
            m_connectButton->setDown(false);
            m_connectButton->setEnabled(true);
        }
        if (m_connPI) {
            m_connPI->setRange(0, 1);
            m_connPI->setValue(0);
        }
        alterEntrySetupButton();
    });
    statusDisplay(status);
    platform::postToMain([this] {
        for (QLineEdit* f : {m_textField_IPDNS, m_textField_Port, m_textField_ID, m_textField_Pwd})
            if (f) f->setEnabled(true);
        if (m_textField_currPlaySpeed) {
            m_textField_currPlaySpeed->setText(QStringLiteral("Stopped"));
            m_textField_currPlaySpeed->setAccessibleDescription(QStringLiteral("Stopped"));
        }
    });
    for (tKEEP_ALIVE& k : m_keepalive) k = {};
    for (int ch = 0; ch < kChannels; ++ch) {
        std::lock_guard<std::recursive_mutex> g(frameQueueLock(ch));
        fq::releaseBuffer(m_stBuffer[ch]);
    }
    // The recorder gets a moment before a next session connects again.
    for (int i = 0; i < 10; ++i) platform::pauseMs(100);
}
