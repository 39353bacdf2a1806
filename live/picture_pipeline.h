#pragma once
// The H.264 decoder that the live decoders and the search window share. The
// size table, staleness and the label's size and place are in
// protocol/picture_sizes.h; the tile image is made in live/tile_image.h.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/Mutex.h"
#include "protocol/picture_sizes.h"

#include <cstdint>

namespace live {

// The largest picture the decoders take: 1920 x 1080, the largest size of the table.
constexpr int64_t kMaxDecodedPixels = int64_t(1920) * 1080;

// The H.264 decoder of one channel: low delay, one thread, opened and closed
// under the caller's lock so that the decoders of one view never open or
// close at the same time.

class H264Decoder {
public:
    enum class OpenResult { Ok, NoDecoder, NoContext, OpenFailed, NoMemory };

    H264Decoder() = default;
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    OpenResult open(platform::RecursiveMutex* lock);
    void close(platform::RecursiveMutex* lock);
    bool isOpen() const { return m_ctx != nullptr; }

    // Decodes one Annex-B frame; data must be followed by
    // AV_INPUT_BUFFER_PADDING_SIZE zero bytes. Calls onPicture(const AVFrame&)
    // for every picture that comes out; returns how many did.
    template <class F>
    int decode(const uint8_t* data, int size, F&& onPicture) {
        if (!m_ctx || !data || size <= 0) return 0;
        m_pkt->data = const_cast<uint8_t*>(data);
        m_pkt->size = size;
        const int sent = avcodec_send_packet(m_ctx, m_pkt);
        m_pkt->data = nullptr;
        m_pkt->size = 0;
        if (sent < 0 && sent != AVERROR(EAGAIN)) return 0;
        int n = 0;
        while (avcodec_receive_frame(m_ctx, m_frame) == 0) {
            ++n;
            onPicture(static_cast<const AVFrame&>(*m_frame));
            av_frame_unref(m_frame);
        }
        return n;
    }

private:
    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_pkt = nullptr;
};

}  // namespace live
