// The resampling kernels with SSE2 integer instructions: baseline x86-64, nothing newer (no
// SSE4.1 for older machines, no AVX, whose register state a caller at DISPATCH_LEVEL would
// have to save). Two frames of interleaved stereo fill a register; each tap is a signed
// 32 x 32-bit product summed in 64 bits. pmuludq multiplies unsigned words; for 32-bit words
// a and b,
//   a x b = u(a) x u(b) - 2^32 x ((a < 0 ? u(b) : 0) + (b < 0 ? u(a) : 0))   (mod 2^64),
// and the correction counts only modulo 2^32: it is summed in 32-bit lanes beside the products
// and taken off once per output. So every sum is the scalar kernel's sum modulo 2^64, which
// (the sums fit in 64 bits) is the same sum.
#include "driver/dsp/fir_kernel_forms.h"
#include "driver/dsp/stage_tables.h"

#include <emmintrin.h>

namespace fir::sse2 {

namespace {

__m128i Load(const LONG* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__m128i LoadFrame(const LONG* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The coefficients of a pair of taps k, k + 1 from c = [c0 c1 c2 c3] as the frames of
// Load(newest - 2k - 2) need them: [c1 c1 c0 c0] (lanes 0..3), or [c3 c3 c2 c2].
__m128i LowPair(__m128i c) {
    return _mm_shuffle_epi32(c, _MM_SHUFFLE(0, 0, 1, 1));
}
__m128i HighPair(__m128i c) {
    return _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 2, 3, 3));
}

// The sums of one output frame: two partial 64-bit sums per channel, and the corrections in
// 32-bit lanes (left, right, left, right).
struct StereoSum {
    __m128i left = _mm_setzero_si128();
    __m128i right = _mm_setzero_si128();
    __m128i fix = _mm_setzero_si128();
};

// Two frames x = [L1 R1 L0 R0] times the coefficients c = [c1 c1 c0 c0].
inline void Mac(StereoSum& s, __m128i x, __m128i c) {
    s.left = _mm_add_epi64(s.left, _mm_mul_epu32(x, c));
    s.right = _mm_add_epi64(s.right, _mm_mul_epu32(_mm_srli_epi64(x, 32), c));
    const __m128i negativeX = _mm_and_si128(_mm_srai_epi32(x, 31), c);
    const __m128i negativeC = _mm_and_si128(_mm_srai_epi32(c, 31), x);
    s.fix = _mm_add_epi32(s.fix, _mm_add_epi32(negativeX, negativeC));
}

ULONGLONG SumOfLanes(__m128i v) {
    return static_cast<ULONGLONG>(_mm_cvtsi128_si64(_mm_add_epi64(v, _mm_unpackhi_epi64(v, v))));
}

void Finish(const StereoSum& s, LONGLONG* left, LONGLONG* right) {
    const __m128i fix = _mm_add_epi32(s.fix, _mm_unpackhi_epi64(s.fix, s.fix));
    const ULONGLONG both = static_cast<ULONGLONG>(_mm_cvtsi128_si64(fix)); // right:left
    *left = static_cast<LONGLONG>(SumOfLanes(s.left) - (both << 32));
    *right = static_cast<LONGLONG>(SumOfLanes(s.right) - (both & 0xFFFFFFFF00000000ull));
}

constexpr ULONG kBias = 0x80000000u;

// Sums of products of operands both biased by 2^31 (unsigned words), two partial sums per
// channel.
struct BiasedSum {
    __m128i left = _mm_setzero_si128();
    __m128i right = _mm_setzero_si128();

