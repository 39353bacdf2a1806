/*
 * Rebuilds Annex-B frames from one frame's RTP packets, each holding a 12-byte RTP header and then
 * a NAL header. Parameter units such as SPS and PPS are buffered in work behind start codes. A
 * single-NAL slice is then handed to the sink together with that buffered prefix. FU-A fragments
 * are joined into one unit, and a finished slice ends the call. findSps gates FU-A and parameter
 * buffering, and every broken sequence clears it.
 */
#include "protocol/depacketizer.h"

#include "protocol/h264.h"

#include <cstring>

namespace depack {

namespace {
const uint8_t kStartCode[4] = {0, 0, 0, 1};
using namespace h264;
}

Result depacketize(const tPAYLOAD_BUFFER* pkts, int count, uint8_t* work, size_t workCap, size_t maxFrame,
                   char& findSps, FrameSink& sink) {
    Result r;
    if (count <= 0 || !pkts || !work) return r;
    size_t o = 0;
    // A start fragment seen while s is 0 means the previous unit never restarted cleanly, so
    // findSps is cleared and the call ends. A non-slice unit ending sets s back to 64.
    int s = 64;  // 64 no fragment yet, 128 after a start, 0 after a middle or end
    // Dropping clears findSps, so buffering waits for the next SPS.
    auto drop = [&] {
        r.dropped = true;
        findSps = 0;
        return r;
    };
    for (int i = 0; i < count; ++i) {
        const uint8_t* pkt = pkts[i].payload;
        size_t size = pkts[i].size;
        // A slot without a buffer ends the call without marking a drop.
        if (!pkt) {
            findSps = 0;
            return r;
        }
        // size includes the RTP header, so fewer than 13 bytes leaves no NAL header byte.
        if (size < 13 || size > kPayloadSlotSize) continue;  // no NAL header: nothing to take
        uint8_t ind = pkt[12];
        int t = ind & kNalTypeMask;
        size_t nal = size - 12;
        if (t == NAL_SLICE || t == NAL_IDR_SLICE) {
            // The slice goes out behind any buffered units. For example, SPS 20 bytes and PPS 8
            // bytes give o = 36, and a 1000-byte slice then makes a 1040-byte frame.
            if (o + 4 + nal > workCap || o + 4 + nal > maxFrame) return drop();
            std::memcpy(work + o, kStartCode, 4);
            std::memcpy(work + o + 4, pkt + 12, nal);
            sink.frame(work, o + 4 + nal, FrameEnd::SingleNal);
            ++r.frames;
            o = 0;
            continue;
        }
        if (t == NAL_STAP_A) continue;
        if (t == NAL_FU_A) {
            // An FU-A packet before any SPS ends the whole call, not just this packet.
            if (!findSps) return r;
            if (size < 14) continue;  // an FU indicator without its FU header
            uint8_t fu = pkt[13];
            size_t n = size - 14;
            if (fu & kFuStart) {
                if (s == 0) {
                    findSps = 0;
                    return r;
                }
                if (o + 5 + n > workCap) return drop();
                std::memcpy(work + o, kStartCode, 4);
                // The unit header is rebuilt from the FU header's type and the indicator's NRI.
                // For example, indicator 0x7C with FU header 0x85 gives 0x65.
                work[o + 4] = uint8_t((fu & kNalTypeMask) | (ind & kNalNriMask));
                std::memcpy(work + o + 5, pkt + 14, n);
                o += 5 + n;
                s = 128;
                continue;
            }
            if (o + n > workCap) return drop();
            std::memcpy(work + o, pkt + 14, n);
            o += n;
            s = 0;
            if (fu & kFuEnd) {
                // A fragmented unit that is no slice (an encoder's long SEI)
                // is not the picture: writing the frame here would lose the
                // key frame's slice that follows it.
                const int unit = fu & kNalTypeMask;
                if (unit != NAL_SLICE && unit != NAL_IDR_SLICE) {
                    s = 64;
                    continue;
                }
                // Fragments are bounded by maxFrame only here, when the slice is complete.
                if (o > maxFrame) return drop();
                sink.frame(work, o, FrameEnd::FuEnd);
                ++r.frames;
                // The rest of the packets are left unread once a fragmented slice is emitted.
                return r;
            }
            continue;
        }
        // Units other than slices and fragments, such as SPS, PPS and SEI, are buffered. Until the
        // first SPS they are skipped.
        if (!findSps && t != NAL_SPS) continue;
        if (t == NAL_SPS) findSps = 1;
        if (o + 4 + nal > workCap) return drop();
        std::memcpy(work + o, kStartCode, 4);
        std::memcpy(work + o + 4, pkt + 12, nal);
        o += 4 + nal;
    }
    return r;
}

}  // namespace depack
