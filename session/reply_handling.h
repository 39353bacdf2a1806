#pragma once
// Replies of the recorder inside the receive loop: the actions by the awaited
// request. The header cut, body length and SDP names are in protocol/rtsp_reply.h.
#include "protocol/rtsp_reply.h"
#include "protocol/unit_scan.h"
#include "protocol/wire.h"

#include <cstddef>
#include <cstdint>

class Main_Dialog;
namespace rx {
class ReceiveMode;
}

namespace reply {

// The shell: one reply unit of channel ch (N = channels of the session), in
// the session's mode (live when none is given).
unitscan::RtspVerdict handleReply(Main_Dialog& d, int ch, int n, const uint8_t* unit, size_t held, char* scratch);
unitscan::RtspVerdict handleReply(Main_Dialog& d, int ch, int n, const uint8_t* unit, size_t held, char* scratch,
                            rx::ReceiveMode& mode);

}  // namespace reply
