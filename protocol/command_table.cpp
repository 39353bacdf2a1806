/*
 * Holds one row per command code: its block length, version override, payload writer, the reply
 * code it expects and how the receive path routes that reply. Compile-time checks require every
 * block to fit kMaxCommandLength and every command and reply code to appear in one row only.
 * Lookups scan the rows linearly, by command code or by reply code. Payload writers fill only
 * bytes from 16 on, after buildCommand has written the header.
 */
#include "protocol/command_table.h"

#include <cstring>

namespace blocks {

namespace {

using wire::wr32le;

void putLoginField(uint8_t* dst, const char* text) {
    if (!text) return;
    // A null text leaves the field all zeros; a text of 20 characters or more is cut to exactly 20
    // bytes.
    size_t n = strnlen(text, kLoginFieldSize);
    std::memcpy(dst, text, n);  // the rest stays NUL; 20 bytes or more carry no terminator
}

void putLogin(uint8_t* out, int, const CommandInputs& in) {
    putLoginField(out + kLoginIdAt, in.id);
    putLoginField(out + kLoginPasswordAt, in.pwd);
}

void putLiveVideo(uint8_t* out, int, const CommandInputs& in) { out[16] = in.live.video; }
void putLiveAudio(uint8_t* out, int, const CommandInputs& in) { out[16] = in.live.audio; }

void putSearch(uint8_t* out, int len, const CommandInputs& in) {
    // len comes from commandLength, so protVersion above 7 selects the 36-byte search2 layout,
    // which adds the channel mask at 28.
    if (len == 36) {
        wr32le(out + 16, uint32_t(in.search2.begin_time));
        wr32le(out + 20, uint32_t(in.search2.end_time));
        out[24] = in.search2.cmd;
        out[25] = in.search2.is_seek;
        out[26] = in.search2.is_iframe_only;
        out[27] = in.search2.reserved;
        wr32le(out + 28, uint32_t(in.search2.channel_mask));
    } else {
        wr32le(out + 16, uint32_t(in.search.begin_time));
        wr32le(out + 20, uint32_t(in.search.end_time));
        out[24] = in.search.cmd;
        out[25] = in.search.reserved1;
        out[26] = in.search.avi_backup;
        out[27] = in.search.reserved2;
    }
}

void putMonth(uint8_t* out, int, const CommandInputs& in) { wr32le(out + 16, uint32_t(in.month)); }
void putDay(uint8_t* out, int, const CommandInputs& in) { wr32le(out + 16, uint32_t(in.day)); }

void putPtz(uint8_t* out, int, const CommandInputs& in) {
    out[16] = uint8_t(in.ptz.cmd);
    out[17] = uint8_t(in.ptz.preset_num);
}

void putBackup(uint8_t* out, int, const CommandInputs& in) {
    wr32le(out + 16, uint32_t(in.backupBegin));
    wr32le(out + 20, uint32_t(in.backupEnd));
    wr32le(out + 24, uint32_t(in.backupConnectionId));
    // Only the low byte of backupCmd travels.
    out[28] = uint8_t(in.backupCmd & 0xFF);
}

void putAlarm(uint8_t* out, int, const CommandInputs& in) {
    out[16] = in.alarm.channel;
    out[17] = in.alarm.onoff;
    out[18] = in.alarm.reserved[0];
    out[19] = in.alarm.reserved[1];
}

using C = Carries;
using R = ReplyRoute;

// clang-format off
// A code and its name, as protocol/wire.h spells both.
#define NAMED(code) code, #code
// Columns: code and name, block length, length for protVersion above 7 (0 for none), version byte
// for protVersion up to 4 (0 for none), inputs carried, payload writer, reply code and name, reply
// route, and an optional log line.
constexpr CommandRow kRows[] = {
//   code                       len newer old carries         payload       reply code                      route
//   the receive loop's log line of the reply, if any
    {NAMED(ASK_LOGIN),          56, 0,    0,  C::Login,       putLogin,     NAMED(REPLY_LOGIN),             R::Login},
    {NAMED(ASK_KEEPALIVE),      16, 0,    2,  C::Nothing,     nullptr,      NAMED(REPLY_KEEPALIVE),         R::KeepAlive},
    {NAMED(ASK_LIVETRANSFER),   20, 0,    0,  C::LiveVideo,   putLiveVideo, NAMED(REPLY_LIVETRANSFER),      R::LiveTransfer,
     "REPLY_LIVETRANSFER m_ch = %d error_code = %d \n"},
    {NAMED(ASK_SEARCHTRANSFER), 28, 36,   1,  C::Search,      putSearch,    NAMED(MSG_RTSP_SEARCHTRANSFER),
     R::SearchTransfer},
    {NAMED(ASK_LOGDATE),        20, 0,    0,  C::LogDate,     putMonth,     NAMED(MSG_RTSP_STORLOGDATE),    R::LogDate},
    {NAMED(ASK_LOGTIMELINE),    20, 0,    0,  C::LogTimeLine, putDay,       NAMED(MSG_RTSP_STORLOGINFO),    R::LogInfo},
    {NAMED(ASK_PTZCONTROL),     20, 0,    0,  C::Ptz,         putPtz,       NAMED(MSG_RTSP_PTZCONTROL),     R::Logged,
     "MSG_RTSP_PTZCONTROL m_ch = %d error_code = %d \n"},
    {NAMED(ASK_BACKUP),         32, 0,    0,  C::Backup,      putBackup,    0, nullptr,                     R::None},
    {NAMED(ASK_ALARMOUT),       20, 0,    0,  C::Alarm,       putAlarm,     NAMED(REPLY_ALARMOUT),          R::Logged,
     "REPLY_ALARMOUT \n"},
    {NAMED(ASK_AUDIOTRANSFER),  20, 0,    0,  C::LiveAudio,   putLiveAudio, NAMED(REPLY_AUDIOTRANSFER),     R::Logged,
     "REPLY_AUDIOTRANSFER m_ch = %d error_code = %d \n"},
};
#undef NAMED
// clang-format on

constexpr bool everyBlockFits() {
    for (const CommandRow& r : kRows)
        if (r.length < kCommandHeaderSize || r.length > kMaxCommandLength || r.newerLength > kMaxCommandLength)
            return false;
    return true;
}
static_assert(everyBlockFits(), "a command block is longer than kMaxCommandLength");

// A code found twice would make the second row dead; a reply code twice
// would route one command's reply by another's row.
constexpr bool everyCodeOnce() {
    for (const CommandRow& a : kRows) {
        const bool noReply = a.replyCode == 0;
        // Having no reply must agree in all three columns, as in the backup row: code 0, no name,
        // route None.
        if (noReply != (a.reply == ReplyRoute::None) || noReply != (a.replyName == nullptr)) return false;
        for (const CommandRow& b : kRows)
            if (&a != &b && (a.code == b.code || (a.replyCode != 0 && a.replyCode == b.replyCode))) return false;
    }
    return true;
}
static_assert(everyCodeOnce(), "a command or reply code has two rows, or a reply code, its name and its route disagree");

}  // namespace

// The span covers the whole table, in row order.
std::span<const CommandRow> commandRows() { return kRows; }

// Codes are unique, so the first match is the only one; null for an unknown code, which makes
// commandLength and buildCommand return 0.
const CommandRow* commandRow(int code) {
    for (const CommandRow& r : kRows)
        if (r.code == code) return &r;
    return nullptr;
}

const CommandRow* replyRow(int replyCode) {
    // Without this guard 0 would match the backup row, whose reply code is 0.
    if (replyCode == 0) return nullptr;
    for (const CommandRow& r : kRows)
        if (r.replyCode == replyCode) return &r;
    return nullptr;
}

}  // namespace blocks