    // Two frames x = [L1 R1 L0 R0] times c = [c1 c1 c0 c0], both biased.
    void Add(__m128i x, __m128i c) {
        left = _mm_add_epi64(left, _mm_mul_epu32(x, c));
        right = _mm_add_epi64(right, _mm_mul_epu32(_mm_srli_epi64(x, 32), c));
    }
    // The coefficient of a term alone in lanes 0 and 1 (biased) and 0 in lanes 2 and 3, so that
    // the other half of its register adds nothing.
    static __m128i Single(LONG coefficient) {
        return _mm_shuffle_epi32(
            _mm_cvtsi32_si128(static_cast<int>(static_cast<ULONG>(coefficient) ^ kBias)),
            _MM_SHUFFLE(1, 1, 0, 0));
    }
    // The signed sum from the biased one: less 2^31 x the sum of the samples and `constant`
    // (2^31 x the sum of the coefficients and 2^62 per term).
    static LONGLONG Signed(ULONGLONG biased, LONGLONG samples, ULONGLONG constant) {
        return static_cast<LONGLONG>(biased - (static_cast<ULONGLONG>(samples) << 31) - constant);
    }
};

// Taps k < T of `h` (contiguous; tap k multiplies the frame k before `newest`) over the
// frames up to `newest`, into one or two sums: `h2` (when set) is a second set of taps over
// the same frames.
template <bool kTwo>
void Dot(StereoSum& s, StereoSum& s2, const LONG* h, const LONG* h2, ULONG taps,
         const LONG* newest) {
    ULONG k = 0;
    for (; k + 4 <= taps; k += 4) {
        const __m128i near = Load(newest - 2 * k - 2);
        const __m128i far = Load(newest - 2 * k - 6);
        const __m128i c = Load(h + k);
        Mac(s, near, LowPair(c));
        Mac(s, far, HighPair(c));
        if constexpr (kTwo) {
            const __m128i c2 = Load(h2 + k);
            Mac(s2, near, LowPair(c2));
            Mac(s2, far, HighPair(c2));
        }
    }
    for (; k + 2 <= taps; k += 2) {
        const __m128i x = Load(newest - 2 * k - 2);
        Mac(s, x, LowPair(LoadFrame(h + k)));
        if constexpr (kTwo)
            Mac(s2, x, LowPair(LoadFrame(h2 + k)));
    }
    if (k < taps) {
        // One frame in lanes 0 and 1; lanes 2 and 3 are zero and add nothing.
        const __m128i x = LoadFrame(newest - 2 * k);
        Mac(s, x, _mm_set1_epi32(h[k]));
        if constexpr (kTwo)
            Mac(s2, x, _mm_set1_epi32(h2[k]));
    }
}

void Dot(StereoSum& s, const LONG* h, ULONG taps, const LONG* newest) {
    Dot<false>(s, s, h, nullptr, taps, newest);
}

// Over the frames from `oldest` on: whether every word of the `frames` frames lies within
// -2^30..2^30-1, so that the sum of any two fits in 32 bits (bits 31 and 30 agree); and the
// sum of each channel over the first `summed` of them (summed as 16-bit halves in 32-bit
// lanes, exact for up to 2^15 frames).
bool ScanFrames(const LONG* oldest, ULONG frames, ULONG summed, LONGLONG sums[2]) {
    __m128i any = _mm_setzero_si128();
    __m128i high = _mm_setzero_si128();
    __m128i low = _mm_setzero_si128();
    const __m128i lowHalf = _mm_set1_epi32(0xFFFF);
    const ULONG words = 2 * frames;
    const ULONG summedWords = 2 * summed;
    ULONG i = 0;
    for (; i + 4 <= summedWords; i += 4) {
        const __m128i v = Load(oldest + i);
        any = _mm_or_si128(any, _mm_xor_si128(v, _mm_slli_epi32(v, 1)));
        high = _mm_add_epi32(high, _mm_srai_epi32(v, 16));
        low = _mm_add_epi32(low, _mm_and_si128(v, lowHalf));
    }
    LONG highs[4];
    LONG lows[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), low);
    for (ULONG side = 0; side < 2; ++side)
        sums[side] = (static_cast<LONGLONG>(highs[side]) + highs[side + 2]) * 65536 + lows[side] +
                     lows[side + 2];
    ULONG rest = 0;
    for (; i < summedWords; ++i) {
        rest |= static_cast<ULONG>(oldest[i]) ^ (static_cast<ULONG>(oldest[i]) << 1);
        sums[i % 2] += oldest[i];
    }
    for (; i + 4 <= words; i += 4) {
        const __m128i v = Load(oldest + i);
        any = _mm_or_si128(any, _mm_xor_si128(v, _mm_slli_epi32(v, 1)));
    }
    for (; i < words; ++i)
        rest |= static_cast<ULONG>(oldest[i]) ^ (static_cast<ULONG>(oldest[i]) << 1);
    return _mm_movemask_epi8(_mm_srai_epi32(any, 31)) == 0 && (rest & 0x80000000u) == 0;
}

// The frames of the two halves of a symmetric filter added tap by tap: the frame k before
// `newest` and the frame k after `oldest` meet h[k]. Loaded as in Dot, the far side's two
// frames come in the other order: swapped.
__m128i Fold(const LONG* newestSide, const LONG* oldestSide) {
    const __m128i far = Load(oldestSide);
    return _mm_add_epi32(Load(newestSide), _mm_shuffle_epi32(far, _MM_SHUFFLE(1, 0, 3, 2)));
}

} // namespace

