// H.264 depacketizer of the receive loops.
// Owns: m_find_sps (set and cleared here and by the receive loop), m_codec_type.
#include "session/depacketizer.h"

#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "session/unit_scan.h"

#include <cstring>

namespace depack {

namespace {
// Start code written ahead of every NAL unit placed in work, so each frame handed to the sink is
// an H.264 byte stream.
const uint8_t kStartCode[4] = {0, 0, 0, 1};
}

// Turns one batch of RTP packets into frames. The NAL header is read at byte 12, right after a
// fixed 12-byte RTP header. Parameter sets collected earlier in the batch stay in work and lead
// the next frame. findSps persists between batches: fragments and other non-slice units are kept
// only after an SPS (type 7) has been seen.
Result depacketize(const tPAYLOAD_BUFFER* pkts, int count, uint8_t* work, size_t workCap, size_t maxFrame,
                   char& findSps, FrameSink& sink) {
    Result r;
    if (count <= 0 || !pkts || !work) return r;
    size_t o = 0;
    int s = 64;  // 64 no fragment yet, 128 after a start, 0 after a middle or end
    // An overflow ends the batch and clears findSps, so nothing fragmented is kept until the next
    // SPS arrives.
    auto drop = [&] {
        r.dropped = true;
        findSps = 0;
        return r;
    };
    for (int i = 0; i < count; ++i) {
        const uint8_t* pkt = pkts[i].payload;
        size_t size = pkts[i].size;
        if (!pkt) {
            findSps = 0;
            return r;
        }
        if (size < 13 || size > kPayloadSlotSize) continue;  // no NAL header: nothing to take
        uint8_t ind = pkt[12];
        int t = ind & 0x1F;
        // Example: a 1400-byte packet gives nal = 1388, written as 4 + 1388 = 1392 bytes after the
        // data already at o.
        size_t nal = size - 12;
        // A single-NAL slice is emitted at once, together with whatever precedes it in work, and o
        // then restarts at 0.
        if (t == 1 || t == 5) {
            if (o + 4 + nal > workCap || o + 4 + nal > maxFrame) return drop();
            std::memcpy(work + o, kStartCode, 4);
            std::memcpy(work + o + 4, pkt + 12, nal);
            sink.frame(work, o + 4 + nal, FrameEnd::SingleNal);
            ++r.frames;
            o = 0;
            continue;
        }
        if (t == 24) continue;
        if (t == 28) {
            if (!findSps) return r;
            if (size < 14) continue;  // an FU indicator without its FU header
            uint8_t fu = pkt[13];
            size_t n = size - 14;
            // For a start fragment, the NAL header is rebuilt from the FU type bits and the
            // indicator's NRI bits (0x60). A start that follows a middle fragment (s == 0) means
            // the end was lost, so findSps is cleared.
            if (fu & 0x80) {
                if (s == 0) {
                    findSps = 0;
                    return r;
                }
                if (o + 5 + n > workCap) return drop();
                std::memcpy(work + o, kStartCode, 4);
                work[o + 4] = uint8_t((fu & 0x1F) | (ind & 0x60));
                std::memcpy(work + o + 5, pkt + 14, n);
                o += 5 + n;
                s = 128;
                continue;
            }
            if (o + n > workCap) return drop();
            std::memcpy(work + o, pkt + 14, n);
            o += n;
            s = 0;
            // An end fragment emits the frame and returns, so packets after it in the same batch
            // are not read.
            if (fu & 0x40) {
                if (o > maxFrame) return drop();
                sink.frame(work, o, FrameEnd::FuEnd);
                ++r.frames;
                return r;
            }
            continue;
        }
        if (!findSps && t != 7) continue;
        if (t == 7) findSps = 1;
        if (o + 4 + nal > workCap) return drop();
        std::memcpy(work + o, kStartCode, 4);
        std::memcpy(work + o + 4, pkt + 12, nal);
        o += 4 + nal;
    }
    return r;
}

}  // namespace depack

namespace {

class QueueSink : public depack::FrameSink {
public:
    QueueSink(Main_Dialog& d, int ch) : m_d(d), m_ch(ch) {}
    // Only frames closed by an FU end update the codec type and may start the render thread, which
    // happens when channel 0 is live and the thread is not running. Every frame is queued.
    void frame(const uint8_t* work, size_t len, depack::FrameEnd how) override {
        if (how == depack::FrameEnd::FuEnd) {
            char key = 0;
            m_d.m_codec_type[m_ch] = Main_Dialog::getCodecType(work, &key);
            if (m_d.m_islive[0] != 0 && !m_d.renderThread.isSet()) m_d.startRenderThread();
        }
        _STREAM_MGR hdr{0, int32_t(len), m_ch, nullptr};
        m_d.setVideoData(&hdr, work);
    }

private:
    Main_Dialog& m_d;
    int m_ch;
};

}  // namespace

void Main_Dialog::rtpPayloadTProc2(int ch, tPAYLOAD_BUFFER* pkts, int count, uint8_t* work) {
    if (ch < 0 || ch >= kChannels) return;
    QueueSink sink(*this, ch);
    depack::Result r =
        depack::depacketize(pkts, count, work, rx::kWorkBufferSize, size_t(kMaxQueuedFrame), m_find_sps[ch], sink);
    if (r.dropped) platform::log("[ch:%d] frame too long for the queue, dropped until the next key frame", ch);
}
