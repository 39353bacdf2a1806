#pragma once
// The libx264 encoder that every stream of the simulator is made with: YUV
// 4:2:0, no B frames, one thread (so one slice a picture), an IDR wherever a
// key frame is asked for, Annex B out with 4-byte start codes.
#include "tools/recorder-sim/sim_protocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace sim {

struct X264Options {
    X264Options(int width, int height, int fps_, int gop_) : w(width), h(height), fps(fps_), gop(gop_) {}
    int w, h, fps, gop;
    const char* preset = "ultrafast";
    const char* tune = nullptr;  // none
    const char* profile = "baseline";
    std::string params;          // x264-params
    int kbps = 0;                // 0: no bit-rate cap
    bool rgbInput = false;       // pictures come as packed RGB24 (putRgb)
};

class X264Encoder {
public:
    explicit X264Encoder(const X264Options& o);
    ~X264Encoder();
    X264Encoder(const X264Encoder&) = delete;
    X264Encoder& operator=(const X264Encoder&) = delete;

    // False when libx264 is missing or did not open with these options.
    bool ok() const { return m_ok; }
    // The picture to fill for the next send, writable; null on failure.
    AVFrame* frame();
    // The next picture from a packed RGB24 one of the encoder's size; false
    // when rgb holds less.
    bool putRgb(const std::vector<uint8_t>& rgb);
    // Encodes the picture (the next pts; key: an IDR) and hands out each
    // access unit the encoder gives back. False when the encoder refused it.
    bool send(bool key, const std::function<void(Bytes)>& out);
    // The access units the encoder still holds.
    void flush(const std::function<void(Bytes)>& out);

private:
    void drain(const std::function<void(Bytes)>& out);

    int m_w, m_h;
    int64_t m_pts = 0;
    bool m_ok = false;
    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_pkt = nullptr;
    SwsContext* m_sws = nullptr;
    std::vector<uint8_t> m_rgb;  // putRgb's picture, with room behind it
};

}  // namespace sim
