#pragma once
// Binary command blocks (bodies of GET_PARAMETER requests) and the one reader
// of reply and event blocks that every receive path uses. Pure: bytes and
// records in, bytes and records out.
#include "protocol/wire.h"

#include <cstddef>
#include <cstdint>

namespace blocks {

// --- command blocks ---

// Whole block length of a command code (0: the code has no block), by its
// row in protocol/command_table.cpp. isSearchTransfer2: protVersion > 7
// (36-byte search block, else 28).
int commandLength(int code, int protVersion);
// Header byte 10: low byte of protVersion, or the row's override for old
// recorders (keep-alive 2, search transfer 1 while protVersion <= 4).
uint8_t versionByte(int code, int protVersion);
// Channel 0's session text read by the atoi rule (leading digits, else 0).
int32_t sessionIdOf(const char* session0);

// The values a command block may carry; the shell fills the record its row
// carries (protocol/command_table.h).
struct CommandInputs {
    const char* id = "";   // m_dvr_id (first 20 bytes travel)
    const char* pwd = "";  // m_dvr_pwd (first 20 bytes travel)
    tLIVE_PARAM live{};
    tSEARCH_PARAM search{};  // tv is never sent
    tSEARCH_PARAM2 search2{};
    int32_t month = 0;       // m_logdateParam[ch].month
    int32_t day = 0;         // m_loginfoParam[ch].day
    tPTZ_PARAM ptz{};
    int32_t backupBegin = 0, backupEnd = 0, backupConnectionId = 0, backupCmd = 0;
    tALARM_PARAM alarm{};
};

constexpr int kLoginFieldSize = 20;
constexpr int kLoginIdAt = 16;        // the login block's user ID
constexpr int kLoginPasswordAt = 36;  // and its password
constexpr int kMaxCommandLength = 64;  // every command block fits this

// Writes the block of code into out (zero-filled first) and returns its
// length; 0 when the code has no block; -1 when cap is too small.
int buildCommand(uint8_t* out, size_t cap, int code, int protVersion, int32_t sessionId, const CommandInputs& in);

// --- reply and event blocks ---

enum class Magic { Reply, Event, Other };  // "YBXC", "YBXV", anything else

// A body as it arrived. Every byte past its size reads as 0: a reply shorter
// than its record is applied with zeros past its end, never read past what
// arrived (the one short-reply rule of every reader).
struct ReplyBlock {
    const uint8_t* data = nullptr;
    size_t size = 0;

    uint8_t at(size_t i) const { return i < size ? data[i] : 0; }
    uint16_t u16(size_t i) const { return uint16_t(at(i) | (at(i + 1) << 8)); }
    int32_t i32(size_t i) const {
        return int32_t(uint32_t(at(i)) | (uint32_t(at(i + 1)) << 8) | (uint32_t(at(i + 2)) << 16) |
                       (uint32_t(at(i + 3)) << 24));
    }
    Magic magic() const;
    int code() const { return at(8); }                  // block byte 8
    int errorCode() const { return int8_t(at(16)); }    // block byte 16, signed
    int32_t length() const { return i32(4); }           // block bytes 4-7
};

inline ReplyBlock readBlock(const void* body, size_t size) {
    return ReplyBlock{static_cast<const uint8_t*>(body), size};
}

// REPLY_LOGIN (accepted): device_type 17, oem_type 18, max_channel 19,
// user_rights 20, web_port 22-23 into rec; the other fields are left alone.
void applyLogin(const ReplyBlock& b, tLOGIN_PARAM& rec);
// The oem_type byte of a login reply (block byte 18).
inline uint8_t loginOemType(const ReplyBlock& b) { return b.at(18); }

// REPLY_KEEPALIVE: length 36 -> all 16 bytes from 20-35; 32 -> the first 12
// from 20-31 (hdd_space kept); other lengths copy nothing. Then the sensor and
// motion flags are cleared by the caller's rule:
//   ConnectReader: record == 1, or record == 5 and device > 0
//   ReceiveLoop:   (record == 1 or record == 5) and device > 0
enum class KeepAliveRule { ConnectReader, ReceiveLoop };
void applyKeepAlive(const ReplyBlock& b, tKEEP_ALIVE& rec, int device, KeepAliveRule rule);

// MSG_RTSP_STORLOGDATE: day_mask from 20-23 (0 past a short body's end).
void applyLogDate(const ReplyBlock& b, tLOGDATE_PARAM& rec);
// MSG_RTSP_STORLOGINFO: dls_begin 20-23, dls_end 24-27, time_line (made
// zero-filled on first use, kTimeLineSize bytes) from 28-777; every field
// past a short body's end 0, the whole time line rewritten. Without memory
// for the time line only the span is applied.
void applyLogInfo(const ReplyBlock& b, tLOGINFO_PARAM& rec);
// Frees the time line made by applyLogInfo (and sets the pointer to null).
void releaseTimeLine(tLOGINFO_PARAM& rec);

// Event block ("YBXV"): the motion mask at bytes 136-137.
inline uint16_t eventMotion(const ReplyBlock& b) { return b.u16(136); }

}  // namespace blocks
