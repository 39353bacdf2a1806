#include "protocol/blocks.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace blocks {

using wire::wr32le;

int commandLength(int code, int protVersion) {
    switch (code) {
    case ASK_LOGIN: return 56;
    case ASK_KEEPALIVE: return 16;
    case ASK_LIVETRANSFER: return 20;
    case ASK_SEARCHTRANSFER: return protVersion > 7 ? 36 : 28;
    case ASK_LOGDATE: return 20;
    case ASK_LOGTIMELINE: return 20;
    case ASK_PTZCONTROL: return 20;
    case ASK_BACKUP: return 32;
    case ASK_ALARMOUT: return 20;
    case ASK_AUDIOTRANSFER: return 20;
    default: return 0;
    }
}

uint8_t versionByte(int code, int protVersion) {
    if (protVersion <= 4) {
        if (code == ASK_KEEPALIVE) return 2;
        if (code == ASK_SEARCHTRANSFER) return 1;
    }
    return uint8_t(protVersion & 0xFF);
}

int32_t sessionIdOf(const char* session0) { return session0 ? int32_t(std::atoi(session0)) : 0; }

namespace {
void putLoginField(uint8_t* dst, const char* text) {
    if (!text) return;
    size_t n = strnlen(text, kLoginFieldSize);
    std::memcpy(dst, text, n);  // the rest stays NUL; 20 bytes or more carry no terminator
}
}  // namespace

int buildCommand(uint8_t* out, size_t cap, int code, int protVersion, int32_t sessionId, const CommandInputs& in) {
    const int len = commandLength(code, protVersion);
    if (len == 0) return 0;
    if (!out || cap < size_t(len)) return -1;
    std::memset(out, 0, size_t(len));
    std::memcpy(out, "YBXC", 4);
    wr32le(out + 4, uint32_t(len));
    out[8] = uint8_t(code);
    out[9] = 1;
    out[10] = versionByte(code, protVersion);
    out[11] = 0;
    wr32le(out + 12, uint32_t(sessionId));
    switch (code) {
    case ASK_LOGIN:
        putLoginField(out + 16, in.id);
        putLoginField(out + 36, in.pwd);
        break;
    case ASK_LIVETRANSFER: out[16] = in.live.video; break;
    case ASK_SEARCHTRANSFER:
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
        break;
    case ASK_LOGDATE: wr32le(out + 16, uint32_t(in.month)); break;
    case ASK_LOGTIMELINE: wr32le(out + 16, uint32_t(in.day)); break;
    case ASK_PTZCONTROL:
        out[16] = uint8_t(in.ptz.cmd);
        out[17] = uint8_t(in.ptz.preset_num);
        break;
    case ASK_BACKUP:
        wr32le(out + 16, uint32_t(in.backupBegin));
        wr32le(out + 20, uint32_t(in.backupEnd));
        wr32le(out + 24, uint32_t(in.backupConnectionId));
        out[28] = uint8_t(in.backupCmd & 0xFF);
        break;
    case ASK_ALARMOUT:
        out[16] = in.alarm.channel;
        out[17] = in.alarm.onoff;
        out[18] = in.alarm.reserved[0];
        out[19] = in.alarm.reserved[1];
        break;
    case ASK_AUDIOTRANSFER: out[16] = in.live.audio; break;
    default: break;  // ASK_KEEPALIVE: header only
    }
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
    if (!rec.time_line) rec.time_line = new (std::nothrow) uint8_t[kTimeLineSize]();
    if (!rec.time_line) return;
    for (size_t i = 0; i < size_t(kTimeLineSize); ++i) rec.time_line[i] = b.at(28 + i);
}

void releaseTimeLine(tLOGINFO_PARAM& rec) {
    delete[] rec.time_line;
    rec.time_line = nullptr;
}

}  // namespace blocks
