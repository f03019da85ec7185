#include "driver/dsp/mix_kernels.h"

#include "driver/dsp/fixed_point.h"

#if defined(__SSE2__)
#include "driver/dsp/sse2_words.h"
#endif

namespace {

// The plain sum of SumScaledWithin, for the samples from `first` on.
void SumScaledFrom(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                   ULONG first, ULONG count) {
    for (ULONG i = first; i < count; ++i) {
        ULONG sum = 0;
        for (ULONGLONG mask = routes; mask != 0; mask &= mask - 1) {
            const ULONG l = static_cast<ULONG>(__builtin_ctzll(mask));
            sum += static_cast<ULONG>(ScaleSample(in[l][i], gains[l]));
        }
        out[i] = static_cast<LONG>(sum);
    }
}

} // namespace

namespace reference {

void ScaleSamples(LONG* out, const LONG* in, LONG gain, ULONG count) {
    for (ULONG i = 0; i < count; ++i)
        out[i] = ScaleSample(in[i], gain);
}

void AddScaledSamples(LONG* out, const LONG* in, LONG gain, ULONG count) {
    for (ULONG i = 0; i < count; ++i)
        out[i] = Saturate32(static_cast<LONGLONG>(out[i]) + ScaleSample(in[i], gain));
}

void AddScaledSamplesWithin(LONG* out, const LONG* in, LONG gain, ULONG count) {
    for (ULONG i = 0; i < count; ++i)
        out[i] = static_cast<LONG>(static_cast<ULONG>(out[i]) +
                                   static_cast<ULONG>(ScaleSample(in[i], gain)));
}

void SumScaledWithin(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                     ULONG count) {
    SumScaledFrom(out, in, gains, routes, 0, count);
}

ULONG PeakBound(const LONG* samples, ULONG count) {
    ULONG high = 0;
    for (ULONG i = 0; i < count; ++i) {
        const ULONG m = static_cast<ULONG>(samples[i] ^ (samples[i] >> 31)) >> 16;
        if (m > high)
            high = m;
    }
    return (high + 1) << 16;
}

LONGLONG SumOfSquares24(const LONG* samples, ULONG count) {
    LONGLONG sum = 0;
    for (ULONG i = 0; i < count; ++i) {
        const LONGLONG s = samples[i] >> 8;
        sum += s * s;
    }
    return sum;
}

} // namespace reference

#if defined(__SSE2__)

namespace {

using sse2_words::Biased;
using sse2_words::Load;
using sse2_words::Store;

// Four samples at a time. The signed product sample x gain comes from the unsigned multiply
// (pmuludq, two lanes of each register) with the sample biased by 2^31:
// (s + 2^31) x g = s x g + 2^31 x g, so for a gain g >= 0
//     (s x g) >> 31 = (((s + 2^31) x g) >> 31) - g
// exactly, with the biased product below 2^63 and its top part u = product >> 31 below 2^32.
// The 24-bit clamp becomes two unsigned comparisons of u with g + 0x7FFFFF and g - 0x800000.
struct Gain {
    explicit Gain(LONG gain) {
        const ULONG g = static_cast<ULONG>(gain);
        multiplier = _mm_set1_epi32(static_cast<LONG>(g << 1));
        offset = _mm_set1_epi32(static_cast<LONG>(g << 8));
        // Signed comparisons of words biased by 2^31 order them as unsigned words.
        above = _mm_set1_epi32(static_cast<LONG>((g + 0x7FFFFF) ^ sse2_words::kSignBit));
        below = _mm_set1_epi32(
            static_cast<LONG>((g > 0x800000 ? g - 0x800000 : 0) ^ sse2_words::kSignBit));
    }
    __m128i multiplier; // 2g: the top half of each product is then u
    __m128i offset;     // g << 8
    __m128i above;      // u above g + 0x7FFFFF: positive overflow
    __m128i below;      // u below g - 0x800000: negative overflow
};

// A gain of 0 to 1.0 (2^23) never leaves 24 bits: |s x g| <= 2^31 x 2^23.
constexpr LONG kUnclampedGain = 1 << 23;

template <bool kClamp>
__m128i ScaleLanes(__m128i samples, const Gain& g) {
    const __m128i biased = Biased(samples);
    const __m128i even = _mm_mul_epu32(biased, g.multiplier);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(biased, 32), g.multiplier);
    // u = product >> 31, the top half of the doubled product (below 2^64), back in the lane of
    // its sample.
    const __m128i high = _mm_set_epi32(-1, 0, -1, 0);
    const __m128i u = _mm_or_si128(_mm_srli_epi64(even, 32), _mm_and_si128(odd, high));
    const __m128i scaled = _mm_sub_epi32(_mm_slli_epi32(u, 8), g.offset);
    if constexpr (!kClamp) {
        return scaled;
    } else {
        const __m128i ordered = Biased(u);
        const __m128i positive = _mm_cmpgt_epi32(ordered, g.above);
        const __m128i negative = _mm_cmpgt_epi32(g.below, ordered);
        const __m128i clamped = _mm_or_si128(positive, negative);
        // 0x7FFFFFFF where positive, 0x80000000 where negative.
        const __m128i limit =
            _mm_xor_si128(negative, _mm_and_si128(clamped, _mm_set1_epi32(0x7FFFFFFF)));
        return _mm_or_si128(_mm_andnot_si128(clamped, scaled), limit);
    }
}

