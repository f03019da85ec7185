/*
 * Interleaves two sample arrays into 8-byte frames and, the other way, splits such frames and adds
 * them to two arrays with 24-bit saturation. Both directions take four frames (32 bytes) per SSE2
 * step and finish the last zero to three singly. Loads and stores are the unaligned kind, so the
 * buffers need no 16-byte alignment.
 */
#include "driver/stream/pair_runs.h"

#include <emmintrin.h>

#include <cstring>

#include "driver/dsp/saturating_sum.h"

namespace pair_runs {
namespace {

__m128i LoadBytes(const UCHAR* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

void StoreBytes(UCHAR* at, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
}

LONG LoadWord(const UCHAR* at) {
    LONG word;
    std::memcpy(&word, at, sizeof word); // one unaligned load once compiled
    return word;
}

// The 24-bit saturating sum of each lane, as SaturatingSum24.
__m128i SaturatingSum24Lanes(__m128i a, __m128i b) {
    // The shift down to 24-bit values leaves headroom, so the 32-bit add cannot wrap and the
    // limits can be tested afterwards: 0x7FFFFF00 + 0x00000100 becomes 0x7FFFFF + 1 = 0x800000,
    // above the top, and returns as 0x7FFFFF00. The low 8 bits of both inputs are dropped.
    const __m128i sum = _mm_add_epi32(_mm_srai_epi32(a, 8), _mm_srai_epi32(b, 8));
    const __m128i top = _mm_set1_epi32(0x7FFFFF);
    const __m128i bottom = _mm_set1_epi32(-0x800000);
    const __m128i above = _mm_cmpgt_epi32(sum, top);
    const __m128i below = _mm_cmplt_epi32(sum, bottom);
    const __m128i kept = _mm_andnot_si128(_mm_or_si128(above, below), sum);
    const __m128i limits = _mm_or_si128(_mm_and_si128(above, top), _mm_and_si128(below, bottom));
    return _mm_slli_epi32(_mm_or_si128(kept, limits), 8);
}

} // namespace

void StoreFrames32(UCHAR* at, const LONG* first, const LONG* second, ULONG count) {
    ULONG i = 0;
    // Six frames take one pass here and two in the loop below. Testing i + 4 keeps counts under 4
    // out, where count - 4 would wrap.
    for (; i + 4 <= count; i += 4, at += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + i));
        StoreBytes(at, _mm_unpacklo_epi32(a, b));
        StoreBytes(at + 16, _mm_unpackhi_epi32(a, b));
    }
    for (; i < count; ++i, at += 8) {
        std::memcpy(at, first + i, 4);
        std::memcpy(at + 4, second + i, 4);
    }
}

void AddFrames32(const UCHAR* at, LONG* first, LONG* second, ULONG count) {
    ULONG i = 0;
    for (; i + 4 <= count; i += 4, at += 32) {
        // {f0 s0 f1 s1} and {f2 s2 f3 s3} to {f0 f1 f2 f3} and {s0 s1 s2 s3}.
        const __m128i low = _mm_shuffle_epi32(LoadBytes(at), _MM_SHUFFLE(3, 1, 2, 0));
        // Swapping the middle lanes puts a register's first samples in its lower half and its
        // second samples in the upper, ready for the 64-bit unpacks.
        const __m128i high = _mm_shuffle_epi32(LoadBytes(at + 16), _MM_SHUFFLE(3, 1, 2, 0));
        __m128i* f = reinterpret_cast<__m128i*>(first + i);
        __m128i* s = reinterpret_cast<__m128i*>(second + i);
        _mm_storeu_si128(f,
                         SaturatingSum24Lanes(_mm_loadu_si128(f), _mm_unpacklo_epi64(low, high)));
        _mm_storeu_si128(s,
                         SaturatingSum24Lanes(_mm_loadu_si128(s), _mm_unpackhi_epi64(low, high)));
    }
    for (; i < count; ++i, at += 8) {
        first[i] = SaturatingSum24(first[i], LoadWord(at));
        second[i] = SaturatingSum24(second[i], LoadWord(at + 4));
    }
}

} // namespace pair_runs
