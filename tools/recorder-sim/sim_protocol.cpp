/*
 * Reads a connection's input one step at a time and builds the recorder's outgoing messages: RTSP
 * reply text and SDP, "YBXC" reply blocks and "YBXV" event blocks, H.264 RTP packets, RTCP sender
 * reports and '$' interleaved frames. takeInput classifies the front of the buffer and says how
 * many bytes to drop. A complete request also carries its headers, its body and, when the body
 * starts with a block header, that block's code, version and session id. splitAnnexB cuts an
 * access unit at its start codes, and normalizeAnnexB, isKeyFrame, withPictureSize and
 * packetizeH264 all work on its output. withPictureSize rewrites only the picture size fields of
 * each SPS, through a bit reader and a bit writer.
 */
#include "tools/recorder-sim/sim_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace sim {

namespace {

// An uppercase byte can start a request method, so takeInput resynchronises on it.
bool isUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// Strips spaces and tabs from both ends, and also a trailing carriage return.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Header keys keep the sender's case, so the lookup compares case-insensitively and returns the
// first match in map order.
const std::string* findHeader(const std::map<std::string, std::string>& h, const char* name) {
    for (const auto& [k, v] : h)
        if (strcasecmp(k.c_str(), name) == 0) return &v;
    return nullptr;
}

}  // namespace

InputStep takeInput(const uint8_t* buf, size_t n) {
    InputStep st;
    if (n == 0) return st;
    if (buf[0] == '$') {
        // With fewer than 4 bytes the length is not yet known, so the step stays NeedMore.
        if (n < 4) return st;
        size_t len = getBE16(buf + 2);
        size_t i = 4;
        while (i < n && i < 4 + len && !isUpper(buf[i])) ++i;
        st.kind = InputStep::Interleaved;
        st.consumed = i;
        return st;
    }
    // buf[0] is neither uppercase nor '$' here, so at least one byte is always skipped and parsing
    // makes progress.
    if (!isUpper(buf[0])) {
        size_t i = 0;
        while (i < n && !isUpper(buf[i]) && buf[i] != '$') ++i;
        st.kind = InputStep::Skip;
        st.consumed = i;
        return st;
    }
    // A request: header up to the empty line, then Content-Length bytes.
    size_t lim = std::min(n, kMaxHeaderBytes);
    size_t end = std::string::npos;
    // Only the first lim bytes are searched for the blank line.
    for (size_t i = 0; i + 3 < lim; ++i) {
        if (buf[i] == '\r' && buf[i + 1] == '\n' && buf[i + 2] == '\r' && buf[i + 3] == '\n') {
            end = i;
            break;
        }
    }
    if (end == std::string::npos) {
        // Without a terminator the step stays NeedMore until kMaxHeaderBytes have arrived. At that
        // point it is Bad and consumes lim bytes.
        if (n >= kMaxHeaderBytes) {
            st.kind = InputStep::Bad;
            st.consumed = lim;
            st.error = "header too long";
        }
        return st;
    }
    size_t hdrLen = end + 4;
    std::string head(reinterpret_cast<const char*>(buf), end);
    ParsedRequest& r = st.request;
    size_t pos = 0;
    bool first = true;
    // Splits on LF and drops a trailing CR. The first line gives the method and the URL (the text
    // between the first two spaces). Later lines without a colon are ignored, and a repeated
    // header keeps its last value.
    while (pos <= head.size()) {
        size_t nl = head.find('\n', pos);
        std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            size_t a = line.find(' ');
            r.method = line.substr(0, a);
            if (a != std::string::npos) {
                size_t b = line.find(' ', a + 1);
                r.url = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
            }
            first = false;
        } else if (!line.empty()) {
            size_t c = line.find(':');
            if (c != std::string::npos) r.headers[trim(line.substr(0, c))] = trim(line.substr(c + 1));
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    size_t bodyLen = 0;
    // Only leading digits count, so a value with no digits gives a body length of 0. The loop
    // stops once v passes kMaxBodyBytes, so "9999999" stops at 99999 instead of overflowing, and
    // the request is then Bad with only its header consumed.
    if (const std::string* cl = findHeader(r.headers, "Content-Length")) {
        const char* s = cl->c_str();
        uint64_t v = 0;
        while (*s >= '0' && *s <= '9' && v <= kMaxBodyBytes) v = v * 10 + uint64_t(*s++ - '0');
        if (v > kMaxBodyBytes) {
            st.kind = InputStep::Bad;
            st.consumed = hdrLen;
            st.error = "body too long";
            return st;
        }
        bodyLen = size_t(v);
    }
    // The whole request is parsed again on the next call, once more bytes have arrived.
    if (n < hdrLen + bodyLen) return st;  // body still on its way
    r.raw.assign(reinterpret_cast<const char*>(buf), hdrLen + bodyLen);
    r.body.assign(buf + hdrLen, buf + hdrLen + bodyLen);
    // The offsets match the ones replyBlock writes: code at byte 8, version at byte 10,
    // little-endian session id at byte 12.
    if (r.body.size() >= 16 && std::memcmp(r.body.data(), "YBXC", 4) == 0) {
        r.hasBlock = true;
        r.code = r.body[8];
        r.version = r.body[10];
        r.sessionId = int32_t(getLE32(r.body.data() + 12));
    }
    st.kind = InputStep::Request;
    st.consumed = hdrLen + bodyLen;
    return st;
}

// Uses the first "Channel=" in the URL and returns -1 if no digit follows it. Accumulation stops
// once the value reaches 100000, which keeps it below 1000000.
int channelOfUrl(const std::string& url) {
    size_t p = url.find("Channel=");
    if (p == std::string::npos) return -1;
    p += 8;
    if (p >= url.size() || url[p] < '0' || url[p] > '9') return -1;
    int v = 0;
    while (p < url.size() && url[p] >= '0' && url[p] <= '9' && v < 100000) v = v * 10 + (url[p++] - '0');
    return v;
}

// Saturates at INT32_MAX instead of overflowing, so "99999999999" gives INT32_MAX.
int32_t leadingNumber(const std::string& s) {
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > INT32_MAX) return INT32_MAX;
    }
    return int32_t(v);
}

