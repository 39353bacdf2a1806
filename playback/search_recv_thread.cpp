// The search receive thread: the one receive loop of every session in its
// playback mode, and the search send thread that nothing starts.
// Written here (receive thread): the playback clock m_searchParam[ch].tv,
// m_logdateParam[ch].day_mask, m_loginfoParam[ch] (span and time line).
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
#include <cstring>

namespace {

constexpr int kNotReady = -9;

// Body bytes that carry the fields of the calendar replies.
constexpr size_t kLogDateFieldsEnd = 24;  // day mask at 20-23
constexpr size_t kLogInfoFieldsEnd = 28;  // span at 20-27, time line from 28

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
        const int32_t t = playback::clockFromReport(wire::rd32be(f + 12), d.m_loginfoParam[0].dls_begin,
                                                    d.m_loginfoParam[0].dls_end);
        if (!playback::isRunning(m_d.currPlaySpeed.load(std::memory_order_relaxed))) return;
        d.setRecorderTime(ch, t, int32_t((wire::rd32be(f + 16) / 1000) & 0xFFFF));
    }

    const char* loginRefusedStatus(int err) const override {
        return err == kNotReady ? "Device not ready..." : login_errors::statusText(err);
    }
    const char* loginRefusedLog(int err) const override {
        return err == kNotReady ? "Device not ready..." : login_errors::logText(err);
    }
    const char* describeFailedLog() const override { return "searchRecvProc - Failed tcpSend - DESCRIBE\n"; }

    void recordingReply(Main_Dialog& d, int ch, const blocks::ReplyBlock& b) override {
        const int err = b.errorCode(), chNo = d.m_ch[ch];
        switch (b.code()) {
        case MSG_RTSP_SEARCHTRANSFER:
            platform::log("REPLY_RTSP_SEARCHTRANSFER m_ch = %d error_code = %d \n", chNo, err);
            m_d.searchTransferReplied(ch, err);
            break;
        case MSG_RTSP_STORLOGDATE: {
            // A reply too short for its fields gives no values.
            if (b.size < kLogDateFieldsEnd) {
                platform::log("onLogDate: reply of %zu bytes carries no day mask\n", b.size);
                return;
            }
            d.m_logdateParam[ch].day_mask = b.i32(20);
            platform::log("onLogDate m_ch = %d error_code = %d \n", chNo, err);
            const int32_t mask = d.m_logdateParam[0].day_mask;
            SearchDialog* s = &m_d;
            platform::postToMain([s, mask] {
                if (s->m_calenda) s->m_calenda->onLogDate(mask);
            });
            break;
        }
        case MSG_RTSP_STORLOGINFO: {
            if (b.size < kLogInfoFieldsEnd) {
                platform::log("REPLY_LOGINFO: reply of %zu bytes carries no span\n", b.size);
                return;
            }
            tLOGINFO_PARAM& rec = d.m_loginfoParam[ch];
            rec.dls_begin = b.i32(20);
            rec.dls_end = b.i32(24);
            if (!rec.time_line) rec.time_line = new (std::nothrow) uint8_t[kTimeLineSize]();
            // Only what the reply carries: a short time line leaves the rest as it was.
            if (rec.time_line) {
                const size_t have = b.size - kLogInfoFieldsEnd;
                std::memcpy(rec.time_line, b.data + kLogInfoFieldsEnd, have < size_t(kTimeLineSize) ? have : size_t(kTimeLineSize));
            }
            platform::log("REPLY_LOGINFO m_ch = %d error_code = %d \n", chNo, err);
            const int32_t begin = rec.dls_begin, end = rec.dls_end;
            SearchDialog* s = &m_d;
            platform::postToMain([s, begin, end] {
                if (s->m_calenda) s->m_calenda->onTimeLine(begin, end);
            });
            break;
        }
        default: break;
        }
    }

    // Live transfer, PTZ and the others mean nothing to a playback session.
    void otherReply(Main_Dialog&, int, const blocks::ReplyBlock&) override {}

    void playReply(Main_Dialog& d, int ch, int n) override {
        ++m_playReplies;
        platform::log("[ch:%d]connect_status: %d", d.m_ch[ch], m_playReplies);
        if (d.m_connect_success.load() != uint32_t(n)) return;
        d.m_connect_success.store(0);
        m_d.searchTransfer(playback::SPEED_PAUSE, 0);
        d.startTcpSendThread();
    }

    // The decode-and-render thread goes on until the session's teardown.
    void ended(Main_Dialog&) override {}
    // The playback session keeps its own course: it holds until the user ends it.
    void endedByItself(Main_Dialog&) override {}
    void handshakeOverdue(Main_Dialog&, int, bool*, const bool*) override {}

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
    searchRecvThread.stop();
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
