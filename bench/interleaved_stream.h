#pragma once
// A recorder's live byte stream built offline: libx264 frames of the
// simulator's pattern, cut into RTP packets (single NAL units, FU-A above
// maxPayload bytes) and framed as '$' 0 <length> interleaved units.
#include "tools/recorder-sim/RecorderSim.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchstream {

using Bytes = std::vector<uint8_t>;

// NAL units of an Annex-B access unit (start codes removed).
inline std::vector<Bytes> nalUnits(const Bytes& au) {
    std::vector<Bytes> out;
    size_t i = 0, start = 0;
    bool in = false;
    auto isStart = [&](size_t k) { return k + 3 <= au.size() && au[k] == 0 && au[k + 1] == 0 && au[k + 2] == 1; };
    while (i < au.size()) {
        if (isStart(i)) {
            if (in) {
                size_t end = i;
                if (end > start && au[end - 1] == 0) --end;  // 4-byte start code
                out.emplace_back(au.begin() + long(start), au.begin() + long(end));
            }
            i += 3;
            start = i;
            in = true;
            continue;
        }
        ++i;
    }
    if (in && start < au.size()) out.emplace_back(au.begin() + long(start), au.end());
    return out;
}

struct Packetizer {
    uint16_t seq = 1;
    uint32_t ssrc = 0x12345678;
    int maxPayload = 1400;

    // RTP packets of one access unit; the marker is on the last one.
    std::vector<Bytes> packets(const Bytes& au, uint32_t ts) {
        std::vector<Bytes> pk;
        auto header = [&](Bytes& p) {
            p.assign(12, 0);
            p[0] = 0x80;
            p[1] = 96;
            p[2] = uint8_t(seq >> 8), p[3] = uint8_t(seq);
            ++seq;
            p[4] = uint8_t(ts >> 24), p[5] = uint8_t(ts >> 16), p[6] = uint8_t(ts >> 8), p[7] = uint8_t(ts);
            p[8] = uint8_t(ssrc >> 24), p[9] = uint8_t(ssrc >> 16), p[10] = uint8_t(ssrc >> 8), p[11] = uint8_t(ssrc);
        };
        for (const Bytes& nal : nalUnits(au)) {
            if (nal.empty()) continue;
            if (nal.size() <= size_t(maxPayload)) {
                Bytes p;
                header(p);
                p.insert(p.end(), nal.begin(), nal.end());
                pk.push_back(std::move(p));
                continue;
            }
            const uint8_t ind = uint8_t((nal[0] & 0xE0) | 28);
            size_t off = 1;
            while (off < nal.size()) {
                size_t n = std::min(nal.size() - off, size_t(maxPayload - 2));
                Bytes p;
                header(p);
                uint8_t fu = nal[0] & 0x1F;
                if (off == 1) fu |= 0x80;
                if (off + n == nal.size()) fu |= 0x40;
                p.push_back(ind);
                p.push_back(fu);
                p.insert(p.end(), nal.begin() + long(off), nal.begin() + long(off + n));
                pk.push_back(std::move(p));
                off += n;
            }
        }
        if (!pk.empty()) pk.back()[1] |= 0x80;
        return pk;
    }
};

inline void appendInterleaved(Bytes& out, const Bytes& rtp, uint8_t channel = 0) {
    out.push_back('$');
    out.push_back(channel);
    out.push_back(uint8_t(rtp.size() >> 8));
    out.push_back(uint8_t(rtp.size()));
    out.insert(out.end(), rtp.begin(), rtp.end());
}

struct Stream {
    Bytes bytes;                 // the '$'-framed stream
    std::vector<std::vector<Bytes>> framePackets;  // RTP packets of each frame
    size_t frames = 0;
};

// frames access units of channel 0's pattern at w x h, 30 fps, a key frame every 30.
inline Stream build(int w, int h, int frames) {
    Stream s;
    Packetizer pz;
    const auto aus = sim::encodePattern(0, w, h, 30, frames, 30);
    for (size_t i = 0; i < aus.size(); ++i) {
        auto pk = pz.packets(aus[i], sim::RecorderSim::rtpTimestampOf(i, 30));
        for (const Bytes& p : pk) appendInterleaved(s.bytes, p);
        s.framePackets.push_back(std::move(pk));
    }
    s.frames = aus.size();
    return s;
}

}  // namespace benchstream