std::string replyText(const std::string& cseq, const std::vector<std::string>& lines, const Bytes& body,
                      const std::string& status) {
    // An empty cseq is written as 0. A Content-Length line appears only when there is a body.
    std::string t = "RTSP/1.0 " + status + "\r\nCSeq: " + (cseq.empty() ? std::string("0") : cseq) + "\r\n";
    for (const auto& l : lines) t += l + "\r\n";
    if (!body.empty()) t += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    t += "\r\n";
    t.append(reinterpret_cast<const char*>(body.data()), body.size());
    return t;
}

// Control lines are handed out in order. With no media, all of them go at session level. Video
// takes one if audio follows, otherwise all. Audio takes the rest. For example, two controls with
// both media put the first after the video line and the second after the audio line.
std::string sdpText(const std::string& addr, bool video, bool audio, const std::vector<std::string>& controls) {
    std::string s = "v=0\r\no=- 0 0 IN IP4 " + addr + "\r\ns=Recorder\r\nc=IN IP4 " + addr + "\r\nt=0 0\r\n";
    size_t next = 0;
    auto control = [&](bool all) {
        while (next < controls.size()) {
            s += "a=control:" + controls[next++] + "\r\n";
            if (!all) break;
        }
    };
    if (!video && !audio) control(true);
    if (video) {
        s += "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
        control(!audio);
    }
    if (audio) {
        s += "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        control(true);
    }
    return s;
}

Bytes replyBlock(int code, int length, int version, int32_t sessionId, int8_t errorCode) {
    // The length is raised to 17 so that byte 16, the error code, always exists. The length field
    // at offset 4 always equals the buffer size.
    if (length < 17) length = 17;
    Bytes b(size_t(length), 0);
    std::memcpy(b.data(), "YBXC", 4);
    putLE32(&b[4], uint32_t(length));
    b[8] = uint8_t(code);
    b[9] = 0;
    b[10] = uint8_t(version);
    b[11] = 0;
    putLE32(&b[12], uint32_t(sessionId));
    b[16] = uint8_t(errorCode);
    return b;
}

Bytes eventBlock(uint16_t motionMask, int32_t sessionId) {
    Bytes b(140, 0);
    std::memcpy(b.data(), "YBXV", 4);
    putLE32(&b[4], 140);
    putLE32(&b[12], uint32_t(sessionId));
    putLE16(&b[136], motionMask);
    return b;
}

// Finds 00 00 01 codes and trims the zeros before each code, which removes the extra zero of a
// 4-byte start code. Bytes before the first code are dropped, and so are NAL units that end up
// empty.
std::vector<Bytes> splitAnnexB(const Bytes& au) {
    std::vector<Bytes> nals;
    size_t n = au.size(), i = 0, start = std::string::npos;
    while (i + 2 < n) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t e = i;
                while (e > start && au[e - 1] == 0) --e;  // trailing zero of a 4-byte code
                if (e > start) nals.emplace_back(au.begin() + long(start), au.begin() + long(e));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos && start < n) nals.emplace_back(au.begin() + long(start), au.end());
    return nals;
}

