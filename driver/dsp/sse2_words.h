// What the DSP's SSE2 kernels share: four 32-bit words loaded and stored at any alignment, and
// the sign bit flipped, which turns a signed word v into the unsigned word v + 2^31 (for the
// unsigned multiply, and for ordering unsigned words with the signed comparisons). Include
// only where the compiler targets SSE2.
#pragma once

#include <emmintrin.h>

#include "platform/kernel/wdm.h"

namespace sse2_words {

inline constexpr ULONG kSignBit = 0x80000000u;

inline __m128i Load(const LONG* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(LONG* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i Biased(__m128i v) {
    return _mm_xor_si128(v, _mm_set1_epi32(static_cast<int>(kSignBit)));
}

} // namespace sse2_words
