#pragma once
// The numbers of H.264 over RTP that the receive path tells apart: NAL unit
// types, the FU-A header bits, the RTP marker bit.
#include <cstdint>

namespace h264 {

// NAL header byte: forbidden bit, NRI (2 bits), type (5 bits).
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNalNriMask = 0x60;

enum NalType : int {
    NAL_SLICE = 1,
    NAL_IDR_SLICE = 5,
    NAL_SEI = 6,
    NAL_SPS = 7,
    NAL_PPS = 8,
    NAL_STAP_A = 24,
    NAL_FU_A = 28,
};

// FU header byte of FU-A: start, end, then the fragmented unit's own type.
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;

// RTP header byte 1: the marker bit (last packet of a frame).
constexpr uint8_t kRtpMarker = 0x80;
// A NAL header after the 12-byte RTP header; an FU header after that.
constexpr int kRtpHeaderSize = 12;

}  // namespace h264
