#include "protocol/utf8.h"

#include <cstdint>

namespace utf8 {

int sequenceAt(std::string_view s, size_t i) {
    const uint8_t b = uint8_t(s[i]);
    if (b < 0x80) return 1;
    int len;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;  // overlong below
        if (b == 0xED) hi = 0x9F;  // surrogates above
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;  // overlong below
        if (b == 0xF4) hi = 0x8F;  // past U+10FFFF above
    } else {
        return -1;  // continuation byte first, overlong lead, or past U+10FFFF
    }
    for (int k = 1; k < len; ++k) {
        if (i + size_t(k) >= s.size()) return -k;
        const uint8_t c = uint8_t(s[i + size_t(k)]);
        if (c < lo || c > hi) return -k;
        lo = 0x80, hi = 0xBF;
    }
    return len;
}

}  // namespace utf8
