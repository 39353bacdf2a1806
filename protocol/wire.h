/*
 * Defines the recorder protocol's awaited-reply and block command codes, its size limits and its
 * parameter records, and gives helpers that read and write 16- and 32-bit integers one byte at a
 * time in little- or big-endian order, so that the host's own byte order never matters.
 */
#pragma once
// Wire records, codes and byte-order helpers of the recorder protocol.
// Records are plain structs in declaration order; nothing is ever read from or
// written to the wire by casting a buffer: use the helpers below.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/time.h>

// Awaited replies (m_last_command).
enum : int {
    // Each awaited-reply code is a distinct single bit, from 1 up to 128.
    RTSP_OPTIONS = 1,
    RTSP_DESCRIBE = 2,
    RTSP_SETUP = 8,
    RTSP_GET_PARAMETER = 16,
    RTSP_TEARDOWN = 64,
    RTSP_PLAY = 128,
};

// Command and reply codes of the binary blocks.
enum : int {
    ASK_LOGIN = 16,
    REPLY_LOGIN = 17,
    ASK_KEEPALIVE = 19,
    REPLY_KEEPALIVE = 20,
    ASK_LIVETRANSFER = 22,
    REPLY_LIVETRANSFER = 24,
    ASK_SEARCHTRANSFER = 25,
    MSG_RTSP_SEARCHTRANSFER = 32,
    ASK_LOGDATE = 33,
    MSG_RTSP_STORLOGDATE = 34,
    ASK_LOGTIMELINE = 35,
    MSG_RTSP_STORLOGINFO = 36,
    ASK_PTZCONTROL = 37,
    MSG_RTSP_PTZCONTROL = 38,
    ASK_BACKUP = 39,
    ASK_ALARMOUT = 41,
    REPLY_ALARMOUT = 48,
    ASK_AUDIOTRANSFER = 49,
    REPLY_AUDIOTRANSFER = 50,
};

constexpr int kChannels = 16;
constexpr int kSendBufferSize = 260;
constexpr int kTextSize = 260;
constexpr int kErrorStringSize = 256;
// recvRTSP allocates one byte more than this so that the reply stays NUL-terminated, and it fails
// a reply whose header plus Content-Length body exceeds this size.
constexpr int kReplyBufferSize = 65536;
constexpr int kTimeLineSize = 750;
constexpr int kCodecIdH264 = 28;

struct tCOMMAND_HEADER {
    char magic[4];
    int32_t length;
    uint8_t code;
    uint8_t flag;
    uint8_t version;
    uint8_t pad;
    int32_t session_id;
};
// The field widths add up to this: 4 magic + 4 length + four 1-byte fields + 4 session id = 16.
constexpr int kCommandHeaderSize = 16;

struct tLOGIN_PARAM {
    uint8_t device_type, oem_type, max_channel, user_rights;
    uint8_t max_relay, max_sensor, max_audio, reserved1;
    uint16_t web_port;
};

struct tLIVE_PARAM {
    uint8_t video, audio, reserved2, reserved3;
};

struct tKEEP_ALIVE {
    int32_t live_time;
    uint8_t video, select, sensor, motion, audio, alarm, record, reserved2;
    int32_t hdd_space;
};
// The fields add up to exactly 16 bytes (4 + 8 + 4), so the assert also checks that no padding was
// inserted.
static_assert(sizeof(tKEEP_ALIVE) == 16);

struct tLOGDATE_PARAM {
    int32_t month;
    int32_t day_mask;
};

struct tLOGINFO_PARAM {
    int32_t day;
    int32_t dls_begin;
    int32_t dls_end;
    uint8_t* time_line;  // kTimeLineSize bytes, made by the reader on first use
};

struct tTIMEVAL32 {
    int32_t tv_sec;
    int32_t tv_usec;
};

struct tSEARCH_PARAM {
    int32_t begin_time, end_time;
    uint8_t cmd, reserved1, avi_backup, reserved2;
    tTIMEVAL32 tv;  // the channel's latest recorder time; never sent
};

struct tSEARCH_PARAM2 {
    int32_t begin_time, end_time;
    uint8_t cmd, is_seek, is_iframe_only, reserved;
    int32_t channel_mask;
};

struct tPTZ_PARAM {
    int8_t cmd, preset_num;
    int8_t reserved1[2];
};

struct tBACKUP_PARAM {
    int32_t begin_time, end_time, dls_type, dls_time, cmd, connection_id, backup_type;
    void* audio;
    tTIMEVAL32 tv[1];
    char file_name[260];
};

struct tALARM_PARAM {
    uint8_t channel, onoff;
    uint8_t reserved[2];
};

struct tEVENT_PARAM {
    uint16_t sensor_in, alarm_out, camera_loss, motion, record;
    uint32_t hdd_space;
    uint8_t quad;
    int32_t dvrtime;
};

constexpr int kSdpControls = 4;
struct SESSION_DESCRIPTION_PROTOCOL {
    // The connect sequence sends SETUP on channel 0 again and again for as long as cur_field stays
    // below field_count.
    int32_t cur_field;
    int32_t field_count;
    char control[kSdpControls][kTextSize];
};

// Byte order helpers.
namespace wire {
inline uint16_t rd16le(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// The bytes are widened to uint32_t before shifting, because p[3] << 24 on a promoted int could
// overflow into the sign bit. Example: {0x78,0x56,0x34,0x12} gives 0x12345678.
inline uint32_t rd32le(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// The first byte is the high one: {0x12,0x34} gives 0x1234, while rd16le on the same bytes gives
// 0x3412.
inline uint16_t rd16be(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t rd32be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// p must have 2 (or 4 for the 32-bit writers) writable bytes; each cast keeps only the low 8 bits
// of the shifted value.
inline void wr16le(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void wr32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void wr16be(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void wr32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
}  // namespace wire
