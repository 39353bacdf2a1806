/*
 * Builds command blocks from their table rows and reads fields out of received reply blocks.
 * buildCommand writes a fixed 16-byte header, then hands the rest of the zeroed block to the row's
 * payload writer; the row also gives the length and version byte. The apply functions copy fixed
 * byte offsets of a ReplyBlock into records, and every short body reads as zeros past its end.
 * applyLogInfo allocates the time line on first use, and releaseTimeLine must free it.
 */
#include "protocol/blocks.h"

#include "protocol/command_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace blocks {

using wire::wr32le;

int commandLength(int code, int protVersion) {
    const CommandRow* row = commandRow(code);
    if (!row) return 0;
    // A newerLength of 0 means the code has one length for every version; for example the search
    // transfer row gives 36 at protVersion 8 and 28 at 7.
    return protVersion > 7 && row->newerLength ? row->newerLength : row->length;
}

uint8_t versionByte(int code, int protVersion) {
    const CommandRow* row = commandRow(code);
    // Keep-alive at protVersion 3 sends 2 here, not 3; at protVersion 5 it sends 5.
    if (row && row->oldVersion && protVersion <= 4) return row->oldVersion;
    return uint8_t(protVersion & 0xFF);
}

int32_t sessionIdOf(const char* session0) { return session0 ? int32_t(std::atoi(session0)) : 0; }

int buildCommand(uint8_t* out, size_t cap, int code, int protVersion, int32_t sessionId, const CommandInputs& in) {
    const CommandRow* row = commandRow(code);
    // An unknown code returns 0 before out or cap are looked at.
    if (!row) return 0;
    const int len = commandLength(code, protVersion);
    if (!out || cap < size_t(len)) return -1;
    // Zeroing first lets payload writers set only their own bytes.
    std::memset(out, 0, size_t(len));
    std::memcpy(out, "YBXC", 4);
    wr32le(out + 4, uint32_t(len));
    out[8] = uint8_t(code);
    // Header layout: magic 0-3, length 4-7 little-endian, code 8, constant 1 at 9, version 10, 0
    // at 11, session id 12-15.
    out[9] = 1;
    out[10] = versionByte(code, protVersion);
    out[11] = 0;
    wr32le(out + 12, uint32_t(sessionId));
    if (row->payload) row->payload(out, len, in);
    return len;
}

Magic ReplyBlock::magic() const {
    if (at(0) == 'Y' && at(1) == 'B' && at(2) == 'X') {
        if (at(3) == 'C') return Magic::Reply;
        if (at(3) == 'V') return Magic::Event;
    }
    return Magic::Other;
}

void applyLogin(const ReplyBlock& b, tLOGIN_PARAM& rec) {
    rec.device_type = b.at(17);
    rec.oem_type = b.at(18);
    rec.max_channel = b.at(19);
    rec.user_rights = b.at(20);
    rec.web_port = b.u16(22);
}

void applyKeepAlive(const ReplyBlock& b, tKEEP_ALIVE& rec, int device, KeepAliveRule rule) {
    const int32_t len = b.length();
    if (len == 36 || len == 32) {
        rec.live_time = b.i32(20);
        rec.video = b.at(24);
        rec.select = b.at(25);
        rec.sensor = b.at(26);
        rec.motion = b.at(27);
        rec.audio = b.at(28);
        rec.alarm = b.at(29);
        rec.record = b.at(30);
        rec.reserved2 = b.at(31);
        if (len == 36) rec.hdd_space = b.i32(32);
    }
    // The rules differ only when device is 0: record 1 clears under ConnectReader but not under
    // ReceiveLoop. The test uses rec.record even when the length copied nothing.
    bool clear = rule == KeepAliveRule::ConnectReader ? (rec.record == 1 || (rec.record == 5 && device > 0))
                                                      : ((rec.record == 1 || rec.record == 5) && device > 0);
    if (clear) {
        rec.sensor = 0;
        rec.motion = 0;
    }
}

void applyLogDate(const ReplyBlock& b, tLOGDATE_PARAM& rec) { rec.day_mask = b.i32(20); }

void applyLogInfo(const ReplyBlock& b, tLOGINFO_PARAM& rec) {
    rec.dls_begin = b.i32(20);
    rec.dls_end = b.i32(24);
    // A time line already present is reused and fully overwritten.
    if (!rec.time_line) rec.time_line = new (std::nothrow) uint8_t[kTimeLineSize]();
    if (!rec.time_line) return;
    for (size_t i = 0; i < size_t(kTimeLineSize); ++i) rec.time_line[i] = b.at(28 + i);
}

void releaseTimeLine(tLOGINFO_PARAM& rec) {
    delete[] rec.time_line;
    // Nulling lets a later applyLogInfo allocate afresh instead of writing freed memory.
    rec.time_line = nullptr;
}

}  // namespace blocks
