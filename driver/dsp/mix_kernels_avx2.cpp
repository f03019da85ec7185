// The AVX2 pieces of the mixer's and the meters' kernels: the SSE2 forms' arithmetic (see
// mix_kernels.cpp) on eight samples a register. Each function is marked as AVX2 code and runs
// only where the caller's KernelForms allows it.
#include <immintrin.h>

#include "driver/dsp/mix_kernels.h"

namespace avx2 {

namespace {

QX_AVX2 __m256i Load(const LONG* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QX_AVX2 __m256i Biased(__m256i v) {
    return _mm256_xor_si256(v, _mm256_set1_epi32(static_cast<int>(0x80000000u)));
}

// Eight samples from `at` on per block, kBlocks blocks, as the SSE2 form's SumScaledBlocks: each
// routed input's products (biased sample times 2g) summed by their top halves as they come, the
// gains' offsets taken off once.
template <ULONG kBlocks>
QX_AVX2 void SumScaled(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                       ULONG at, __m256i offset) {
    __m256i even[kBlocks];
    __m256i odd[kBlocks];
    for (ULONG b = 0; b < kBlocks; ++b)
        even[b] = odd[b] = _mm256_setzero_si256();
    for (ULONGLONG mask = routes; mask != 0; mask &= mask - 1) {
        const ULONG l = static_cast<ULONG>(__builtin_ctzll(mask));
        const __m256i multiplier =
            _mm256_set1_epi32(static_cast<LONG>(static_cast<ULONG>(gains[l]) << 1));
        const LONG* samples = in[l] + at;
        for (ULONG b = 0; b < kBlocks; ++b) {
            const __m256i biased = Biased(Load(samples + 8 * b));
            even[b] = _mm256_add_epi32(even[b], _mm256_mul_epu32(biased, multiplier));
            odd[b] = _mm256_add_epi32(odd[b],
                                      _mm256_mul_epu32(_mm256_srli_epi64(biased, 32), multiplier));
        }
    }
    for (ULONG b = 0; b < kBlocks; ++b) {
        // The top halves back in the lanes of their samples.
        const __m256i u = _mm256_blend_epi32(_mm256_srli_epi64(even[b], 32), odd[b], 0xAA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at + 8 * b),
                            _mm256_sub_epi32(_mm256_slli_epi32(u, 8), offset));
    }
}

} // namespace

QX_AVX2 ULONG SumScaledBlocks(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                              ULONG count, ULONG offset) {
    const __m256i offsets = _mm256_set1_epi32(static_cast<LONG>(offset));
    ULONG i = 0;
    for (; i + 16 <= count; i += 16)
        SumScaled<2>(out, in, gains, routes, i, offsets);
    for (; i + 8 <= count; i += 8)
        SumScaled<1>(out, in, gains, routes, i, offsets);
    return i;
}

QX_AVX2 ULONG SumOfSquares24Blocks(const LONG* samples, ULONG count, LONGLONG* sum) {
    // |s >> 8| is at most 2^23: its square, from the unsigned multiply, is below 2^46.
    __m256i sums = _mm256_setzero_si256();
    ULONG i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i magnitude = _mm256_abs_epi32(_mm256_srai_epi32(Load(samples + i), 8));
        const __m256i odd = _mm256_srli_epi64(magnitude, 32);
        sums = _mm256_add_epi64(sums, _mm256_mul_epu32(magnitude, magnitude));
        sums = _mm256_add_epi64(sums, _mm256_mul_epu32(odd, odd));
    }
    const __m128i pair =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    *sum = _mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1);
    return i;
}

namespace {

// The squares of the 24-bit values of the lanes of `v` where `lanes` is set, added to `sums`
// (64-bit lanes; each square below 2^46).
QX_AVX2 __m256i AddSquares(__m256i sums, __m256i v, __m256i lanes) {
    const __m256i magnitude = _mm256_and_si256(_mm256_abs_epi32(_mm256_srai_epi32(v, 8)), lanes);
    const __m256i odd = _mm256_srli_epi64(magnitude, 32);
    sums = _mm256_add_epi64(sums, _mm256_mul_epu32(magnitude, magnitude));
    return _mm256_add_epi64(sums, _mm256_mul_epu32(odd, odd));
}

QX_AVX2 LONGLONG SumOfLanes(__m256i v) {
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1);
}

} // namespace

QX_AVX2 void SumOfSquares24Split(const LONG* samples, ULONG count, ULONG split, LONGLONG* before,
                                 LONGLONG* after) {
    const __m256i all = _mm256_set1_epi32(-1);
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i first = _mm256_setzero_si256();
    __m256i rest = _mm256_setzero_si256();
    for (ULONG i = 0; i < count; i += 8) {
        // Lanes beyond the samples are neither read nor counted.
        const ULONG left = count - i;
        const __m256i present =
            left >= 8 ? all : _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(left)), index);
        const __m256i v =
            left >= 8 ? Load(samples + i) : _mm256_maskload_epi32(samples + i, present);
        if (i + 8 <= split) {
            first = AddSquares(first, v, all);
        } else if (i >= split) {
            rest = AddSquares(rest, v, present);
        } else {
            // The block the split falls in: its lanes before the split count first.
            const __m256i early =
                _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(split - i)), index);
            first = AddSquares(first, v, early);
            rest = AddSquares(rest, v, _mm256_andnot_si256(early, present));
        }
    }
    *before = SumOfLanes(first);
    *after = SumOfLanes(rest);
}

QX_AVX2 ULONG PeakBlocks(const LONG* samples, ULONG count, ULONG* high) {
    __m256i top = _mm256_setzero_si256();
    ULONG i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = Load(samples + i);
        top = _mm256_max_epu32(
            top, _mm256_srli_epi32(_mm256_xor_si256(v, _mm256_srai_epi32(v, 31)), 16));
    }
    __m128i m = _mm_max_epu32(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
    m = _mm_max_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    *high = static_cast<ULONG>(_mm_cvtsi128_si32(m));
    return i;
}

} // namespace avx2
