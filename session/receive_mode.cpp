// The receive loop's default mode: live viewing. Every hook body of
// rx::ReceiveMode is here; the playback mode overrides some of them.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "session/receive_mode.h"

#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "protocol/blocks.h"
#include "protocol/command_table.h"
#include "protocol/login_errors.h"
#include "protocol/unit_scan.h"
#include "session/connect_sequence.h"

#include <atomic>
#include <cstdio>

namespace rx {

void ReceiveMode::controlPacket(Main_Dialog& d, int ch, const uint8_t* frame, size_t len) {
    int32_t sec = 0, usec = 0;
    // Only a frame from which rtcpTime reads a time updates the recorder time.
    if (unitscan::rtcpTime(frame, len, sec, usec)) d.setRecorderTime(ch, sec, usec);
}

const char* ReceiveMode::loginRefusedStatus(int errorCode) const { return login_errors::statusText(errorCode); }
const char* ReceiveMode::loginRefusedLog(int errorCode) const { return login_errors::logText(errorCode); }

const ReceiveMode::RecordingLogs& ReceiveMode::recordingLogs() const {
    // Each format takes the channel's m_ch and then the reply's error code.
    static const RecordingLogs logs{"MSG_RTSP_SEARCHTRANSFER m_ch = %d error_code = %d \n",
                                    "MSG_RTSP_STORLOGDATE m_ch = %d error_code = %d \n",
                                    "MSG_RTSP_STORLOGINFO m_ch = %d error_code = %d \n"};
    return logs;
}

void ReceiveMode::searchTransferReply(Main_Dialog& d, int ch, const blocks::ReplyBlock& b) {
    platform::log(recordingLogs().searchTransfer, d.m_ch[ch], b.errorCode());
    searchTransferReplied(d, ch, b.errorCode());
}

void ReceiveMode::logDateReply(Main_Dialog& d, int ch, const blocks::ReplyBlock& b) {
    blocks::applyLogDate(b, d.m_logdateParam[ch]);
    platform::log(recordingLogs().logDate, d.m_ch[ch], b.errorCode());
    logDateApplied(d, ch);
}

void ReceiveMode::logInfoReply(Main_Dialog& d, int ch, const blocks::ReplyBlock& b) {
    blocks::applyLogInfo(b, d.m_loginfoParam[ch]);
    platform::log(recordingLogs().logInfo, d.m_ch[ch], b.errorCode());
    logInfoApplied(d, ch);
}

void ReceiveMode::otherReply(Main_Dialog& d, int ch, const blocks::CommandRow& row, const blocks::ReplyBlock& b) {
    if (row.replyLog) platform::log(row.replyLog, d.m_ch[ch], b.errorCode());
}

void ReceiveMode::playReply(Main_Dialog& d, int ch, int n) {
    playReplyLog(d, ch);
    // All channels are accounted for once connected plus given-up equals n. For example, with n =
    // 4, three connected and one given up reach 4 and pass on.
    if (d.m_connect_success.load() + uint32_t(d.m_givenUp.load()) != uint32_t(n)) return;
    everyChannelPlays(d, n);
}

void ReceiveMode::everyChannelPlays(Main_Dialog& d, int n) {
    // The counter is reset before the once-only check, so later PLAY replies count from 0 again.
    d.m_connect_success.store(0);
    // Once per session, whatever the recorder answers later.
    if (d.m_liveStarted.exchange(true)) return;
    allPlaying(d, n);
}

void ReceiveMode::allPlaying(Main_Dialog& d, int n) { connectseq::liveVideoOnAndKeepAlive(d, n); }

// Stopping the render thread is the live mode's whole reaction to the loop ending.
void ReceiveMode::ended(Main_Dialog& d) { d.stopRenderThread(); }

void ReceiveMode::endedByItself(Main_Dialog& d) {
    // A message set earlier is kept; only an empty one gets the default text.
    if (d.m_errorString[0] == 0) std::snprintf(d.m_errorString, kErrorStringSize, "%s", "Connection Failed");
    int healthy = 0;
    // -3 is stored only while m_last_errno is still 0, so an earlier error code such as -2 is
    // kept.
    d.m_last_errno.compare_exchange_strong(healthy, -3);
}

ReceiveMode& liveReceiveMode() {
    // One live mode object, built on first use and shared by every caller.
    static ReceiveMode live;
    return live;
}

}  // namespace rx
