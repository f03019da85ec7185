// Sample buffers, the 24-bit saturating sum and the channel base's sample paths.
#include <gtest/gtest.h>

#include "driver/dsp/saturating_sum.h"

namespace {

struct SumCase {
    LONG a;
    LONG b;
    LONG sum;
};

TEST(SaturatingSum24, ClampsAtBothEnds) {
    const SumCase cases[] = {
        {0x7FFFFF00, 0x00000100, 0x7FFFFF00},
        {0x40000000, 0x40000000, 0x7FFFFF00},
        {LONG(0x80000000), LONG(0xFFFFFF00), LONG(0x80000000)},
        {0x00000100, LONG(0xFFFFFF00), 0},
        {0x12345600, 0x00000100, 0x12345700},
        {0x000000FF, 0x000000FF, 0}, // below the 24 bits: dropped
    };
    for (const SumCase& c : cases)
        EXPECT_EQ(SaturatingSum24(c.a, c.b), c.sum) << std::hex << c.a << " + " << c.b;
}

} // namespace
