#pragma once
// The recorder's half of the protocol as pure pieces: request parsing, reply
// texts, reply blocks, RTP/RTCP packets and their interleaved framing. Bytes
// are read and written at their offsets here, independently of the viewer.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// Byte order, done by hand.
inline void putLE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void putLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void putBE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void putBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline uint16_t getLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t getLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t getBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t getBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Bounds of what one connection may send us.
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kMaxBodyBytes = 64 * 1024;

struct ParsedRequest {
    std::string method, url, raw;
    std::map<std::string, std::string> headers;
    Bytes body;
    int code = -1, version = -1;
    int32_t sessionId = 0;
    bool hasBlock = false;
};

// What the front of a connection's input holds.
struct InputStep {
    enum Kind { NeedMore, Request, Interleaved, Skip, Bad } kind = NeedMore;
    size_t consumed = 0;        // bytes to drop from the front
    ParsedRequest request;      // Kind::Request
    std::string error;          // Kind::Bad: reason (the input is then dropped)
};
// Looks at the front of buf and says what to do with it. Bytes that cannot
// start a request are skipped; a '$' frame of the peer (keep-alive substitute)
// is consumed with what follows of its announced body, but never with the
// start of a following request.
InputStep takeInput(const uint8_t* buf, size_t n);

// Channel number of "Channel=N" in a URL, or -1.
int channelOfUrl(const std::string& url);
// Leading decimal digits of a text (0 if none), as the viewer reads a session id.
int32_t leadingNumber(const std::string& s);

// RTSP reply text: status line, CSeq, extra lines, empty line, then body.
std::string replyText(const std::string& cseq, const std::vector<std::string>& lines,
                      const Bytes& body = {}, const std::string& status = "200 OK");

std::string sdpText(const std::string& addr, bool video, bool audio,
                    const std::vector<std::string>& controls);

// A reply block: header "YBXC", length, code, flag 0, version, pad, session id;
// byte 16 the error code; the rest zero for the caller to fill.
Bytes replyBlock(int code, int length, int version, int32_t sessionId, int8_t errorCode);
// An event block "YBXV" of 140 bytes with the motion mask at 136-137.
Bytes eventBlock(uint16_t motionMask, int32_t sessionId);

// H.264 access unit (Annex B) split into its NAL units (start codes removed).
std::vector<Bytes> splitAnnexB(const Bytes& au);
// The same AU with every start code written as 00 00 00 01.
Bytes normalizeAnnexB(const Bytes& au);
bool isKeyFrame(const Bytes& au);
// The same AU with every SPS rewritten to announce a picture of w x h
// (multiples of 16; the rest of the SPS is kept bit for bit).
Bytes withPictureSize(const Bytes& au, int w, int h);

struct RtpState {
    uint16_t seq = 0;
    uint32_t ssrc = 0;
    uint8_t payloadType = 96;
};
// RTP packets (12-byte header + payload) of one access unit: parameter sets and
// small slices as single NAL units, larger NAL units as FU-A of at most
// maxPayload bytes; marker on the last packet. Advances st.seq per packet.
std::vector<Bytes> packetizeH264(const Bytes& au, uint32_t timestamp, int maxPayload, RtpState& st);
// 28-byte RTCP sender report.
Bytes senderReport(uint32_t ssrc, double recorderSeconds, uint32_t rtpTs, uint32_t packets, uint32_t octets);
// '$' + channel + big-endian length + data.
Bytes interleave(uint8_t channel, const Bytes& data);

}  // namespace sim
