/*
 * Finds the first SPS NAL unit in an Annex-B access unit and computes the picture's width and
 * height from its macroblock counts and cropping. spsPictureSize scans for 3-byte start codes and
 * hands the SPS to readSps. readSps reads the SPS fields in order through Bits, which strips
 * emulation-prevention bytes and reads fixed-width and Exp-Golomb values. Fields not needed for
 * the size are still read, because the later fields sit after them.
 */
#include "protocol/h264_sps.h"

#include <vector>

namespace h264 {

namespace {

constexpr int kNalSps = 7;

// Bits of an RBSP (emulation-prevention bytes removed), MSB first; reading
// past the end sets failed and gives zeros.
class Bits {
public:
    Bits(const uint8_t* nal, size_t len) {
        m_rbsp.reserve(len);
        int zeros = 0;
        for (size_t i = 0; i < len; ++i) {
            // A 03 byte after two zeros is removed and the zero count restarts. For example, 00 00
            // 03 01 becomes 00 00 01.
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            m_rbsp.push_back(nal[i]);
        }
    }
    uint32_t u(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            // Once past the end, each later read fails too, so callers can check failed once after
            // a group of reads.
            if (m_pos >= m_rbsp.size() * 8) {
                failed = true;
                return 0;
            }
            v = (v << 1) | ((m_rbsp[m_pos / 8] >> (7 - m_pos % 8)) & 1u);
            ++m_pos;
        }
        return v;
    }
    // Leading zeros are counted, then the value is 2^zeros - 1 plus that many more bits. For
    // example, bits 00111 give 3 + 3 = 6.
    uint32_t ue() {
        int zeros = 0;
        while (u(1) == 0) {
            // More than 31 zeros fail, so the shift stays within 32 bits.
            if (failed || ++zeros > 31) {
                failed = true;
                return 0;
            }
        }
        return zeros == 0 ? 0 : (uint32_t(1) << zeros) - 1 + u(zeros);
    }
    int32_t se() {
        const uint32_t k = ue();
        // Odd codes map to positive values and even codes to negative ones: 1 → 1, 2 → -1, 3 → 2.
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
    bool failed = false;

private:
    std::vector<uint8_t> m_rbsp;
    size_t m_pos = 0;
};

// The list is only walked to advance the reader. Once next reaches 0, no more deltas are read.
void skipScalingList(Bits& b, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && !b.failed; ++j) {
        if (next != 0) next = (last + b.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

bool readSps(const uint8_t* nal, size_t len, picturesizes::PictureSize& out) {
    // The NAL header byte is skipped, and the caller guarantees at least one byte.
    Bits b(nal + 1, len - 1);  // after the NAL header
    const uint32_t profile = b.u(8);
    b.u(16);  // constraint flags, level
    b.ue();   // id
    uint32_t chroma = 1;
    switch (profile) {
    // Only these profiles carry chroma_format_idc and the fields after it. For any other profile,
    // chroma stays 1 (4:2:0).
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        chroma = b.ue();
        if (chroma == 3) b.u(1);
        b.ue();
        b.ue();
        b.u(1);
        if (b.u(1)) {
            // The first 6 lists are 4x4 (16 values) and the rest are 8x8 (64 values).
            for (int i = 0; i < (chroma == 3 ? 12 : 8) && !b.failed; ++i)
                if (b.u(1)) skipScalingList(b, i < 6 ? 16 : 64);
        }
        break;
    default: break;
    }
    b.ue();  // log2_max_frame_num_minus4
    const uint32_t poc = b.ue();
    if (poc == 0) {
        b.ue();
    } else if (poc == 1) {
        b.u(1);
        b.se();
        b.se();
        const uint32_t cycle = b.ue();
        if (cycle > 255) return false;
        for (uint32_t i = 0; i < cycle && !b.failed; ++i) b.se();
    }
    b.ue();  // max_num_ref_frames
    b.u(1);
    const uint32_t wMbs = b.ue() + 1;
    const uint32_t hMapUnits = b.ue() + 1;
    const uint32_t frameMbsOnly = b.u(1);
    // mb_adaptive_frame_field_flag is present only for field-capable streams.
    if (!frameMbsOnly) b.u(1);
    b.u(1);  // direct_8x8_inference
    uint32_t cropL = 0, cropR = 0, cropT = 0, cropB = 0;
    if (b.u(1)) {
        cropL = b.ue();
        cropR = b.ue();
        cropT = b.ue();
        cropB = b.ue();
    }
    if (b.failed || wMbs > 4096 || hMapUnits > 4096) return false;
    // Crop offsets are in chroma sample units. For example, 1080p in 4:2:0 has 68 map units and
    // bottom crop 4, so h = 68·16 − 4·2 = 1080.
    const uint32_t cropX = chroma == 1 || chroma == 2 ? 2 : 1;
    // Without frame_mbs_only, each map unit covers two macroblock rows, so both the height and the
    // vertical crop unit double.
    const uint32_t cropY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const int64_t w = int64_t(wMbs) * 16 - int64_t(cropL + cropR) * cropX;
    const int64_t h = int64_t(hMapUnits) * 16 * (2 - frameMbsOnly) - int64_t(cropT + cropB) * cropY;
    if (w <= 0 || h <= 0) return false;
    out.width = int(w);
    out.height = int(h);
    return true;
}

}  // namespace

bool spsPictureSize(const uint8_t* au, size_t len, picturesizes::PictureSize& out) {
    size_t i = 0;
    while (i + 3 <= len) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            const size_t start = i + 3;
            size_t end = start;
            while (end + 2 < len && !(au[end] == 0 && au[end + 1] == 0 && (au[end + 2] == 1 || au[end + 2] == 0))) ++end;
            if (end + 2 >= len) end = len;
            // The first SPS decides the result, even when reading it fails.
            if (start < end && (au[start] & 0x1F) == kNalSps) return readSps(au + start, end - start, out);
            i = end;
        } else {
            ++i;
        }
    }
    return false;
}

}  // namespace h264