ULONG Rational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    const ULONG l = stage.interpolation;
    const ULONG taps = stage.taps;
    const LONG* phases = l == 1 ? stage.table : stage.phases;
    if (phases == nullptr)
        return scalar::Rational(stage, first, frames, out);
    ULONG d = stage.phase;
    ULONG produced = 0;
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        for (; d < l; d += stage.decimation) {
            StereoSum s;
            Dot(s, phases + d * taps, taps, newest);
            LONGLONG left;
            LONGLONG right;
            Finish(s, &left, &right);
            out[2 * produced] = ApplyGain(left, stage.gain);
            out[2 * produced + 1] = ApplyGain(right, stage.gain);
            ++produced;
        }
        d -= l;
    }
    stage.phase = d;
    return produced;
}

// The folded filter with both operands biased to unsigned words: u(w + 2^31) x u(h + 2^31)
// = w h + 2^31 (w + h) + 2^62, so the sum of the products less 2^31 times the sum of the
// window's frames, 2^31 times the sum of the coefficients and 2^62 per term is the signed
// sum, modulo 2^64. The window's sum slides with the newest frame; no correction per tap.
ULONG Symmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    const LONG* h = stage.table;
    const ULONG taps = stage.taps;
    const ULONG half = taps / 2;
    LONGLONG window[2];
    // Folding adds two frames in 32 bits: inputs beyond 31 bits go the scalar way.
    if (taps == 0 || frames == 0 ||
        !ScanFrames(first - 2 * (taps - 1), taps - 1 + frames, taps, window))
        return scalar::Symmetric(stage, first, frames, out);
    const ULONG terms = half + taps % 2;
    ULONGLONG constant = static_cast<ULONGLONG>(terms) << 62;
    for (ULONG k = 0; k < terms; ++k)
        constant += static_cast<ULONGLONG>(static_cast<LONGLONG>(h[k])) << 31;
    const __m128i bias = _mm_set1_epi32(static_cast<int>(kBias));
    ULONG d = stage.phase;
    ULONG produced = 0;
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        const LONG* oldest = newest - 2 * (taps - 1);
        if (i > 0) {
            window[0] += static_cast<LONGLONG>(newest[0]) - oldest[-2];
            window[1] += static_cast<LONGLONG>(newest[1]) - oldest[-1];
        }
        for (; d < 1; d += stage.decimation) {
            BiasedSum s;
            ULONG k = 0;
            for (; k + 4 <= half; k += 4) {
                const __m128i c = _mm_xor_si128(Load(h + k), bias);
                s.Add(_mm_xor_si128(Fold(newest - 2 * k - 2, oldest + 2 * k), bias), LowPair(c));
                s.Add(_mm_xor_si128(Fold(newest - 2 * k - 6, oldest + 2 * k + 4), bias),
                      HighPair(c));
            }
            for (; k + 2 <= half; k += 2) {
                const __m128i c = _mm_xor_si128(LoadFrame(h + k), bias);
                s.Add(_mm_xor_si128(Fold(newest - 2 * k - 2, oldest + 2 * k), bias), LowPair(c));
            }
            if (k < half) {
                const __m128i w =
                    _mm_add_epi32(LoadFrame(newest - 2 * k), LoadFrame(oldest + 2 * k));
                s.Add(_mm_xor_si128(w, bias), BiasedSum::Single(h[k]));
            }
            if (taps % 2 != 0)
                s.Add(_mm_xor_si128(LoadFrame(newest - 2 * half), bias),
                      BiasedSum::Single(h[half]));
            const LONGLONG left = s.Signed(SumOfLanes(s.left), window[0], constant);
            const LONGLONG right = s.Signed(SumOfLanes(s.right), window[1], constant);
            out[2 * produced] = ApplyGain(left, stage.gain);
            out[2 * produced + 1] = ApplyGain(right, stage.gain);
            ++produced;
        }
        d -= 1;
    }
    stage.phase = d;
    return produced;
}

