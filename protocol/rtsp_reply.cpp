/*
 * Reads recorder replies out of the receive buffer, and the handshake replies into plain values.
 * cutHeader finds the header end and copies a header that fits into the caller's scratch. The
 * caller then takes bodyLength of that header and asks bodyState whether the body has all arrived.
 * readDescribe fills the SDP control list either by media kind or through parseSdpControls.
 */
#include "protocol/rtsp_reply.h"

#include "protocol/rtsp_text.h"
#include "protocol/unit_scan.h"

#include <cstring>

namespace rtspreply {

uint64_t bodyLength(const char* header, size_t len) {
    long v = rtsp::contentLength(header, len);
    return v > 0 ? uint64_t(v) : 0;
}

HeaderCut cutHeader(const uint8_t* unit, size_t held, size_t bufferCap, char* scratch) {
    HeaderCut c;
    long h = unitscan::findHeaderEnd(unit, held, 4);
    if (h < 0) {
        if (held >= bufferCap) {  // the header alone fills the buffer: it can never be read
            c.kind = HeaderCut::TooLong;
            c.drop = held;
        }
        return c;
    }
    size_t headerLen = size_t(h) + 4;
    // headerLen + 1 must fit so that a zero follows the copy: h = 1020 gives 1025 > 1024. Such a
    // unit is discarded whole, header plus its Content-Length body: the held part now, and the
    // rest counted in skip.
    if (headerLen + 1 > kScratchSize) {
        uint64_t total = headerLen + bodyLength(reinterpret_cast<const char*>(unit), headerLen);
        c.kind = HeaderCut::TooLong;
        c.drop = total < held ? size_t(total) : held;
        c.skip = total - c.drop;
        return c;
    }
    std::memset(scratch, 0, kScratchSize);
    std::memcpy(scratch, unit, headerLen);
    c.kind = HeaderCut::Ok;
    c.h = size_t(h);
    return c;
}

Body bodyState(size_t h, uint64_t cl, size_t held, size_t bufferCap) {
    // Example: h 200 and cl 1000 give 1204. With 900 held the body is Pending, and with a
    // 1024-byte buffer it is TooLarge.
    uint64_t total = uint64_t(h) + 4 + cl;
    if (total > bufferCap) return Body::TooLarge;
    return total > held ? Body::Pending : Body::Arrived;
}

void parseSdpControls(const uint8_t* body, size_t len, SESSION_DESCRIPTION_PROTOCOL& sdp) {
    static constexpr char kKey[] = "control:";
    constexpr size_t kKeyLen = sizeof kKey - 1;
    sdp.cur_field = 0;
    sdp.field_count = 0;
    std::memset(sdp.control, 0, sizeof sdp.control);
    const char* text = reinterpret_cast<const char*>(body);
    size_t pos = 0;
    while (pos < len) {
        const char* m = rtsp::find(text + pos, len - pos, kKey);
        if (!m) break;
        size_t start = size_t(m - text) + kKeyLen;
        size_t end = start;
        while (end < len && text[end] != '\r' && text[end] != '\n') ++end;
        if (sdp.field_count < kSdpControls) {
            size_t n = end - start;
            if (n > kTextSize - 1) n = kTextSize - 1;
            std::memcpy(sdp.control[sdp.field_count], text + start, n);
            sdp.field_count++;
        }
        // The next search begins at this value's start. Values past kSdpControls are still scanned
        // but not stored.
        pos = start;
    }
}

OptionsReply readOptions(const char* text, size_t len) {
    return OptionsReply{rtsp::find(text, len, "GET_PARAMETER")};
}

SESSION_DESCRIPTION_PROTOCOL readDescribe(const char* reply, size_t headerLen, size_t bodyLen, DescribeRule rule) {
    SESSION_DESCRIPTION_PROTOCOL sdp{};
    if (rule == DescribeRule::ControlNames) {
        parseSdpControls(reinterpret_cast<const uint8_t*>(reply + headerLen), bodyLen, sdp);
        return sdp;
    }
    const size_t len = headerLen + bodyLen;
    if (rtsp::find(reply, len, "m=video")) {
        std::memcpy(sdp.control[0], "video", sizeof "video");
        sdp.field_count++;
    }
    if (rtsp::find(reply, len, "m=audio")) {
        std::memcpy(sdp.control[1], "audio", sizeof "audio");
        sdp.field_count++;
    }
    return sdp;
}

bool readSetup(const char* header, size_t len, char (&session)[kTextSize]) {
    char value[kTextSize];
    if (!rtsp::sessionValue(header, len, value, sizeof value)) return false;
    std::memcpy(session, value, sizeof value);
    return true;
}

}  // namespace rtspreply