Bytes normalizeAnnexB(const Bytes& au) {
    Bytes out;
    out.reserve(au.size() + 16);
    for (const auto& nal : splitAnnexB(au)) {
        // Every start code, 3-byte or 4-byte, is written back as 00 00 00 01.
        static const uint8_t sc[4] = {0, 0, 0, 1};
        out.insert(out.end(), sc, sc + 4);
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

bool isKeyFrame(const Bytes& au) {
    for (const auto& nal : splitAnnexB(au))
        if (!nal.empty() && (nal[0] & 0x1F) == 5) return true;
    return false;
}

namespace {

// RBSP bits of a NAL unit (emulation prevention removed), read MSB first.
struct BitReader {
    Bytes rbsp;
    size_t bit = 0;
    bool ok = true;
    // Reading past the end clears ok and returns 0, which ends the ue loop and lets resizedSps
    // fall back to the input.
    unsigned u(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) {
            if (bit >= rbsp.size() * 8) {
                ok = false;
                return 0;
            }
            v = (v << 1) | ((rbsp[bit / 8] >> (7 - bit % 8)) & 1u);
            ++bit;
        }
        return v;
    }
    unsigned ue() {
        int zeros = 0;
        while (ok && u(1) == 0 && zeros < 32) ++zeros;
        // Exp-Golomb: bits 00111 give 2 zeros, then u(2) = 3, so the value is 3 + 3 = 6.
        return zeros ? ((1u << zeros) - 1 + u(zeros)) : 0;
    }
};

struct BitWriter {
    Bytes out;
    // Wraps to 0 after 8 bits, so the next bit starts a new byte.
    int used = 0;  // bits of the last byte
    void u(int n, unsigned v) {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 0) out.push_back(0);
            out.back() |= uint8_t(((v >> i) & 1u) << (7 - used));
            used = (used + 1) % 8;
        }
    }
    void ue(unsigned v) {
        // Writes len zeros and then x in len + 1 bits. For v = 6, x = 7 and len = 2, which gives
        // 00 111.
        unsigned x = v + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        u(len, 0);
        u(len + 1, x);
    }
};

Bytes unescape(const Bytes& nal) {
    Bytes r;
    for (size_t i = 0; i < nal.size(); ++i) {
        // Drops an emulation byte 03 that follows two zeros both in the input and in the output.
        // For example, 00 00 03 01 becomes 00 00 01.
        if (i >= 2 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0 && r.size() >= 2 && r[r.size() - 1] == 0 &&
            r[r.size() - 2] == 0)
            continue;
        r.push_back(nal[i]);
    }
    return r;
}

Bytes escape(const Bytes& rbsp) {
    Bytes r;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // Inserts 03 after two zeros whenever the next byte is 3 or less, then restarts the count.
        // For example, 00 00 01 becomes 00 00 03 01.
        if (zeros >= 2 && b <= 3) {
            r.push_back(3);
            zeros = 0;
        }
        r.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return r;
}

// The SPS (NAL header included) with another size in macroblocks; the
// input unchanged when it holds what this does not follow (scaling lists,
// picture order type 1).
Bytes resizedSps(const Bytes& nal, unsigned mbsWide, unsigned mbsHigh) {
    BitReader r{unescape(nal)};
    BitWriter w;
    auto copyU = [&](int n) { w.u(n, r.u(n)); };
    auto copyUe = [&]() { return w.ue(r.ue()), 0; };
    copyU(8);  // NAL header
    const unsigned profile = r.u(8);
    w.u(8, profile);
    copyU(16);  // constraint flags, level
    copyUe();   // id
    // These profile_idc values carry chroma and bit-depth fields before the frame-number field.
    static const unsigned high[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(high), std::end(high), profile) != std::end(high)) {
        const unsigned chroma = r.ue();
        w.ue(chroma);
        if (chroma == 3) copyU(1);
        copyUe();
        copyUe();
        copyU(1);
        const unsigned scaling = r.u(1);
        // A scaling matrix is not parsed, so the SPS is returned unchanged.
        if (scaling) return nal;
        w.u(1, 0);
    }
    copyUe();  // log2_max_frame_num_minus4
    const unsigned poc = r.ue();
    w.ue(poc);
    if (poc == 1) return nal;
    // Picture order type 0 adds its lsb-length field, and type 2 adds nothing.
    if (poc == 0) copyUe();
    copyUe();   // max_num_ref_frames
    copyU(1);   // gaps
    (void)r.ue();
    (void)r.ue();
    w.ue(mbsWide - 1);
    w.ue(mbsHigh - 1);
    while (r.ok && r.bit < r.rbsp.size() * 8) copyU(1);
    if (!r.ok) return nal;
    // The copied trailing bits already end the RBSP; drop a padding byte of zeros.
    while (!w.out.empty() && w.out.back() == 0) w.out.pop_back();
    return escape(w.out);
}

}  // namespace