// a + b of each lane, saturated to 32 bits.
__m128i AddSaturated(__m128i a, __m128i b) {
    const __m128i sum = _mm_add_epi32(a, b);
    // Overflow: a and b of one sign, the sum of the other.
    const __m128i overflow =
        _mm_srai_epi32(_mm_andnot_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, sum)), 31);
    const __m128i limit = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(0x7FFFFFFF));
    return _mm_or_si128(_mm_andnot_si128(overflow, sum), _mm_and_si128(overflow, limit));
}

template <bool kClamp>
ULONG ScaleBlocks(LONG* out, const LONG* in, const Gain& g, ULONG count) {
    ULONG i = 0;
    for (; i + 4 <= count; i += 4)
        Store(out + i, ScaleLanes<kClamp>(Load(in + i), g));
    return i;
}

template <bool kClamp>
ULONG AddScaledBlocks(LONG* out, const LONG* in, const Gain& g, ULONG count) {
    ULONG i = 0;
    for (; i + 4 <= count; i += 4)
        Store(out + i, AddSaturated(Load(out + i), ScaleLanes<kClamp>(Load(in + i), g)));
    return i;
}

// Four samples from `at` on per block, kBlocks blocks: each routed input's products are summed
// as they come (their top halves, in lanes 1 and 3 of the 64-bit products, add as 32-bit
// words), and the gains' offsets taken off once, as `offset` (the sum of g << 8).
template <ULONG kBlocks>
void SumScaledBlocks(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                     ULONG at, __m128i offset) {
    __m128i even[kBlocks];
    __m128i odd[kBlocks];
    for (ULONG b = 0; b < kBlocks; ++b)
        even[b] = odd[b] = _mm_setzero_si128();
    for (ULONGLONG mask = routes; mask != 0; mask &= mask - 1) {
        const ULONG l = static_cast<ULONG>(__builtin_ctzll(mask));
        const __m128i multiplier =
            _mm_set1_epi32(static_cast<LONG>(static_cast<ULONG>(gains[l]) << 1));
        const LONG* samples = in[l] + at;
        for (ULONG b = 0; b < kBlocks; ++b) {
            const __m128i biased = Biased(Load(samples + 4 * b));
            even[b] = _mm_add_epi32(even[b], _mm_mul_epu32(biased, multiplier));
            odd[b] = _mm_add_epi32(odd[b], _mm_mul_epu32(_mm_srli_epi64(biased, 32), multiplier));
        }
    }
    const __m128i high = _mm_set_epi32(-1, 0, -1, 0);
    for (ULONG b = 0; b < kBlocks; ++b) {
        const __m128i u = _mm_or_si128(_mm_srli_epi64(even[b], 32), _mm_and_si128(odd[b], high));
        Store(out + at + 4 * b, _mm_sub_epi32(_mm_slli_epi32(u, 8), offset));
    }
}

} // namespace

void AddScaledSamplesWithin(LONG* out, const LONG* in, LONG gain, ULONG count) {
    ULONG i = 0;
    if (gain >= 0 && gain <= kUnclampedGain) {
        const Gain g(gain);
        for (; i + 4 <= count; i += 4)
            Store(out + i, _mm_add_epi32(Load(out + i), ScaleLanes<false>(Load(in + i), g)));
    }
    reference::AddScaledSamplesWithin(out + i, in + i, gain, count - i);
}

void SumScaledWithin(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                     ULONG count, const KernelForms& forms) {
    // Each term is ((u << 8) - (g << 8)) as ScaleLanes<false> forms it, for 0 <= g <= 1.0;
    // the sum of the terms is (sum of u) << 8 less (sum of g) << 8, modulo 2^32.
    ULONG gainSum = 0;
    for (ULONGLONG mask = routes; mask != 0; mask &= mask - 1) {
        const LONG g = gains[__builtin_ctzll(mask)];
        if (g < 0 || g > kUnclampedGain) {
            reference::SumScaledWithin(out, in, gains, routes, count);
            return;
        }
        gainSum += static_cast<ULONG>(g);
    }
    SumScaledWithinUnit(out, in, gains, routes, gainSum, count, forms);
}

void SumScaledWithinUnit(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                         ULONG gainSum, ULONG count, const KernelForms& forms) {
    const __m128i offset = _mm_set1_epi32(static_cast<LONG>(gainSum << 8));
    ULONG i = forms.Avx2() ? avx2::SumScaledBlocks(out, in, gains, routes, count, gainSum << 8) : 0;
    for (; i + 16 <= count; i += 16)
        SumScaledBlocks<4>(out, in, gains, routes, i, offset);
    for (; i + 4 <= count; i += 4)
        SumScaledBlocks<1>(out, in, gains, routes, i, offset);
    SumScaledFrom(out, in, gains, routes, i, count);
}

