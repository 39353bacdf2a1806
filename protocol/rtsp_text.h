#pragma once
// Request texts of the recorder's RTSP dialect and the few header fields we
// read back. Pure functions: no socket, no lock, no Main_Dialog.
//
// Every builder zero-fills the whole buffer first and writes at most cap
// bytes. Text requests keep a terminating NUL inside the buffer; the result is
// the text length (the bytes to send), or -1 when the request does not fit (the
// buffer is then all zeros and nothing may be sent).
#include <cstddef>
#include <cstdint>

namespace rtsp {

inline constexpr const char* kUserAgent = "YBX client for Mac by Corvel team";
inline constexpr const char* kRangeLive = "Range: npt=0.000-";
inline constexpr const char* kRangeClock = "Range: clock=20000105T001500Z-20000123T181343Z";

// "Playback", "Live", "Backup" for 0, 1, 2; nullptr for any other mode.
const char* modeWord(int islive);

// The values that choose the URL form of DESCRIBE, PLAY and GET_PARAMETER.
struct UrlParams {
    const char* addr = "";  // m_dvr_addr
    int port = 0;           // m_dvr_port
    int bLogin = 1;         // m_bLogin[ch]
    int device = 1;         // m_device[ch]
    int islive = 1;         // m_islive[ch]
    int ch = 0;             // m_ch[ch]
};

// Transport line of SETUP and TEARDOWN: interleaved 0-1 when the control name
// contains "video" anywhere, else 2-3 (without CR LF).
const char* transportFor(const char* control);

// cseq is the already incremented counter value.
int buildOptions(char* buf, size_t cap, const char* addr, uint32_t cseq);
int buildDescribe(char* buf, size_t cap, const UrlParams& u, uint32_t cseq);
int buildSetup(char* buf, size_t cap, const char* addr, int port, const char* control, uint32_t cseq);
int buildPlay(char* buf, size_t cap, const UrlParams& u, uint32_t cseq, const char* session0);
int buildTeardown(char* buf, size_t cap, const char* addr, int port, const char* control, uint32_t cseq);

// GET_PARAMETER text plus an optional binary block right after the empty line.
// code 0: the User-Agent form (no Content lines, block ignored); code > 0:
// Content-Type line; any code != 0: Content-Length blockLen (block appended).
// Result: text length + blockLen, or -1 when it does not fit in cap bytes.
int buildGetParameter(uint8_t* buf, size_t cap, const UrlParams& u, uint32_t cseq, int code,
                      const char* session0, const uint8_t* block, int blockLen);

// Protocol version named by an OPTIONS reply text (NUL-terminated): the number
// after "User-Agent: YBXC-" (searched first), else after "User-Agent: ZEFTON-",
// up to three characters read by the atoi rule; 1 when neither is present.
// *ybxcMatch (when given) gets the position of the YBXC match or nullptr.
int protVersionOf(const char* text, const char** ybxcMatch = nullptr);

// --- header fields of replies (bounded by len; text need not be NUL-terminated) ---

// Position of the first occurrence of needle in [hay, hay+len), or nullptr.
const char* find(const char* hay, size_t len, const char* needle);
// The decimal number after the first "Content-Length: "; 0 when missing.
// Negative or absurd values come back as given; callers bound them.
long contentLength(const char* header, size_t len);
// The text after the first "Session: " up to CR, LF or the end, cut to
// cap-1 bytes and NUL-terminated into out (cap >= 1). False when absent
// (out is left as it was).
bool sessionValue(const char* header, size_t len, char* out, size_t cap);

}  // namespace rtsp
