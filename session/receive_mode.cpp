// The receive loop's default mode: live viewing. Every hook body of
// rx::ReceiveMode is here; the playback mode overrides some of them.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "session/receive_mode.h"

#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "protocol/blocks.h"
#include "protocol/login_errors.h"
#include "protocol/unit_scan.h"
#include "session/connect_sequence.h"

#include <atomic>
#include <cstdio>

namespace rx {

void ReceiveMode::controlPacket(Main_Dialog& d, int ch, const uint8_t* frame, size_t len) {
    int32_t sec = 0, usec = 0;
    if (rtcpTime(frame, len, sec, usec)) d.setRecorderTime(ch, sec, usec);
}

const char* ReceiveMode::loginRefusedStatus(int errorCode) const { return login_errors::statusText(errorCode); }
const char* ReceiveMode::loginRefusedLog(int errorCode) const { return login_errors::logText(errorCode); }

const ReceiveMode::RecordingLogs& ReceiveMode::recordingLogs() const {
    static const RecordingLogs logs{"MSG_RTSP_SEARCHTRANSFER m_ch = %d error_code = %d \n",
                                    "MSG_RTSP_STORLOGDATE m_ch = %d error_code = %d \n",
                                    "MSG_RTSP_STORLOGINFO m_ch = %d error_code = %d \n"};
    return logs;
}

void ReceiveMode::recordingReply(Main_Dialog& d, int ch, const blocks::ReplyBlock& b) {
    const int err = b.errorCode(), chNo = d.m_ch[ch];
    const RecordingLogs& logs = recordingLogs();
    switch (b.code()) {
    case MSG_RTSP_SEARCHTRANSFER:
        platform::log(logs.searchTransfer, chNo, err);
        searchTransferReplied(d, ch, err);
        break;
    case MSG_RTSP_STORLOGDATE:
        blocks::applyLogDate(b, d.m_logdateParam[ch]);
        platform::log(logs.logDate, chNo, err);
        logDateApplied(d, ch);
        break;
    case MSG_RTSP_STORLOGINFO:
        blocks::applyLogInfo(b, d.m_loginfoParam[ch]);
        platform::log(logs.logInfo, chNo, err);
        logInfoApplied(d, ch);
        break;
    default: break;
    }
}

void ReceiveMode::otherReply(Main_Dialog& d, int ch, const blocks::ReplyBlock& b) {
    const int err = b.errorCode(), chNo = d.m_ch[ch];
    switch (b.code()) {
    case REPLY_LIVETRANSFER: platform::log("REPLY_LIVETRANSFER m_ch = %d error_code = %d \n", chNo, err); break;
    case MSG_RTSP_PTZCONTROL: platform::log("MSG_RTSP_PTZCONTROL m_ch = %d error_code = %d \n", chNo, err); break;
    case REPLY_ALARMOUT: platform::log("REPLY_ALARMOUT \n"); break;
    case REPLY_AUDIOTRANSFER: platform::log("REPLY_AUDIOTRANSFER m_ch = %d error_code = %d \n", chNo, err); break;
    default: break;
    }
}

void ReceiveMode::playReply(Main_Dialog& d, int ch, int n) {
    playReplyLog(d, ch);
    if (d.m_connect_success.load() + uint32_t(d.m_givenUp.load()) != uint32_t(n)) return;
    everyChannelPlays(d, n);
}

void ReceiveMode::everyChannelPlays(Main_Dialog& d, int n) {
    d.m_connect_success.store(0);
    // Once per session, whatever the recorder answers later.
    if (d.m_liveStarted.exchange(true)) return;
    allPlaying(d, n);
}

void ReceiveMode::allPlaying(Main_Dialog& d, int n) { connectseq::liveVideoOnAndKeepAlive(d, n); }

void ReceiveMode::ended(Main_Dialog& d) { d.stopRenderThread(); }

void ReceiveMode::endedByItself(Main_Dialog& d) {
    if (d.m_errorString[0] == 0) std::snprintf(d.m_errorString, kErrorStringSize, "%s", "Connection Failed");
    int healthy = 0;
    d.m_last_errno.compare_exchange_strong(healthy, -3);
}

ReceiveMode& liveReceiveMode() {
    static ReceiveMode live;
    return live;
}

}  // namespace rx
