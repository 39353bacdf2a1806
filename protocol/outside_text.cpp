#include "protocol/outside_text.h"

#include <cstdint>
#include <cstring>

namespace outsidetext {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
size_t wellFormedAt(std::string_view s, size_t i) {
    const uint8_t lead = uint8_t(s[i]);
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;  // overlong below
        if (lead == 0xED) hi = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;  // overlong below
        if (lead == 0xF4) hi = 0x8F;  // past U+10FFFF above
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const uint8_t b = uint8_t(s[i + k]);
        if (b < lo || b > hi) return 0;
        lo = 0x80, hi = 0xBF;
    }
    // U+0080-U+009F: C2 80 to C2 9F.
    if (lead == 0xC2 && uint8_t(s[i + 1]) <= 0x9F) return 0;
    return len;
}

void putEscape(std::string& out, uint8_t b) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

}  // namespace

std::string escaped(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = uint8_t(bytes[i]);
        if (b >= 0x20 && b < 0x7F) {
            out += char(b);
            ++i;
        } else if (const size_t len = b >= 0x80 ? wellFormedAt(bytes, i) : 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            // A bad sequence goes byte by byte: its next byte may start a good one.
            putEscape(out, b);
            ++i;
        }
    }
    return out;
}

std::string escaped(const char* text) { return text ? escaped(std::string_view(text, std::strlen(text))) : std::string(); }

}  // namespace outsidetext
