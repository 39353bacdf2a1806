#pragma once
// One row per command code: the block it sends (length, version byte,
// payload), which of the channel's records it carries, and where its reply
// goes in both reply readers. What else a new command needs is listed in
// docs/architecture.md, "How to add a command".
#include "protocol/blocks.h"

#include <cstdint>
#include <span>

namespace blocks {

// Which of the channel's records a block carries. The session reads exactly
// these into CommandInputs: other threads may be writing the rest meanwhile
// (the recorder time in m_searchParam, for one).
enum class Carries {
    Nothing,      // the header alone
    Login,        // m_dvr_id, m_dvr_pwd; the password is never logged and is wiped after the send
    LiveVideo,    // m_liveParam[ch].video
    LiveAudio,    // m_liveParam[ch].audio
    Search,       // m_searchParam[ch] (not tv) and m_searchParam2[ch]
    LogDate,      // m_logdateParam[ch].month
    LogTimeLine,  // m_loginfoParam[ch].day
    Ptz,          // m_ptzParam[ch]
    Backup,       // m_backupParam[ch]: begin, end, connection id, cmd
    Alarm,        // m_alarmParam[ch]
};

// Where a reply block goes in both readers (session/reply_blocks.cpp).
enum class ReplyRoute {
    None,            // the command has no reply code
    Login,           // the login step; a login reply counts only while a login request awaits it
    KeepAlive,       // into m_keepalive[ch], by the reader's rule
    SearchTransfer,  // a playback command's reply: logged and handed to the mode
    LogDate,         // into m_logdateParam[ch], then to the mode
    LogInfo,         // into m_loginfoParam[ch], then to the mode
    LiveTransfer,    // the connect reader's own log line; in the receive loop as Logged
    Logged,          // the receive mode logs replyLog with the error code
};

struct CommandRow {
    int code;
    const char* name;    // the code's name in protocol/wire.h
    int length;          // of the whole block
    int newerLength;     // the length while protVersion > 7; 0: length
    uint8_t oldVersion;  // header byte 10 while protVersion <= 4; 0: the low byte of protVersion
    Carries carries;
    // Writes the payload into a zero-filled block of len bytes (from byte
    // 16); none: the header alone.
    void (*payload)(uint8_t* block, int len, const CommandInputs& in);
    int replyCode;  // 0: none
    const char* replyName;  // its name in protocol/wire.h; none without a reply code
    ReplyRoute reply;
    const char* replyLog = nullptr;  // the live receive loop's line ("%d %d": channel number, error code), or none
};

// Every command row, in code order.
std::span<const CommandRow> commandRows();
// The row of a command code; none when the code has no block.
const CommandRow* commandRow(int code);
// The row whose reply code this is; none for any other code.
const CommandRow* replyRow(int replyCode);

}  // namespace blocks
