#pragma once
// Reading structured values off a fuzzer's input: every read is bounded, and
// reads past the end give zeros, so any input is a valid input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t left() const { return m_size - m_pos; }
    uint8_t u8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t u16() { return uint16_t((u8() << 8) | u8()); }
    uint32_t u32() { return (uint32_t(u16()) << 16) | u16(); }
    // The next n bytes (fewer at the end), as their own exactly sized copy so
    // that the sanitizer sees a read past them.
    std::vector<uint8_t> bytes(size_t n) {
        if (n > left()) n = left();
        std::vector<uint8_t> v(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return v;
    }
    std::vector<uint8_t> rest() { return bytes(left()); }
    // A text of at most max bytes (a length byte, then the characters).
    std::string text(size_t max) {
        size_t n = u8();
        if (n > max) n = max;
        std::vector<uint8_t> b = bytes(n);
        return std::string(b.begin(), b.end());
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A broken invariant: a crash the fuzzer reports with the input.
[[noreturn]] inline void broken() { std::abort(); }
inline void check(bool ok) {
    if (!ok) broken();
}

}  // namespace fuzz
