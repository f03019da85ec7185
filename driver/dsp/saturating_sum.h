// The internal sample is a signed 32-bit word with the audio in its top 24 bits. Two
// samples are summed in 24-bit precision and clamped: a positive overflow gives 0x7FFFFF00,
// a negative one 0x80000000. Integer only, for the audio path.
#pragma once

#include "platform/kernel/wdm.h"

constexpr LONG SaturatingSum24(LONG a, LONG b) {
    LONG sum = (a >> 8) + (b >> 8); // each term within 24 bits: no 32-bit overflow
    if (sum > 0x7FFFFF)
        sum = 0x7FFFFF;
    else if (sum < -0x800000)
        sum = -0x800000;
    return static_cast<LONG>(static_cast<ULONG>(sum) << 8);
}
