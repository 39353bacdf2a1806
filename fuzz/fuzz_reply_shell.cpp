// Replies of a recorder as the receive loop meets them, through the view
// object's own reply handling, which sends its follow-up requests on a real
// connection. Input (the corpus of reply_handling): a byte for the request
// awaited first and the channel, then the stream.
#include "fuzz_dialog.h"
#include "fuzz_input.h"
#include "unit_feed.h"
#include "protocol/unit_scan.h"
#include "session/reply_handling.h"

#include <cstring>

namespace {

class Replies : public unitscan::UnitHandler {
public:
    Replies(Main_Dialog& d, int ch, int n) : m_d(d), m_ch(ch), m_n(n) {}
    unitscan::UnitAction frame(unitscan::FrameKind, const uint8_t*, size_t) override {
        return unitscan::UnitAction::Consume;
    }
    void frameIncomplete(unitscan::FrameKind) override {}
    unitscan::RtspVerdict rtsp(const uint8_t* unit, size_t held) override {
        unitscan::RtspVerdict v = reply::handleReply(m_d, m_ch, m_n, unit, held, m_scratch);
        fuzz::check(m_scratch[rtspreply::kScratchSize - 1] == 0);
        if (v.action == unitscan::UnitAction::Wait) ++waits;
        return v;
    }
    int waits = 0;

private:
    Main_Dialog& m_d;
    int m_ch, m_n;
    char m_scratch[rtspreply::kScratchSize] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Dialog& fd = fuzz::dialog();
    fuzz::Input in(data, size);
    const uint8_t sel = in.u8();
    fd.resetSession(fuzz::commandOf(sel));
    // Never the count of logins: the keep-alive thread is not this target's business.
    fd.d->m_connect_success = 100;
    const int ch = (sel >> 3) % 4;
    const int n = 1 + (sel >> 5);

    Replies h(*fd.d, ch, n);
    // Reads of 1400 bytes; a reply that waits for bytes that never come ends the input.
    fuzz::feedUnits(in, h, 1400, [&](const unitscan::ChannelBuffer&) { return h.waits <= 64; });
    fd.checkFields();
    fd.drain();
    return 0;
}
