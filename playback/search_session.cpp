// The search session thread: one recorder session in playback mode, from the
// Connect press to its end, run by the connect sequence of both sessions
// (session/connect_sequence.h), and the view's reset.
// The session's frame-queue buffers are provided at its start and freed at its end.
// Threads and locks of the fields used here: the notes at the fields
// (live/Main_Dialog.h, playback/SearchDialog.h).
#include "live/Main_Dialog.h"
#include "live/control_states.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "playback/CalendaCtrl.h"
#include "playback/SearchDialog.h"
#include "protocol/frame_queue.h"
#include "protocol/playback_speed.h"
#include "session/connect_sequence.h"

#include <QLabel>

#include <atomic>
#include <mutex>

namespace {

// The playback session: every channel plays recordings and logs in, one
// decode-and-render thread draws them, and the calendar asks the recorder.
class SearchSession : public connectseq::Session {
public:
    explicit SearchSession(SearchDialog& d) : m_d(d) {}

    const connectseq::Texts& texts() const override {
        static const connectseq::Texts t = [] {
            connectseq::Texts x;
            using namespace connectseq;
            x.failure[kWrongDdns] = {"Wrong DDNS : %s\n", false};
            x.ddnsLogsLowered = true;
            x.failure[kDdnsFailed] = {"DDNS Request Failed\n", false};
            x.failure[kConnect0] = {"Connection Failed At CH-0\n", false};
            x.failure[kOptionsSend] = {"RTSP Option Send Failed\n", false};
            x.failure[kOptionsRecv] = {"RTSP Option Recv Failed\n", false};
            x.failure[kDescribeSend] = {"RTSP Descrip Send Failed\n", false};
            x.failure[kDescribeRecv] = {"rtsp describe recv failed\n", false};
            x.failure[kSetupSend] = {"Set Up Send Failed\n", false};
            x.failure[kSetupRecv] = {"Set Up Recv Failed\n", false};
            x.failure[kLoginSend] = {"RTSP Ask-Login Send Failed\n", false};
            x.failure[kLoginRecv] = {"RTSP Reply-Login Recv Failed\n", true};
            x.failure[kPlaySend] = {"Rtsp Play Send Failed.", true};
            x.failure[kPlayRecv] = {"Rtsp Play Recv Failed.", true};
            x.failure[kPlayRecvNoLogin] = x.failure[kPlayRecv];
            x.failure[kOptionsFurther] = {"Rtsp Option Failed\n", false};
            x.connectedStatus = "Connected";
            x.endLine = "End of searchCommThread : Error = %s\n";
            x.endLineFirst = true;
            x.cancelText = "User Cancel\n";
            x.restBetweenSessionsMs = 1000;
            return x;
        }();
        return t;
    }

    // Playback on every channel, and the frame queues this session owns.
    void prepare(Main_Dialog& d) override {
        for (int ch = 0; ch < kChannels; ++ch) {
            d.setLiveMode(ch, 0);
            std::lock_guard<std::recursive_mutex> g(d.frameQueueLock(ch));
            if (!fq::makeBuffer(d.m_stBuffer[ch])) platform::log("frame queue %d: no buffer", ch);
        }
    }

    // One decode-and-render thread, then the receive thread. A one-channel
    // recorder's only PLAY reply was read by the sequence, so the receive
    // thread never sees every channel play: it is kept alive from here.
    void startThreads(Main_Dialog& d, int n) override {
        m_d.startSearchRenderThread();
        m_d.startSearchRecvThread();
        if (n <= 1) d.startTcpSendThread();
    }

    void connectedControls(Main_Dialog&) override {
        SearchDialog* s = &m_d;
        platform::postToMain([s] {
            s->setGoBackEnabled(true);
            if (CalendaCtrl* c = s->m_calenda) {
                c->setEnabled(true);
                c->setParent(static_cast<CalendaParent*>(s));
                c->requestLogDate();
            }
        });
    }

    void stopThreads(Main_Dialog& d) override {
        m_d.stopSearchRenderThread();
        d.stopTcpSendThread();
        m_d.stopSearchRecvThread();
    }

    void afterTeardown(Main_Dialog& d) override {
        m_d.setCurrPlaySpeed(playspeed::SPEED_STOP);
        for (int ch = 0; ch < kChannels; ++ch) {
            std::lock_guard<std::recursive_mutex> g(d.frameQueueLock(ch));
            fq::releaseBuffer(d.m_stBuffer[ch]);
        }
    }

    void endedControls(Main_Dialog&) override {
        SearchDialog* s = &m_d;
        platform::postToMain([s] { controls::showText(s->m_textField_currPlaySpeed, QStringLiteral("Stopped")); });
    }

private:
    SearchDialog& m_d;
};

}  // namespace

void SearchDialog::reset() {
    stopSearchCommThread();
    setCurrPlaySpeed(playspeed::SPEED_STOP);
    closeSearch = 0;
    // Nothing of this session may reach the controls after they are gone.
    platform::drainMainQueue();
    Main_Dialog::reset();
}

void SearchDialog::startSearchCommThread() {
    platform::log("#### startSearchThread");
    stopSearchCommThread();
    // The connect values come from the fields as they are now.
    takeConnectValues();
    searchCommThread.start([this] { searchCommProc(); });
}

void SearchDialog::stopSearchCommThread() { stopWoken(searchCommThread, m_holdWake); }

void SearchDialog::searchCommProc() {
    SearchSession session(*this);
    connectseq::run(*this, session);
}
