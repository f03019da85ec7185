// The upmixer's reverb network with AVX2 integer instructions, eight samples a register
// (ReverbBlocksAvx2), for runs whose caller's KernelForms allows it. Within a block the samples do
// not depend on each other (every line is longer than a block), and while the lines' outputs and
// the input lie within 28 bits every sum fits 32 bits and no result reaches the saturation: a Q15
// product is then the low word of a signed 64-bit product shifted by 15, exactly the scalar
// network's.
#include <immintrin.h>

#include "driver/dsp/reverb_network.h"

namespace {

QX_AVX2 __m256i Load(const LONG* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QX_AVX2 void Store(LONG* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// (v x g) >> 15 of each word, for results within 32 bits.
QX_AVX2 __m256i Q15Lanes(__m256i v, int gain) {
    const __m256i g = _mm256_set1_epi32(gain);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(v, g), 15);
    const __m256i odd =
        _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), g), 15), 32);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// The bits of |v| from bit 28 up (zero when every word lies within 28 bits).
QX_AVX2 __m256i Wide(__m256i v) {
    return _mm256_srli_epi32(_mm256_xor_si256(v, _mm256_srai_epi32(v, 31)), 28);
}

} // namespace

QX_AVX2 ULONG ReverbBlocksAvx2(const ReverbLines& lines, const LONG* x, LONG* y, ULONG count) {
    ULONG j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m256i t1 = Load(lines.line3080 + j);
        const __m256i t2 = Load(lines.line3960 + j);
        const __m256i t3 = Load(lines.line4840 + j);
        const __m256i t4 = Load(lines.line2640 + j);
        const __m256i in = Load(x + j);
        const __m256i wide =
            _mm256_or_si256(_mm256_or_si256(Wide(t1), Wide(t2)),
                            _mm256_or_si256(_mm256_or_si256(Wide(t3), Wide(t4)), Wide(in)));
        if (!_mm256_testz_si256(wide, wide))
            break; // the caller runs these samples the scalar way
        const __m256i all = _mm256_add_epi32(_mm256_add_epi32(t1, t2), _mm256_add_epi32(t3, t4));
        const __m256i t4less3 = _mm256_sub_epi32(t4, t3);
        const __m256i toLine3080 = _mm256_sub_epi32(_mm256_add_epi32(t2, t4less3), t1);
        const __m256i toLine3960 = _mm256_sub_epi32(_mm256_add_epi32(t1, t4less3), t2);
        const __m256i toLine4840 =
            _mm256_sub_epi32(_mm256_add_epi32(t3, t4), _mm256_add_epi32(t2, t1));
        Store(lines.line2640 + j,
              _mm256_add_epi32(Q15Lanes(_mm256_srai_epi32(all, 1), 21649), Q15Lanes(in, 32767)));
        Store(lines.line3080 + j,
              _mm256_add_epi32(Q15Lanes(in, 22937),
                               Q15Lanes(_mm256_srai_epi32(toLine3080, 1), 20204)));
        Store(lines.line3960 + j,
              _mm256_add_epi32(_mm256_srai_epi32(in, 1),
                               Q15Lanes(_mm256_srai_epi32(toLine3960, 1), 17596)));
        Store(lines.line4840 + j,
              _mm256_add_epi32(Q15Lanes(in, 9830),
                               Q15Lanes(_mm256_srai_epi32(toLine4840, 1), 15325)));
        Store(y + j, Q15Lanes(all, 24222));
    }
    return j;
}
