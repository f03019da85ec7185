// MulDiv: a product divided, through a 64-bit intermediate, rounded half away from zero.
#pragma once

#include <cstdint>

#include "platform/win32/minwindef.h"

// (nNumber x nNumerator) / nDenominator rounded to the nearest integer (halves away from zero);
// -1 when the denominator is 0 or the result does not fit 32 bits.
inline int MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0)
        return -1;
    const std::int64_t product = static_cast<std::int64_t>(nNumber) * nNumerator;
    const bool negative = (product < 0) != (nDenominator < 0);
    const std::int64_t a = product < 0 ? -product : product;
    const std::int64_t d = nDenominator < 0 ? -static_cast<std::int64_t>(nDenominator)
                                            : static_cast<std::int64_t>(nDenominator);
    const std::int64_t q = (a + d / 2) / d;
    const std::int64_t result = negative ? -q : q;
    if (result > INT32_MAX || result < INT32_MIN)
        return -1;
    return static_cast<int>(result);
}
