#pragma once
// Replies of the recorder: cutting the header into a bounded scratch copy
// (as the receive loop meets them), how much body belongs to it, and what
// each handshake reply gives, for both readers of them. Pure: bytes in,
// values out.
#include "protocol/wire.h"

#include <cstddef>
#include <cstdint>

namespace rtspreply {

constexpr size_t kScratchSize = 1024;  // header copy, with a zero after it

struct HeaderCut {
    enum Kind {
        Wait,     // no CR LF CR LF yet
        Ok,       // scratch holds "RTSP", the header and its terminator, zeros after
        TooLong,  // the header cannot be held: drop `drop` bytes now and `skip` still to come
    } kind = Wait;
    size_t h = 0;  // position of the terminator (Ok)
    size_t drop = 0;
    uint64_t skip = 0;
};
// unit begins "RTSP" and has `held` bytes; bufferCap is the receive buffer's
// size (a unit that cannot ever fit it is dropped).
HeaderCut cutHeader(const uint8_t* unit, size_t held, size_t bufferCap, char* scratch /*kScratchSize*/);

// Content-Length of a header: missing, negative or garbage give 0.
uint64_t bodyLength(const char* header, size_t len);

enum class Body { Arrived, Pending, TooLarge };
// Whether the cl body after a header of h bytes (+4 terminator) has arrived
// within held bytes, and whether it could ever fit bufferCap.
Body bodyState(size_t h, uint64_t cl, size_t held, size_t bufferCap);

// Every "control:" value of an SDP body, in order, up to CR, LF or the end of
// the body: at most kSdpControls of them, each cut to kTextSize-1 bytes.
void parseSdpControls(const uint8_t* body, size_t len, SESSION_DESCRIPTION_PROTOCOL& sdp);

// ---- The handshake's replies, one reader each: channel 0's are read by the
// connect sequence, the further channels' by the receive loop. ----

// OPTIONS: where the reply offers GET_PARAMETER. The protocol version is
// read from the text from there on (rtsp::protVersionOf).
struct OptionsReply {
    const char* getParameter = nullptr;  // null: not offered
};
OptionsReply readOptions(const char* text, size_t len);  // text has a NUL after len bytes

// Which media of a DESCRIBE reply are set up, in order, and by what name.
enum class DescribeRule {
    // One medium per kind the reply's whole text names, by its kind:
    // control 0 "video" for an m=video line, control 1 "audio" for an
    // m=audio line.
    MediaKinds,
    // Every "control:" value of the body, in order (parseSdpControls).
    ControlNames,
};
// The media list of a reply of headerLen + bodyLen bytes, to be set up from
// its first medium (cur_field 0).
SESSION_DESCRIPTION_PROTOCOL readDescribe(const char* reply, size_t headerLen, size_t bodyLen, DescribeRule rule);

// SETUP: the value of the header's Session line (up to its end, cut to
// kTextSize-1 bytes, zeros after it); false, *session untouched, without one.
bool readSetup(const char* header, size_t len, char (&session)[kTextSize]);

}  // namespace rtspreply
