#pragma once
// Replies of the recorder as the receive loop meets them: cutting the header
// into a bounded scratch copy, how much body belongs to it, and the SDP
// control names. Pure: bytes in, values out.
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

}  // namespace rtspreply
