#pragma once
// The rest of a fuzzer's input through the unit scan as the receive loop
// reads it: reads of at most `chunk` bytes into one channel buffer, which is
// made once (it is large) and emptied for each input.
#include "fuzz_input.h"
#include "protocol/unit_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fuzz {

// After each read's units: more(buffer) false ends the input.
template <class More>
void feedUnits(Input& in, unitscan::UnitHandler& h, size_t chunk, More more) {
    static unitscan::ChannelBuffer* buf = new unitscan::ChannelBuffer;
    buf->held = 0;
    buf->skip = 0;
    while (in.left() > 0) {
        if (buf->readRoom() == 0) buf->held = 0;  // as the receive loop does with a full buffer
        std::vector<uint8_t> b = in.bytes(std::min(chunk, buf->readRoom()));
        std::memcpy(buf->tail(), b.data(), b.size());
        buf->added(b.size());
        if (unitscan::takeUnits(*buf, h) == unitscan::VisitEnd::End) break;
        if (!more(static_cast<const unitscan::ChannelBuffer&>(*buf))) break;
    }
}

}  // namespace fuzz