ULONG PeakBound(const LONG* samples, ULONG count, const KernelForms& forms) {
    // The top halves of s ^ (s >> 31) are at most 0x7FFF: a signed 16-bit maximum takes them.
    ULONG wide = 0;
    ULONG i = forms.Avx2() ? avx2::PeakBlocks(samples, count, &wide) : 0;
    __m128i high = _mm_cvtsi32_si128(static_cast<int>(wide));
    for (; i + 4 <= count; i += 4) {
        const __m128i v = Load(samples + i);
        high = _mm_max_epi16(high, _mm_srli_epi32(_mm_xor_si128(v, _mm_srai_epi32(v, 31)), 16));
    }
    high = _mm_max_epi16(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 3, 2)));
    high = _mm_max_epi16(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(2, 3, 0, 1)));
    const ULONG vectors = (static_cast<ULONG>(_mm_cvtsi128_si32(high)) + 1) << 16;
    const ULONG rest = reference::PeakBound(samples + i, count - i);
    return vectors > rest ? vectors : rest;
}

void ScaleSamples(LONG* out, const LONG* in, LONG gain, ULONG count) {
    ULONG done = 0;
    if (gain >= 0) { // negative gains (never a mixer gain) take the plain form
        const Gain g(gain);
        done = gain <= kUnclampedGain ? ScaleBlocks<false>(out, in, g, count)
                                      : ScaleBlocks<true>(out, in, g, count);
    }
    reference::ScaleSamples(out + done, in + done, gain, count - done);
}

void AddScaledSamples(LONG* out, const LONG* in, LONG gain, ULONG count) {
    ULONG done = 0;
    if (gain >= 0) {
        const Gain g(gain);
        done = gain <= kUnclampedGain ? AddScaledBlocks<false>(out, in, g, count)
                                      : AddScaledBlocks<true>(out, in, g, count);
    }
    reference::AddScaledSamples(out + done, in + done, gain, count - done);
}

LONGLONG SumOfSquares24(const LONG* samples, ULONG count, const KernelForms& forms) {
    // |s >> 8| is at most 2^23: its square, from the unsigned multiply, is below 2^46.
    LONGLONG wide = 0;
    ULONG i = forms.Avx2() ? avx2::SumOfSquares24Blocks(samples, count, &wide) : 0;
    __m128i sums = _mm_cvtsi64_si128(wide);
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_srai_epi32(Load(samples + i), 8);
        const __m128i sign = _mm_srai_epi32(v, 31);
        const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
        const __m128i odd = _mm_srli_epi64(magnitude, 32);
        sums = _mm_add_epi64(sums, _mm_mul_epu32(magnitude, magnitude));
        sums = _mm_add_epi64(sums, _mm_mul_epu32(odd, odd));
    }
    ULONGLONG lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums);
    return static_cast<LONGLONG>(lanes[0] + lanes[1]) +
           reference::SumOfSquares24(samples + i, count - i);
}

void SumOfSquares24Split(const LONG* samples, ULONG count, ULONG split, LONGLONG* before,
                         LONGLONG* after, const KernelForms& forms) {
    if (forms.Avx2()) {
        avx2::SumOfSquares24Split(samples, count, split, before, after);
        return;
    }
    *before = split != 0 ? SumOfSquares24(samples, split, forms) : 0;
    *after = split != count ? SumOfSquares24(samples + split, count - split, forms) : 0;
}

#else

void SumOfSquares24Split(const LONG* samples, ULONG count, ULONG split, LONGLONG* before,
                         LONGLONG* after, const KernelForms&) {
    *before = reference::SumOfSquares24(samples, split);
    *after = reference::SumOfSquares24(samples + split, count - split);
}

void ScaleSamples(LONG* out, const LONG* in, LONG gain, ULONG count) {
    reference::ScaleSamples(out, in, gain, count);
}

void AddScaledSamplesWithin(LONG* out, const LONG* in, LONG gain, ULONG count) {
    reference::AddScaledSamplesWithin(out, in, gain, count);
}

void SumScaledWithin(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                     ULONG count, const KernelForms&) {
    reference::SumScaledWithin(out, in, gains, routes, count);
}

void SumScaledWithinUnit(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                         ULONG, ULONG count, const KernelForms&) {
    reference::SumScaledWithin(out, in, gains, routes, count);
}

ULONG PeakBound(const LONG* samples, ULONG count, const KernelForms&) {
    return reference::PeakBound(samples, count);
}

void AddScaledSamples(LONG* out, const LONG* in, LONG gain, ULONG count) {
    reference::AddScaledSamples(out, in, gain, count);
}

LONGLONG SumOfSquares24(const LONG* samples, ULONG count, const KernelForms&) {
    return reference::SumOfSquares24(samples, count);
}

#endif
