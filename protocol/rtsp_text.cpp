/*
 * Builds the RTSP requests the viewer sends and reads the few header fields it needs from replies.
 * Each builder writes through a Writer, which zeroes the caller's buffer and returns the text
 * length, or -1 with the buffer wiped once anything fails to fit. Request lines take a path form
 * naming mode and channel, or an address form, chosen by the login and device fields. find,
 * contentLength and sessionValue stay within the given length.
 */
#include "protocol/rtsp_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rtsp {

namespace {

// Appends printf-style text; once anything did not fit, the writer stays failed.
class Writer {
public:
    // A null buffer or zero capacity leaves the writer failed from the start.
    Writer(char* buf, size_t cap) : m_buf(buf), m_cap(cap) {
        if (m_buf && m_cap) std::memset(m_buf, 0, m_cap);
        m_ok = m_buf && m_cap;
    }
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!m_ok) return;
        va_list ap;
        va_start(ap, fmt);
        // vsnprintf returns the length it wanted, not what it wrote. For example, with 10 bytes
        // left, n = 10 means the last character was cut to make room for the NUL.
        int n = std::vsnprintf(m_buf + m_len, m_cap - m_len, fmt, ap);
        va_end(ap);
        // Keep room for the terminating NUL.
        if (n < 0 || size_t(n) >= m_cap - m_len) {
            m_ok = false;
            return;
        }
        m_len += size_t(n);
    }
    // The text length, or -1 (buffer wiped) when something did not fit.
    int finish() {
        if (!m_ok) {
            if (m_buf && m_cap) std::memset(m_buf, 0, m_cap);
            return -1;
        }
        return int(m_len);
    }
    size_t length() const { return m_len; }
    bool ok() const { return m_ok; }

private:
    char* m_buf;
    size_t m_cap;
    size_t m_len = 0;
    bool m_ok = true;
};

const char* orEmpty(const char* s) { return s ? s : ""; }

void endRequest(Writer& w) { w.put("User-Agent: %s\r\n\r\n", kUserAgent); }

// Request line of DESCRIBE / PLAY / GET_PARAMETER in its path form.
bool putPathLine(Writer& w, const char* method, const UrlParams& u, int channel) {
    // An islive outside 0..2 has no mode word: nothing is written and the builder returns -1.
    const char* mode = modeWord(u.islive);
    if (!mode) return false;
    w.put("%s rtsp://%s/%s/Channel=%d RTSP/1.0\r\n", method, orEmpty(u.addr), mode, channel);
    return true;
}

}  // namespace

const char* modeWord(int islive) {
    static const char* const kWords[3] = {"Playback", "Live", "Backup"};
    return (islive >= 0 && islive < 3) ? kWords[islive] : nullptr;
}

// Any control containing "video" gets interleaved channels 0-1; every other control, null
// included, gets 2-3.
const char* transportFor(const char* control) {
    return std::strstr(orEmpty(control), "video") ? "Transport: RTP/AVP/TCP;unicast;interleaved=0-1"
                                                  : "Transport: RTP/AVP/TCP;unicast;interleaved=2-3";
}

int buildOptions(char* buf, size_t cap, const char* addr, uint32_t cseq) {
    Writer w(buf, cap);
    w.put("OPTIONS rtsp://%s RTSP/1.0\r\n", orEmpty(addr));
    w.put("CSeq: %d\r\n", int32_t(cseq));
    endRequest(w);
    return w.finish();
}

int buildDescribe(char* buf, size_t cap, const UrlParams& u, uint32_t cseq) {
    Writer w(buf, cap);
    if (u.bLogin == 1) {
        // A non-zero device asks for u.ch, while device 0 always asks for channel 0. On failure
        // nothing was written, so the buffer is still all zeros.
        if (!putPathLine(w, "DESCRIBE", u, u.device != 0 ? u.ch : 0)) {
            w.finish();
            return -1;
        }
    } else {
        w.put("DESCRIBE rtsp://%s:%d RTSP/1.0\r\n", orEmpty(u.addr), u.port);
    }
    w.put("CSeq: %d\r\n", int32_t(cseq));
    w.put("Accept: application/sdp\r\n");
    endRequest(w);
    return w.finish();
}

int buildSetup(char* buf, size_t cap, const char* addr, int port, const char* control, uint32_t cseq) {
    Writer w(buf, cap);
    w.put("SETUP rtsp://%s:%d/%s RTSP/1.0\r\n", orEmpty(addr), port, orEmpty(control));
    w.put("CSeq: %d\r\n", int32_t(cseq));
    w.put("%s\r\n", transportFor(control));
    endRequest(w);
    return w.finish();
}

int buildPlay(char* buf, size_t cap, const UrlParams& u, uint32_t cseq, const char* session0) {
    Writer w(buf, cap);
    if (u.bLogin == 0) {
        w.put("PLAY rtsp://%s:%d RTSP/1.0\r\n", orEmpty(u.addr), u.port);
    } else if (u.device != 0) {
        if (!putPathLine(w, "PLAY", u, u.ch)) {
            w.finish();
            return -1;
        }
    } else {
        w.put("PLAY rtsp://%s RTSP/1.0\r\n", orEmpty(u.addr));
    }
    w.put("CSeq: %u\r\n", cseq);
    w.put("Session: %s\r\n", orEmpty(session0));
    // Only live (islive 1) gets kRangeLive; playback and backup get kRangeClock.
    w.put("%s\r\n", u.islive == 1 ? kRangeLive : kRangeClock);
    endRequest(w);
    return w.finish();
}

