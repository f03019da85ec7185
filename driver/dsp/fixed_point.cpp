#include "driver/dsp/fixed_point.h"

#if defined(__SSE2__)
#include "driver/dsp/sse2_words.h"
#endif

namespace {

// 2^x on each sixteenth of the octave: a quadratic in u (the low 11 bits of the fraction)
// through three Chebyshev nodes of the segment, y = (K0 + K1 u + (K2 u^2 >> 11) + 2^15) >> 16.
// The largest error against 2^x is 0.53 units of Q15.
constexpr ULONGLONG kPow2K0[16] = {
    2147483648, 2242561836, 2341848530, 2445531023, 2553803931, 2666870491, 2784942935, 2908242892,
    3037001805, 3171461362, 3311873953, 3458503140, 3611624155, 3771524417, 3938504069, 4112876541};
constexpr ULONGLONG kPow2K1[16] = {45418, 47429, 49529, 51721, 54011, 56403, 58900, 61508,
                                   64231, 67074, 70044, 73145, 76384, 79765, 83297, 86985};
constexpr ULONGLONG kPow2K2[16] = {1006, 1050, 1097, 1145, 1196, 1249, 1304, 1362,
                                   1422, 1485, 1551, 1619, 1691, 1766, 1844, 1926};

// log2(1 + t) for t in [0, 1): a quartic through five Chebyshev nodes, coefficients in Q24,
// evaluated by Horner's rule with t in Q15. The largest error is 0.55 units of 1/512.
constexpr LONGLONG kLog2Poly[5] = {1922, 24106760, -11255544, 5239012, -1316016};

// The integer square root, one bit at a time: for the constant table below only.
constexpr ULONG RootBelow(ULONG t) {
    ULONG root = 0;
    for (ULONG bit = 1u << 15; bit != 0; bit >>= 1)
        if ((root + bit) * (root + bit) <= t)
            root += bit;
    return root;
}

// Starting values of the square-root step: the root of the middle of each 1/128 of the
// normalised range [2^13, 2^15) in Q15 (times 2^15), indexed by the value's bits above 7.
struct SqrtStarts {
    ULONG value[192];
};
constexpr SqrtStarts MakeSqrtStarts() {
    SqrtStarts starts = {};
    for (ULONG i = 0; i < 192; ++i)
        starts.value[i] = RootBelow((((i + 64) << 7) + 64) << 15);
    return starts;
}
constexpr SqrtStarts kSqrtStart = MakeSqrtStarts();

} // namespace

ULONG Pow2Frac(ULONG f) {
    f &= 0x7FFF;
    const ULONG s = f >> 11;
    const ULONGLONG u = f & 0x7FF;
    const ULONGLONG y = kPow2K0[s] + kPow2K1[s] * u + ((kPow2K2[s] * u * u) >> 11);
    const ULONG result = static_cast<ULONG>((y + 0x8000) >> 16);
    return result > 0xFFFF ? 0xFFFF : result;
}

LONG DbToLinear(LONG g) {
    if (g < -9029)
        return 0;
    if (g > 9632)
        return 0x7FFFFFFF;
    const LONG c = (g * 55732 + 512) >> 10; // log2 of the gain in Q15 (|g x 55732| < 2^30)
    const LONGLONG mantissa = Pow2Frac(static_cast<ULONG>(c) & 0x7FFF);
    const LONG exponent = c >> 15; // -15..15
    if (exponent < 0)
        return static_cast<LONG>(mantissa >> -exponent);
    return Saturate32(mantissa << exponent);
}

LONG Log2Q9(LONG x) {
    if (x <= 0)
        return -32768;
    // The leading one's position, and x shifted so that it sits at bit 30.
    const LONG top = 31 - __builtin_clz(static_cast<ULONG>(x));
    const ULONG m = static_cast<ULONG>(x) << (30 - top);
    const LONGLONG t = (m >> 15) & 0x7FFF; // the mantissa's fraction in Q15
    LONGLONG acc = kLog2Poly[4];
    for (int j = 3; j >= 0; --j)
        acc = ((acc * t) >> 15) + kLog2Poly[j];
    return top * 512 + static_cast<LONG>((acc + 0x4000) >> 15);
}

LONG SqrtQ15(LONG v) {
    if (v <= 0)
        return 0;
    ULONG n = v > 32767 ? 32767 : static_cast<ULONG>(v);
    // Scaled by 4^shift into [2^13, 2^15), the root by 2^shift.
    const ULONG top = 31 - static_cast<ULONG>(__builtin_clz(n));
    const ULONG shift = top < 13 ? (14 - top) / 2 : 0;
    n <<= 2 * shift;
    const ULONG target = n << 15; // in [2^28, 2^30)
    // A Newton step in integers never lands below the integer root; from a start this close
    // it lands at most one above it (and the root is below 2^15, so y x y fits).
    ULONG y = kSqrtStart.value[(n >> 7) - 64];
    y = (y + target / y) >> 1;
    while (y * y > target)
        --y;
    return static_cast<LONG>((y + ((1u << shift) >> 1)) >> shift);
}

void Saturate24Run(LONG* out, const LONG* in, ULONG count) {
    ULONG i = 0;
#if defined(__SSE2__)
    // A word fits 24 bits when shifting it up by 8 and back gives it again; one that does not
    // takes the limit of its sign, 0x7FFFFF or -0x800000 shifted up.
    const __m128i maximum = _mm_set1_epi32(0x7FFFFF);
    for (; i + 4 <= count; i += 4) {
        const __m128i v = sse2_words::Load(in + i);
        const __m128i shifted = _mm_slli_epi32(v, 8);
        const __m128i fits = _mm_cmpeq_epi32(_mm_srai_epi32(shifted, 8), v);
        const __m128i limit = _mm_slli_epi32(_mm_xor_si128(_mm_srai_epi32(v, 31), maximum), 8);
        sse2_words::Store(
            out + i, _mm_or_si128(_mm_and_si128(fits, shifted), _mm_andnot_si128(fits, limit)));
    }
#endif
    for (; i < count; ++i)
        out[i] = Saturate24(in[i]);
}