ULONG Interpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                   LONG* out) {
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        // The phases interleaved: table[2k] is phase 0's tap k, table[2k + 1] phase 1's.
        StereoSum s[2];
        ULONG k = 0;
        for (; k + 2 <= taps; k += 2) {
            const __m128i x = Load(newest - 2 * k - 2);
            const __m128i c = Load(table + 2 * k);
            Mac(s[0], x, _mm_shuffle_epi32(c, _MM_SHUFFLE(0, 0, 2, 2)));
            Mac(s[1], x, _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 1, 3, 3)));
        }
        if (k < taps) {
            const __m128i x = LoadFrame(newest - 2 * k);
            Mac(s[0], x, _mm_set1_epi32(table[2 * k]));
            Mac(s[1], x, _mm_set1_epi32(table[2 * k + 1]));
        }
        for (ULONG phase = 0; phase < 2; ++phase) {
            LONGLONG acc[2];
            Finish(s[phase], &acc[0], &acc[1]);
            for (ULONG side = 0; side < 2; ++side)
                out[4 * i + 2 * phase + side] = Saturate32((acc[side] >> 30) * sign);
        }
    }
    return 2 * frames;
}

ULONG Final(FinalStage& stage, const LONG* first, ULONG frames, LONG* out) {
    ULONG produced = 0;
    LONGLONG n = stage.position;
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        for (; n < kUnitPosition; n += kUnitPosition + stage.offset) {
            const ULONG p = static_cast<ULONG>(n >> 22);
            const LONGLONG f = (n >> 7) & 0x7FFF;
            StereoSum sa;
            StereoSum sb;
            if (f != 0)
                Dot<true>(sa, sb, kTableFinal[p], kTableFinal[p + 1], kFinalTaps, newest);
            else
                Dot(sa, kTableFinal[p], kFinalTaps, newest);
            LONGLONG a[2];
            LONGLONG b[2];
            Finish(sa, &a[0], &a[1]);
            a[0] = RoundQ31(a[0]);
            a[1] = RoundQ31(a[1]);
            if (f != 0) {
                Finish(sb, &b[0], &b[1]);
                b[0] = RoundQ31(b[0]);
                b[1] = RoundQ31(b[1]);
            } else {
                b[0] = a[0];
                b[1] = a[1];
            }
            out[2 * produced] = Blend(a[0], b[0], f);
            out[2 * produced + 1] = Blend(a[1], b[1], f);
            ++produced;
        }
        n -= kUnitPosition;
    }
    stage.position = n;
    return produced;
}

} // namespace fir::sse2
