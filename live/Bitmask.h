#pragma once
// Up to 32 flags in one 32-bit word, flag i = bit i (value 2^i). The word
// travels to and from the recorder as it is (channel mask, day mask).
// No lock: one owner changes a mask at a time.
#include <atomic>
#include <cstdint>

class Bitmask {
public:
    Bitmask() = default;

    // Bit numbers outside 0-31 (negative ones included) are ignored / give false.
    void setBit(bool value, int bit);
    bool getBit(int bit) const;
    bool isMatch(bool value, int bit) const;
    // from or to outside 0-31: false; from >= to: true; else every bit of
    // [from, to) matches value.
    bool isAllMatch(bool value, int from, int to) const;

    int32_t mask() const { return m_mask.load(std::memory_order_relaxed); }
    void setMask(int32_t m) { m_mask.store(m, std::memory_order_relaxed); }

private:
    static bool inRange(int bit) { return unsigned(bit) < 32u; }
    // Read whole by other threads beside its one writer.
    std::atomic<int32_t> m_mask{0};
};
