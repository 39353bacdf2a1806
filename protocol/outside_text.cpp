#include "protocol/outside_text.h"

#include "protocol/utf8.h"

#include <cstdint>
#include <cstring>

namespace outsidetext {

namespace {

// A letter's length: a well-formed sequence that is not a C1 control
// (U+0080-U+009F: C2 80 to C2 9F); 0 for any other byte at s[i].
size_t letterAt(std::string_view s, size_t i) {
    const int n = utf8::sequenceAt(s, i);
    if (n < 2 || (uint8_t(s[i]) == 0xC2 && uint8_t(s[i + 1]) <= 0x9F)) return 0;
    return size_t(n);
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
        } else if (const size_t len = letterAt(bytes, i)) {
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
