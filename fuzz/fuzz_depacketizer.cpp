// The packets of one gathered frame, any bytes and sizes, into Annex-B frames.
// Input: a flag byte (SPS seen, a small work buffer), then packets as a
// big-endian 16-bit length and that many bytes.
#include "fuzz_input.h"
#include "protocol/depacketizer.h"
#include "protocol/unit_scan.h"

#include <cstring>
#include <memory>

namespace {

struct Sink : depack::FrameSink {
    size_t maxFrame = 0;
    void frame(const uint8_t* work, size_t len, depack::FrameEnd how) override {
        fuzz::check(len <= maxFrame);
        // A single NAL unit frame ends with its start code and NAL unit; what
        // comes before it (and all of a frame written at an FU-A end) is what
        // the packets brought, start codes or not.
        if (how == depack::FrameEnd::SingleNal) fuzz::check(len >= 5);
        if (len > 0) {
            volatile uint8_t last = work[len - 1];  // the whole frame is readable
            (void)last;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t flags = in.u8();
    char findSps = char(flags & 1);
    // A small work buffer and frame bound reach the overflow paths with small inputs.
    const size_t workCap = (flags & 2) ? 2048 : unitscan::kWorkBufferSize;
    const size_t maxFrame = (flags & 4) ? 1024 : size_t(kMaxQueuedFrame);
    static std::unique_ptr<uint8_t[]> work(new uint8_t[unitscan::kWorkBufferSize]);

    std::vector<std::vector<uint8_t>> packets;
    while (in.left() > 0 && int(packets.size()) < unitscan::kMaxFramePackets) packets.push_back(in.bytes(in.u16()));
    std::vector<tPAYLOAD_BUFFER> slots(packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        // A packet of length 0 stands for a slot without buffer.
        slots[i].payload = packets[i].empty() ? nullptr : packets[i].data();
        slots[i].size = uint32_t(packets[i].size());
    }
    // The work buffer is exactly workCap bytes as far as the sanitizer cares.
    std::unique_ptr<uint8_t[]> small;
    uint8_t* w = work.get();
    if (workCap != unitscan::kWorkBufferSize) {
        small.reset(new uint8_t[workCap]);
        w = small.get();
    }
    Sink sink;
    sink.maxFrame = std::min(maxFrame, workCap);
    depack::Result r = depack::depacketize(slots.data(), int(slots.size()), w, workCap, maxFrame, findSps, sink);
    fuzz::check(r.frames >= 0 && r.frames <= int(slots.size()));
    fuzz::check(findSps == 0 || findSps == 1);
    return 0;
}
