#pragma once
// The one applier of reply and event blocks (bodies of GET_PARAMETER
// replies), for the connect sequence's reader and the receive loop. What
// differs between the two is data: a rule set each.
#include "protocol/blocks.h"

#include <cstddef>
#include <cstdint>

class Main_Dialog;
namespace rx {
class ReceiveMode;
}

namespace reply {

struct BlockRules {
    bool readsMagic;             // only "YBXC" is a reply block, "YBXV" an event; else every body is a reply block
    bool checksOwnDevice;        // an accepted login must name the maker's own recorder
    const char* loginLog;        // "%d": channel index
    const char* refusedLog;      // "%d": error code
    bool logsRefusalText;        // the login error table's log text follows
    const char* countLog;        // after an accepted login ("%d" channel, "%u" count), or none
    blocks::KeepAliveRule keepAlive;
    const char* liveTransferLog;  // "%d %d": channel number, error code; none: the mode's
    bool bodyLog;                 // "<<p>> %s" with the body
};

extern const BlockRules kConnectSequenceRules;
extern const BlockRules kReceiveLoopRules;

enum class BlockOutcome {
    Applied,          // whatever the block carried is in the session's fields
    LoginAccepted,    // a login reply that was awaited, accepted
    LoginRefused,     // m_errorString holds the refusal's text
    ForeignDevice,    // m_errorString "Unknown Device", m_last_errno -7
    LoginNotAwaited,  // a login reply that no login request awaits: dropped
};

// One block of channel ch as it arrived (len bytes); the mode's hooks take
// the replies of playback, the calendar and the other commands.
BlockOutcome applyBlock(Main_Dialog& d, int ch, const uint8_t* body, size_t len, const BlockRules& rules,
                        rx::ReceiveMode& mode);

}  // namespace reply
