#include <immintrin.h>

#include "driver/dsp/saturating_sum.h"
#include "driver/stream/pair_runs.h"

namespace pair_runs::avx2 {
namespace {

QX_AVX2 __m256i LoadBytes(const UCHAR* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The 24-bit saturating sum of each lane, as SaturatingSum24: the sum of the top 24 bits
// clamped to the 24-bit range.
QX_AVX2 __m256i SaturatingSum24Lanes(__m256i a, __m256i b) {
    const __m256i sum = _mm256_add_epi32(_mm256_srai_epi32(a, 8), _mm256_srai_epi32(b, 8));
    const __m256i clamped = _mm256_max_epi32(_mm256_min_epi32(sum, _mm256_set1_epi32(0x7FFFFF)),
                                             _mm256_set1_epi32(-0x800000));
    return _mm256_slli_epi32(clamped, 8);
}

} // namespace

QX_AVX2 void AddFrames32(const UCHAR* at, LONG* first, LONG* second, ULONG count) {
    // {f0 s0 f1 s1 f2 s2 f3 s3} to {f0 f1 f2 f3 s0 s1 s2 s3}, and the same for frames 4-7.
    const __m256i apart = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    ULONG i = 0;
    for (; i + 8 <= count; i += 8, at += 64) {
        const __m256i low = _mm256_permutevar8x32_epi32(LoadBytes(at), apart);
        const __m256i high = _mm256_permutevar8x32_epi32(LoadBytes(at + 32), apart);
        auto* f = reinterpret_cast<__m256i*>(first + i);
        auto* s = reinterpret_cast<__m256i*>(second + i);
        _mm256_storeu_si256(f, SaturatingSum24Lanes(_mm256_loadu_si256(f),
                                                    _mm256_permute2x128_si256(low, high, 0x20)));
        _mm256_storeu_si256(s, SaturatingSum24Lanes(_mm256_loadu_si256(s),
                                                    _mm256_permute2x128_si256(low, high, 0x31)));
    }
    // The rest (fewer than eight frames) in the baseline form.
    pair_runs::AddFrames32(at, first + i, second + i, count - i);
}

} // namespace pair_runs::avx2
