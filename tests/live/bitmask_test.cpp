// The flag word: bit numbering is part of the protocol (channel and day masks).
#include "live/Bitmask.h"

#include <gtest/gtest.h>

namespace {

TEST(Bitmask, SetAndClearBits) {
    Bitmask m;
    EXPECT_EQ(m.mask(), 0);
    for (int i = 0; i < 16; ++i) m.setBit(true, i);
    EXPECT_EQ(m.mask(), 0xFFFF);
    m.setBit(false, 0);
    m.setBit(false, 15);
    EXPECT_EQ(m.mask(), 0x7FFE);
    m.setBit(true, 31);
    EXPECT_EQ(m.mask(), int32_t(0x80007FFE));
    EXPECT_TRUE(m.getBit(31));
    Bitmask top;
    top.setBit(true, 31);
    EXPECT_EQ(top.mask(), -2147483647 - 1);
}

TEST(Bitmask, OutOfRangeBitsAreIgnored) {
    Bitmask m;
    m.setMask(-1);
    for (int bit : {32, -1, 40, -32, 1 << 30}) {
        SCOPED_TRACE(bit);
        m.setBit(false, bit);
        EXPECT_EQ(m.mask(), -1);
        EXPECT_FALSE(m.getBit(bit));
        EXPECT_FALSE(m.isMatch(true, bit));
        EXPECT_FALSE(m.isMatch(false, bit));
    }
    m.setMask(0);
    m.setBit(true, 32);
    m.setBit(true, -1);
    EXPECT_EQ(m.mask(), 0);
}

TEST(Bitmask, MatchAndRangeMatch) {
    Bitmask m;
    EXPECT_TRUE(m.isMatch(false, 7));
    EXPECT_FALSE(m.isMatch(true, 7));
    m.setMask(0xFFFF);
    EXPECT_TRUE(m.isAllMatch(true, 0, 16));
    EXPECT_FALSE(m.isAllMatch(true, 0, 17));
    EXPECT_TRUE(m.isAllMatch(false, 16, 31));
    EXPECT_TRUE(m.isAllMatch(true, 3, 3));   // empty range
    EXPECT_TRUE(m.isAllMatch(false, 9, 2));  // from >= to
    EXPECT_FALSE(m.isAllMatch(true, 0, 32));
    EXPECT_FALSE(m.isAllMatch(true, -1, 4));
    // Bit 31 can never be part of a range: to is at most 31 and excluded.
    m.setMask(0x7FFFFFFF);
    EXPECT_TRUE(m.isAllMatch(true, 0, 31));
}

}  // namespace
