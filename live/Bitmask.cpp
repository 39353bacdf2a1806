/*
 * Sets and reads single bits of the stored 32-bit word, dropping bit numbers outside 0-31; setBit
 * rewrites the whole word through mask() and setMask().
 */
#include "live/Bitmask.h"

void Bitmask::setBit(bool value, int bit) {
    if (!inRange(bit)) return;
    // The shift is done unsigned, so bit 31 gives 0x80000000 without a signed overflow.
    const uint32_t b = uint32_t(1) << bit;
    uint32_t w = uint32_t(mask());
    w = value ? (w | b) : (w & ~b);
    setMask(int32_t(w));
}

bool Bitmask::getBit(int bit) const { return inRange(bit) && (uint32_t(mask()) >> bit & 1u); }

bool Bitmask::isMatch(bool value, int bit) const { return inRange(bit) && getBit(bit) == value; }

bool Bitmask::isAllMatch(bool value, int from, int to) const {
    if (!inRange(from) || !inRange(to)) return false;
    for (int i = from; i < to; ++i)
        if (!isMatch(value, i)) return false;
    return true;
}
