// The search receive thread: the one receive loop of every session in its
// playback mode, and the search send thread that nothing starts.
// Threads and locks of the fields used here: the notes at the fields
// (live/Main_Dialog.h, playback/SearchDialog.h).
// The calendar replies are applied by the shared appliers
// (session/receive_mode.cpp) and handed from here to the calendar.
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "playback/CalendaCtrl.h"
#include "playback/SearchDialog.h"
#include "protocol/blocks.h"
#include "protocol/login_errors.h"
#include "protocol/playback_speed.h"
#include "session/receive_mode.h"

#include <atomic>

namespace {

constexpr int kNotReady = -9;

class SearchReceiveMode : public rx::ReceiveMode {
public:
    explicit SearchReceiveMode(SearchDialog& d) : m_d(d) {}

    double priority() const override { return 0.9; }
    const char* startLog() const override { return "searchRecvProc"; }
    const char* endLog() const override { return "End searchRecvThread!\n"; }

    // Sender reports only, corrected by the chosen day's daylight-saving
    // span, and only while the recorder plays.
    void controlPacket(Main_Dialog& d, int ch, const uint8_t* f, size_t len) override {
        if (len < 20 || f[5] != 200 || wire::rd32be(f + 12) == 0) return;  // NTP seconds 0: no clock
        const int32_t t = playspeed::clockFromReport(wire::rd32be(f + 12), d.m_loginfoParam[0].dls_begin,
                                                    d.m_loginfoParam[0].dls_end);
        if (!playspeed::isRunning(m_d.getCurrPlaySpeed())) return;
        d.setRecorderTime(ch, t, int32_t((wire::rd32be(f + 16) / 1000) & 0xFFFF));
    }

    const char* loginRefusedStatus(int err) const override {
        return err == kNotReady ? "Device not ready..." : login_errors::statusText(err);
    }
    const char* loginRefusedLog(int err) const override {
        return err == kNotReady ? "Device not ready..." : login_errors::logText(err);
    }
    const char* describeFailedLog() const override { return "searchRecvProc - Failed tcpSend - DESCRIBE\n"; }
    const char* userRightsLog() const override { return "########## user rights : %d\n"; }

    const RecordingLogs& recordingLogs() const override {
        static const RecordingLogs logs{"REPLY_RTSP_SEARCHTRANSFER m_ch = %d error_code = %d \n",
                                        "onLogDate m_ch = %d error_code = %d \n",
                                        "REPLY_LOGINFO m_ch = %d error_code = %d \n"};
        return logs;
    }
    // Which playback command the reply answers is the window's to tell.
    void searchTransferReplied(Main_Dialog&, int ch, int err) override { m_d.searchTransferReplied(ch, err); }
    // The calendar takes the replies on the main thread, in their order.
    void logDateApplied(Main_Dialog& d, int) override {
        const int32_t mask = d.m_logdateParam[0].day_mask;
        SearchDialog* s = &m_d;
        platform::postToMain([s, mask] {
            if (s->m_calenda) s->m_calenda->onLogDate(mask);
        });
    }
    void logInfoApplied(Main_Dialog& d, int ch) override {
        const int32_t begin = d.m_loginfoParam[ch].dls_begin, end = d.m_loginfoParam[ch].dls_end;
        SearchDialog* s = &m_d;
        platform::postToMain([s, begin, end] {
            CalendaCtrl* c = s->m_calenda;
            if (!c) return;
            // No day is chosen (none yet, or the month turned since the
            // request): the reply would enable go-to-time for no day at all.
            if (c->getSelectedDate() == 0) {
                platform::log("REPLY_LOGINFO while no day is chosen, ignored\n");
                return;
            }
            c->onTimeLine(begin, end);
        });
    }

    // Live transfer, PTZ and the others mean nothing to a playback session.
    void otherReply(Main_Dialog&, int, const blocks::CommandRow&, const blocks::ReplyBlock&) override {}

    void playReplyLog(Main_Dialog& d, int ch) override {
        ++m_playReplies;
        platform::log("[ch:%d]connect_status: %d", d.m_ch[ch], m_playReplies);
    }
    // Every channel plays: playback paused, and keep-alive.
    void allPlaying(Main_Dialog& d, int) override {
        m_d.searchTransfer(playspeed::SPEED_PAUSE, 0);
        d.startTcpSendThread();
    }

    // The decode-and-render thread goes on until the session's teardown.
    void ended(Main_Dialog&) override {}

private:
    SearchDialog& m_d;
    int m_playReplies = 0;
};

}  // namespace

void SearchDialog::startSearchRecvThread() {
    platform::log("start SearchRecvThread");
    searchRecvThread.start([this] { searchRecvProc(); });
}

void SearchDialog::stopSearchRecvThread() {
    platform::log("###stop SearchRecvThread");
    stopWoken(searchRecvThread, m_recvWake);
}

void SearchDialog::searchRecvProc() {
    SearchReceiveMode mode(*this);
    rx::receiveLoop(*this, mode);
}

void SearchDialog::startSearchSendThread() {
    platform::log("start SearchSendThread");
    searchSendThread.start([this] { searchSendProc(); });
}

void SearchDialog::stopSearchSendThread() {
    platform::log("###stop SearchSendThread");
    searchSendThread.stop();
}

// The session's keep-alive thread does this work; nothing starts this one.
void SearchDialog::searchSendProc() { tcpSendTProc(); }
