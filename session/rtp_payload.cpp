// H.264 depacketizer of the receive loops: the shell that queues what the
// pure depacketizer gathers.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "protocol/depacketizer.h"
#include "protocol/unit_scan.h"

namespace {

class QueueSink : public depack::FrameSink {
public:
    QueueSink(Main_Dialog& d, int ch) : m_d(d), m_ch(ch) {}
    void frame(const uint8_t* work, size_t len, depack::FrameEnd how) override {
        if (how == depack::FrameEnd::FuEnd) {
            char key = 0;
            m_d.m_codec_type[m_ch] = Main_Dialog::getCodecType(work, &key);
            if (m_d.liveMode(0) != 0 && !m_d.renderThread.isSet()) m_d.startRenderThread();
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
    depack::Result r = depack::depacketize(pkts, count, work, unitscan::kWorkBufferSize, size_t(kMaxQueuedFrame),
                                           m_find_sps[ch], sink);
    if (r.dropped) platform::log("[ch:%d] frame too long for the queue, dropped until the next key frame", ch);
}
