/*
 * Drives libavcodec's libx264 encoder. The constructor configures and opens the codec, allocates
 * one reusable frame and packet, and, for RGB input, a swscale RGB24-to-YUV420P converter. Any
 * failure leaves m_ok false, and later calls then return false, null or nothing. A caller fills
 * frame() or uses putRgb, then calls send, which stamps the next pts, forces an IDR on key, and
 * drains every ready packet to the callback. flush ends the stream and drains what remains.
 */
#include "tools/recorder-sim/sim_x264.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace sim {

// Each early return leaves m_ok false. The destructor frees whatever was allocated before the
// return.
X264Encoder::X264Encoder(const X264Options& o) : m_w(o.w), m_h(o.h) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return;
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_pkt = av_packet_alloc();
    if (!m_ctx || !m_frame || !m_pkt) return;
    m_ctx->width = o.w;
    m_ctx->height = o.h;
    m_ctx->time_base = AVRational{1, o.fps};
    m_ctx->framerate = AVRational{o.fps, 1};
    m_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    m_ctx->gop_size = o.gop;
    // With no B frames, packets leave the encoder in input order.
    m_ctx->max_b_frames = 0;
    if (o.kbps > 0) {
        m_ctx->bit_rate = int64_t(o.kbps) * 1000;
        m_ctx->rc_max_rate = m_ctx->bit_rate;
        // A buffer equal to the bit rate holds one second: 500 kbps gives 500000 bits.
        m_ctx->rc_buffer_size = int(m_ctx->bit_rate);  // one second of video
    }
    m_ctx->thread_count = 1;  // one slice per picture
    av_opt_set(m_ctx->priv_data, "preset", o.preset, 0);
    if (o.tune) av_opt_set(m_ctx->priv_data, "tune", o.tune, 0);
    av_opt_set(m_ctx->priv_data, "profile", o.profile, 0);
    av_opt_set(m_ctx->priv_data, "forced-idr", "1", 0);
    av_opt_set(m_ctx->priv_data, "x264-params", o.params.c_str(), 0);
    if (avcodec_open2(m_ctx, codec, nullptr) != 0) return;
    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = o.w;
    m_frame->height = o.h;
    if (av_frame_get_buffer(m_frame, 0) != 0) return;
    if (o.rgbInput) {
        m_sws = sws_getContext(o.w, o.h, AV_PIX_FMT_RGB24, o.w, o.h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                               nullptr, nullptr);
        if (!m_sws) return;
    }
    m_ok = true;
}

X264Encoder::~X264Encoder() {
    sws_freeContext(m_sws);
    av_packet_free(&m_pkt);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_ctx);
}

// The encoder may still reference the previous buffer, so the frame is made writable before each
// fill.
AVFrame* X264Encoder::frame() { return m_ok && av_frame_make_writable(m_frame) >= 0 ? m_frame : nullptr; }

bool X264Encoder::putRgb(const std::vector<uint8_t>& rgb) {
    // 352x240 gives 253440 bytes.
    const size_t bytes = size_t(m_w) * size_t(m_h) * 3;
    if (!m_sws || rgb.size() < bytes || !frame()) return false;
    // The converter's vector code reads a little past the last pixel: a
    // picture that ends where its allocation ends can fault there.
    m_rgb.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(m_rgb.data(), rgb.data(), bytes);
    const uint8_t* src[1] = {m_rgb.data()};
    int stride[1] = {m_w * 3};
    sws_scale(m_sws, src, stride, 0, m_h, m_frame->data, m_frame->linesize);
    return true;
}

bool X264Encoder::send(bool key, const std::function<void(Bytes)>& out) {
    if (!m_ok) return false;
    // pts counts one per picture, matching the 1/fps time base.
    m_frame->pts = m_pts++;
    // NONE lets the encoder choose the picture type.
    m_frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(m_ctx, m_frame) < 0) return false;
    drain(out);
    return true;
}

void X264Encoder::flush(const std::function<void(Bytes)>& out) {
    // A null frame puts the codec into draining, after which it accepts no more frames.
    if (m_ok && avcodec_send_frame(m_ctx, nullptr) == 0) drain(out);
}

void X264Encoder::drain(const std::function<void(Bytes)>& out) {
    // Packets are taken until the codec has none ready. Each one is rewritten to Annex B before it
    // is handed out.
    while (avcodec_receive_packet(m_ctx, m_pkt) == 0) {
        out(normalizeAnnexB(Bytes(m_pkt->data, m_pkt->data + m_pkt->size)));
        av_packet_unref(m_pkt);
    }
}

}  // namespace sim
