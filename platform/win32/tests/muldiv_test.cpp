// MulDiv's rounding, signs and its answer for a zero divisor or a result beyond 32 bits.
#include <gtest/gtest.h>

#include <climits>

#include "platform/win32/muldiv.h"

namespace {

TEST(MulDivTest, RoundsHalvesAwayFromZeroThroughSixtyFourBits) {
    struct Case {
        int number, numerator, denominator, expected;
    } const cases[] = {
        {9, 250, 10, 225},
        {1, 1, 2, 1},
        {-1, 1, 2, -1},
        {1, -1, 2, -1},
        {1, 1, -2, -1},
        {-1, -1, -2, -1},
        {2, 1, 3, 1},
        {1, 1, 3, 0},
        {INT_MAX, 2, 2, INT_MAX},
        {65536, 65536, 65536, 65536},
        {7, 0, 3, 0},
        {5, 3, 0, -1},
        {INT_MAX, 2, 1, -1},
        {INT_MIN, 1, 1, INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " x " << c.numerator << " / " << c.denominator;
}

} // namespace
