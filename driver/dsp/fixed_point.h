// Fixed-point primitives of the audio path: gain conversion from 0.01 dB, base-2 exponent
// and logarithm, square root and 24-bit saturation. Integer arithmetic only.
#pragma once

#include "platform/kernel/wdm.h"

// 2^(f / 32768) in Q15 (32768..65535) for a Q15 fraction f of 0..32767 (values outside are
// taken modulo 32768); within half a unit.
ULONG Pow2Frac(ULONG f);

// The linear gain of g (0.01 dB) in Q15, 10^(g / 2000) x 32768: 0 below -9029, 0x7FFFFFFF
// above 9632. DbToLinear(0) is 32768.
LONG DbToLinear(LONG g);

// log2(x) in units of 1/512 (the bit position of the highest set bit times 512 plus the
// fraction of the mantissa); -32768 for x <= 0. Within one unit.
LONG Log2Q9(LONG x);

// sqrt(v / 32768) in Q15 for v in 0..32767 (larger values are taken as 32767); 0 for v <= 0.
// Within one unit.
LONG SqrtQ15(LONG v);

// v clamped to the 24-bit range -0x800000..0x7FFFFF, then shifted left by 8 (the internal
// sample format).
constexpr LONG Saturate24(LONGLONG v) {
    if (v > 0x7FFFFF)
        v = 0x7FFFFF;
    else if (v < -0x800000)
        v = -0x800000;
    return static_cast<LONG>(static_cast<ULONG>(v) << 8);
}

// out[i] = Saturate24(in[i]) for `count` words (`in` may be `out`).
void Saturate24Run(LONG* out, const LONG* in, ULONG count);

// v clamped to the signed 32-bit range.
constexpr LONG Saturate32(LONGLONG v) {
    if (v > 0x7FFFFFFF)
        return 0x7FFFFFFF;
    if (v < -0x7FFFFFFF - 1)
        return -0x7FFFFFFF - 1;
    return static_cast<LONG>(v);
}

// The Q15 product (v x gain) >> 15, truncated toward minus infinity, in 64 bits.
constexpr LONGLONG Q15(LONGLONG v, LONG gain) {
    return (v * gain) >> 15;
}