// Sizes are divided by 16 and truncated, so 360 x 240 announces 22 x 15 macroblocks (352 x 240).
// Every start code is rewritten as 4 bytes.
Bytes withPictureSize(const Bytes& au, int w, int h) {
    Bytes out;
    for (const auto& nal : splitAnnexB(au)) {
        static const uint8_t sc[4] = {0, 0, 0, 1};
        out.insert(out.end(), sc, sc + 4);
        if (!nal.empty() && (nal[0] & 0x1F) == 7) {
            const Bytes sps = resizedSps(nal, unsigned(w) / 16, unsigned(h) / 16);
            out.insert(out.end(), sps.begin(), sps.end());
        } else {
            out.insert(out.end(), nal.begin(), nal.end());
        }
    }
    return out;
}

std::vector<Bytes> packetizeH264(const Bytes& au, uint32_t timestamp, int maxPayload, RtpState& st) {
    // The payload size is raised to 16 so that an FU-A chunk of maxPayload - 2 bytes always holds
    // data.
    if (maxPayload < 16) maxPayload = 16;
    std::vector<Bytes> pkts;
    auto header = [&](Bytes& p) {
        p.resize(12);
        p[0] = 0x80;
        p[1] = st.payloadType & 0x7F;
        putBE16(&p[2], st.seq++);
        putBE32(&p[4], timestamp);
        putBE32(&p[8], st.ssrc);
    };
    for (const auto& nal : splitAnnexB(au)) {
        if (nal.empty()) continue;
        if (nal.size() <= size_t(maxPayload)) {
            Bytes p;
            header(p);
            p.insert(p.end(), nal.begin(), nal.end());
            pkts.push_back(std::move(p));
            continue;
        }
        // The FU indicator keeps the NAL's NRI bits with type 28, and each FU header carries the
        // original type. The first chunk gets the start bit 0x80 and the last gets the end bit
        // 0x40. Chunks start after the NAL header byte, so 2000 bytes at maxPayload 1000 go out in
        // chunks of 998, 998 and 3 bytes.
        uint8_t ind = uint8_t((nal[0] & 0x60) | 28);
        uint8_t type = nal[0] & 0x1F;
        size_t off = 1, chunk = size_t(maxPayload) - 2;
        while (off < nal.size()) {
            size_t len = std::min(chunk, nal.size() - off);
            Bytes p;
            header(p);
            uint8_t fu = type;
            if (off == 1) fu |= 0x80;
            if (off + len == nal.size()) fu |= 0x40;
            p.push_back(ind);
            p.push_back(fu);
            p.insert(p.end(), nal.begin() + long(off), nal.begin() + long(off + len));
            pkts.push_back(std::move(p));
            off += len;
        }
    }
    // The marker bit goes on the last packet of the access unit only.
    if (!pkts.empty()) pkts.back()[1] |= 0x80;
    return pkts;
}

Bytes senderReport(uint32_t ssrc, double recorderSeconds, uint32_t rtpTs, uint32_t packets, uint32_t octets) {
    Bytes b(28, 0);
    b[0] = 0x80;
    b[1] = 200;
    // Length 6 is the size in 32-bit words minus one, which matches the 28 bytes.
    putBE16(&b[2], 6);
    putBE32(&b[4], ssrc);
    double whole = std::floor(recorderSeconds);
    // Adds the 1900-to-1970 offset of NTP time to the position in seconds.
    uint32_t secs = uint32_t(uint64_t(int64_t(whole) + 2208988800LL));
    // The fraction is scaled by 2^32, so 0.5 s becomes 0x80000000.
    uint32_t frac = uint32_t((recorderSeconds - whole) * 4294967296.0);
    putBE32(&b[8], secs);
    putBE32(&b[12], frac);
    putBE32(&b[16], rtpTs);
    putBE32(&b[20], packets);
    putBE32(&b[24], octets);
    return b;
}

Bytes interleave(uint8_t channel, const Bytes& data) {
    Bytes b(4 + data.size());
    b[0] = '$';
    b[1] = channel;
    putBE16(&b[2], uint16_t(std::min<size_t>(data.size(), 0xFFFF)));
    std::memcpy(b.data() + 4, data.data(), data.size());
    return b;
}

}  // namespace sim