int buildTeardown(char* buf, size_t cap, const char* addr, int port, const char* control, uint32_t cseq) {
    Writer w(buf, cap);
    w.put("TEARDOWN rtsp://%s:%d/%s RTSP/1.0\r\n", orEmpty(addr), port, orEmpty(control));
    w.put("CSeq: %d\r\n", int32_t(cseq));
    w.put("%s\r\n", transportFor(control));
    endRequest(w);
    return w.finish();
}

int buildGetParameter(uint8_t* buf, size_t cap, const UrlParams& u, uint32_t cseq, int code,
                      const char* session0, const uint8_t* block, int blockLen) {
    char* text = reinterpret_cast<char*>(buf);
    Writer w(text, cap);
    if (u.bLogin == 0) {
        w.put("GET_PARAMETER rtsp://%s:%d RTSP/1.0\r\n", orEmpty(u.addr), u.port);
    } else if (u.device != 0) {
        if (!putPathLine(w, "GET_PARAMETER", u, u.ch)) {
            w.finish();
            return -1;
        }
    } else {
        w.put("GET_PARAMETER rtsp://%s RTSP/1.0\r\n", orEmpty(u.addr));
    }
    w.put("CSeq: %u\r\n", cseq);
    // Code 0 ends the request after Session with the User-Agent line. A positive code adds
    // Content-Type, and any non-zero code adds Content-Length and the binary block after the blank
    // line.
    if (code > 0) w.put("Content-Type: text/parameters\r\n");
    w.put("Session: %s\r\n", orEmpty(session0));
    if (code == 0) {
        endRequest(w);
        return w.finish();
    }
    // A negative length or a null block sends an empty body.
    if (blockLen < 0 || (blockLen > 0 && !block)) blockLen = 0;
    w.put("Content-Length: %d\r\n\r\n", blockLen);
    int textLen = w.finish();
    if (textLen < 0) return -1;
    // The block overwrites the NUL after the text and may fill cap exactly, since it needs no
    // terminator. Example with cap 512 and text 300: a 212-byte block fits, while 213 wipes the
    // buffer and returns -1.
    if (size_t(textLen) + size_t(blockLen) > cap) {
        std::memset(buf, 0, cap);
        return -1;
    }
    if (blockLen > 0) std::memcpy(buf + textLen, block, size_t(blockLen));
    return textLen + blockLen;
}

int protVersionOf(const char* text, const char** ybxcMatch) {
    static constexpr const char kYbxc[] = "User-Agent: YBXC-";
    static constexpr const char kZefton[] = "User-Agent: ZEFTON-";
    if (ybxcMatch) *ybxcMatch = nullptr;
    // Null text, or text with neither User-Agent prefix, gives version 1. Otherwise the version is
    // atoi of at most three characters after the prefix: "123" gives 123, "12a" gives 12, and no
    // digits give 0. ybxcMatch is set only for the first prefix.
    if (!text) return 1;
    const char* digits = nullptr;
    if (const char* m = std::strstr(text, kYbxc)) {
        if (ybxcMatch) *ybxcMatch = m;
        digits = m + (sizeof kYbxc - 1);
    } else if (const char* z = std::strstr(text, kZefton)) {
        digits = z + (sizeof kZefton - 1);
    } else {
        return 1;
    }
    char three[4] = {};
    for (int i = 0; i < 3 && digits[i]; ++i) three[i] = digits[i];
    return std::atoi(three);
}

const char* find(const char* hay, size_t len, const char* needle) {
    if (!hay || !needle) return nullptr;
    size_t n = std::strlen(needle);
    if (n == 0) return hay;
    if (n > len) return nullptr;
    const void* p = memmem(hay, len, needle, n);
    return static_cast<const char*>(p);
}

long contentLength(const char* header, size_t len) {
    static constexpr const char kKey[] = "Content-Length: ";
    const char* m = find(header, len, kKey);
    if (!m) return 0;
    const char* p = m + (sizeof kKey - 1);
    const char* end = header + len;
    // A bounded strtol: optional sign, then digits, saturating.
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        ++p;
    }
    // Values saturate at 10^12, so v * 10 + 9 never passes it. For example, "99999999999999" reads
    // as 1000000000000, and "-5" reads as -5, which bodyLength turns into 0.
    constexpr long kSaturated = 1000000000000L;  // far past any buffer, far from overflow
    long v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v <= (kSaturated - 9) / 10 ? v * 10 + (*p - '0') : kSaturated;
        ++p;
    }
    return neg ? -v : v;
}

bool sessionValue(const char* header, size_t len, char* out, size_t cap) {
    static constexpr const char kKey[] = "Session: ";
    if (!out || cap == 0) return false;
    const char* m = find(header, len, kKey);
    if (!m) return false;
    const char* p = m + (sizeof kKey - 1);
    const char* end = header + len;
    size_t n = 0;
    while (p + n < end && p[n] != '\r' && p[n] != '\n' && p[n] != '\0' && n < cap - 1) ++n;
    std::memcpy(out, p, n);
    std::memset(out + n, 0, cap - n);
    return true;
}

}  // namespace rtsp
