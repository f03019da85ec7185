// The resampling kernels with SSE2 integer instructions: baseline x86-64, nothing newer (no
// SSE4.1 for older machines), needing nothing of the caller; the baseline and the fallback of
// the AVX2 forms (fir_avx2.cpp), which run only inside a save of the extended processor state.
// Two frames of interleaved stereo fill a register; each tap is a 32 x 32-bit product summed in
// 64 bits.
//
// pmuludq multiplies unsigned words, so both operands are biased by 2^31 (the sign bit
// flipped): with u(v) = v + 2^31,
//   u(x) u(h) = x h + 2^31 x + 2^31 h + 2^62,
// and the sum over an output's terms, less 2^31 times the sum of its frames (a window sum that
// slides with the newest frame) and less 2^31 times the sum of its biased coefficients, is
// the signed sum modulo 2^64; the 2^62 terms cancel against the coefficients' bias. The sums
// fit in 64 bits, so this is the scalar kernels' sum exactly, with no correction per tap.
#include "driver/dsp/fir_carried.h"
#include "driver/dsp/fir_kernel_forms.h"
#include "driver/dsp/sse2_words.h"
#include "driver/dsp/stage_tables.h"

namespace fir::carried {

using sse2_words::Load;
using sse2_words::Store;

// Over the frames from `oldest` on: the sum of each channel over the first `summed` of them
// (as 16-bit halves in 32-bit lanes, exact for up to 2^15 frames of any words), and whether
// every word of all `frames` frames lies within -2^30..2^30-1, so that the sum of any two fits
// in 32 bits (bits 31 and 30 agree).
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
    Store(highs, high);
    Store(lows, low);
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

// The sums of the `taps` frames up to `newest`.
void SumWindow(const LONG* newest, ULONG taps, LONGLONG window[2]) {
    ScanFrames(newest - 2 * (taps - 1), taps, taps, window);
}

// The sums of the window of the call's first frame: the carried sums of the T - 1 frames
// before it (read from the history, with their range, when nothing is carried or another
// kernel kept it) and the first frame's. Returns how many of the frames before the first are
// known to lie within 31 bits.
ULONG OpenWindow(PolyphaseStage& stage, bool folding, const LONG* first, LONGLONG window[2],
                 bool sums) {
    PolyphaseStage::Carried& carried = stage.carried;
    const ULONG before = stage.taps - 1;
    if (!carried.valid || carried.folding != folding || (sums && !carried.summed)) {
        carried.narrow = ScanFrames(first - 2 * before, before, before, carried.sums) ? before : 0;
        carried.valid = true;
        carried.folding = folding;
        carried.summed = true;
    }
    window[0] = carried.sums[0] + first[0];
    window[1] = carried.sums[1] + first[1];
    return carried.narrow;
}

// What is carried to the next call: the sums of the last window less its oldest frame.
void CloseWindow(PolyphaseStage& stage, const LONG* last, const LONGLONG window[2]) {
    const LONG* oldest = last - 2 * (stage.taps - 1);
    stage.carried.sums[0] = window[0] - oldest[0];
    stage.carried.sums[1] = window[1] - oldest[1];
}

// Whether all the call's `frames` frames lie within 31 bits; and in `narrow`, how many of the
// newest frames do after the call (at most `most`), given how many did before it.
bool NewFramesNarrow(const LONG* first, ULONG frames, ULONG most, ULONG* narrow) {
    LONGLONG unused[2];
    const bool all = ScanFrames(first, frames, 0, unused);
    ULONG count = *narrow + frames;
    if (!all) {
        count = 0;
        while (count < frames) {
            const LONG* frame = first + 2 * (frames - 1 - count);
            const ULONG bits =
                (static_cast<ULONG>(frame[0]) ^ (static_cast<ULONG>(frame[0]) << 1)) |
                (static_cast<ULONG>(frame[1]) ^ (static_cast<ULONG>(frame[1]) << 1));
            if ((bits & 0x80000000u) != 0)
                break;
            ++count;
        }
    }
    *narrow = count < most ? count : most;
    return all;
}

bool OpenFoldedCall(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out,
                    LONGLONG window[2], ULONG* produced, bool sums) {
    *produced = 0;
    const ULONG taps = stage.taps;
    if (frames == 0)
        return false;
    if (taps == 0) {
        stage.carried.valid = false;
        *produced = scalar::Symmetric(stage, first, frames, out);
        return false;
    }
    PolyphaseStage::Carried& carried = stage.carried;
    if (!carried.valid || !carried.folding) {
        // 2^31 times the sum of the biased coefficients of the terms: the same for every
        // output.
        const ULONG terms = stage.taps / 2 + stage.taps % 2;
        carried.coefficientTerm = static_cast<ULONGLONG>(terms) << 62;
        for (ULONG k = 0; k < terms; ++k)
            carried.coefficientTerm += static_cast<ULONGLONG>(static_cast<LONGLONG>(stage.table[k]))
                                       << 31;
    }
    const bool historyNarrow = OpenWindow(stage, true, first, window, sums) >= taps - 1;
    const bool callNarrow = NewFramesNarrow(first, frames, taps - 1, &carried.narrow);
    if (historyNarrow && callNarrow)
        return true;
    // Some frame of the call's windows lies beyond 31 bits.
    *produced = scalar::Symmetric(stage, first, frames, out);
    if (!carried.summed)
        return false;
    for (ULONG i = 1; i < frames; ++i)
        Slide(window, first + 2 * i, taps);
    CloseWindow(stage, first + 2 * (frames - 1), window);
    return false;
}

} // namespace fir::carried

namespace fir::sse2 {

namespace {

using carried::CloseWindow;
using carried::NewFramesNarrow;
using carried::OpenWindow;
using carried::ScanFrames;
using carried::Slide;
using carried::SlidingWindow;
using carried::SumWindow;
using sse2_words::Biased;
using sse2_words::Load;
using sse2_words::Store;
constexpr ULONG kBias = sse2_words::kSignBit;

// One frame in lanes 0 and 1, zeros in lanes 2 and 3.
__m128i LoadFrame(const LONG* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The coefficients of taps k and k + 1 from c = [c0 c1 c2 c3] as the frames of
// Load(newest - 2k - 2) = [L(k+1) R(k+1) L(k) R(k)] need them: [c1 c1 c0 c0] (lanes 0..3);
// HighPair gives [c3 c3 c2 c2] for the next two taps.
__m128i LowPair(__m128i c) {
    return _mm_shuffle_epi32(c, _MM_SHUFFLE(0, 0, 1, 1));
}
__m128i HighPair(__m128i c) {
    return _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 2, 3, 3));
}

ULONGLONG SumOfLanes(__m128i v) {
    return static_cast<ULONGLONG>(_mm_cvtsi128_si64(_mm_add_epi64(v, _mm_unpackhi_epi64(v, v))));
}

// The sums of one output frame over biased operands: two partial sums of products per channel
// and the sum of the biased coefficients taken (lanes 0 and 2 of each coefficient register,
// the lanes pmuludq reads).
class BiasedSum {
public:
    // Two frames x = [L1 R1 L0 R0] times c = [c1 c1 c0 c0], both biased.
    void Add(__m128i x, __m128i c) {
        left_ = _mm_add_epi64(left_, _mm_mul_epu32(x, c));
        right_ = _mm_add_epi64(right_, _mm_mul_epu32(_mm_srli_epi64(x, 32), c));
    }
    // As Add, counting the coefficients for Finish.
    void AddCounted(__m128i x, __m128i c) {
        Add(x, c);
        coefficients_ = _mm_add_epi64(coefficients_, _mm_and_si128(c, LowWords()));
    }
    // A term alone: its coefficient (biased) in lanes 0 and 1, zero in lanes 2 and 3, so the
    // other half of the register adds nothing.
    static __m128i Single(LONG coefficient) {
        return _mm_shuffle_epi32(
            _mm_cvtsi32_si128(static_cast<int>(static_cast<ULONG>(coefficient) ^ kBias)),
            _MM_SHUFFLE(1, 1, 0, 0));
    }
    // The signed sums, given the sums of the frames (per channel) and 2^31 times the sum of
    // the biased coefficients (the counted ones when `coefficientTerm` is not given).
    void Finish(const LONGLONG samples[2], LONGLONG* left, LONGLONG* right) const {
        Finish(samples, SumOfLanes(coefficients_) << 31, left, right);
    }
    void Finish(const LONGLONG samples[2], ULONGLONG coefficientTerm, LONGLONG* left,
                LONGLONG* right) const {
        *left = Signed(SumOfLanes(left_), samples[0], coefficientTerm);
        *right = Signed(SumOfLanes(right_), samples[1], coefficientTerm);
    }

private:
    static __m128i LowWords() { return _mm_set_epi32(0, -1, 0, -1); }
    static LONGLONG Signed(ULONGLONG biased, LONGLONG samples, ULONGLONG coefficientTerm) {
        return static_cast<LONGLONG>(biased - (static_cast<ULONGLONG>(samples) << 31) -
                                     coefficientTerm);
    }

    __m128i left_ = _mm_setzero_si128();
    __m128i right_ = _mm_setzero_si128();
    __m128i coefficients_ = _mm_setzero_si128();
};

// Taps k < T of `h` (contiguous; tap k multiplies the frame k before `newest`), counted, into
// `s`; with kTwo a second set `h2` over the same frames into `s2`.
template <bool kTwo>
void Dot(BiasedSum& s, BiasedSum& s2, const LONG* h, const LONG* h2, ULONG taps,
         const LONG* newest) {
    ULONG k = 0;
    for (; k + 4 <= taps; k += 4) {
        const __m128i nearer = Biased(Load(newest - 2 * k - 2));
        const __m128i farther = Biased(Load(newest - 2 * k - 6));
        const __m128i c = Biased(Load(h + k));
        s.AddCounted(nearer, LowPair(c));
        s.AddCounted(farther, HighPair(c));
        if constexpr (kTwo) {
            const __m128i c2 = Biased(Load(h2 + k));
            s2.AddCounted(nearer, LowPair(c2));
            s2.AddCounted(farther, HighPair(c2));
        }
    }
    for (; k + 2 <= taps; k += 2) {
        const __m128i x = Biased(Load(newest - 2 * k - 2));
        s.AddCounted(x, LowPair(Biased(LoadFrame(h + k))));
        if constexpr (kTwo)
            s2.AddCounted(x, LowPair(Biased(LoadFrame(h2 + k))));
    }
    if (k < taps) {
        const __m128i x = Biased(LoadFrame(newest - 2 * k));
        s.AddCounted(x, BiasedSum::Single(h[k]));
        if constexpr (kTwo)
            s2.AddCounted(x, BiasedSum::Single(h2[k]));
    }
}

void Dot(BiasedSum& s, const LONG* h, ULONG taps, const LONG* newest) {
    Dot<false>(s, s, h, nullptr, taps, newest);
}

// Taps laid out for LaidOutDot: biased, each group of four taps c0..c3 as [c1 c3 c0 c2], so
// that lanes 0 and 2 are the coefficients of the nearer two frames of Dot's pair of loads and
// lanes 1 and 3 (shifted down) those of the farther two; the last taps mod 4 in order. Tap k
// is h[k x stride]. Returns 2^31 times the sum of the biased coefficients (BiasedSum::Finish).
ULONGLONG LayOutTaps(const LONG* h, ULONG stride, ULONG taps, LONG* out) {
    ULONGLONG sum = 0;
    for (ULONG k = 0; k < taps; ++k) {
        const ULONG biased = static_cast<ULONG>(h[k * stride]) ^ kBias;
        sum += biased;
        ULONG at = k;
        if (k - k % 4 + 4 <= taps) {
            constexpr ULONG kLane[4] = {2, 0, 3, 1}; // tap k % 4 goes to this lane
            at = k - k % 4 + kLane[k % 4];
        }
        out[at] = static_cast<LONG>(biased);
    }
    return sum << 31;
}

// Dot over taps laid out by LayOutTaps, into `s` (not counted: the sum of the coefficients is
// known).
void LaidOutDot(BiasedSum& s, const LONG* h, ULONG taps, const LONG* newest) {
    // Walked by pointer: the frames of taps k and k + 1 end at x = newest - 2k.
    const LONG* const end = h + (taps - taps % 4);
    const LONG* x = newest;
    for (; h != end; h += 4, x -= 8) {
        const __m128i c = Load(h);
        s.Add(Biased(Load(x - 2)), c);
        s.Add(Biased(Load(x - 6)), _mm_srli_epi64(c, 32));
    }
    ULONG k = 0;
    for (; k + 2 <= taps % 4; k += 2, x -= 4)
        s.Add(Biased(Load(x - 2)), LowPair(LoadFrame(h + k)));
    if (k < taps % 4) // a frame alone: lanes 2 and 3 meet a coefficient of 0
        s.Add(Biased(LoadFrame(x)), _mm_cvtsi32_si128(h[k]));
}

// Two rows of the final stage's bank laid out together by LayOutFinalRows (each group of four
// taps of row p, then the same taps of row p + 1), over the same frames; with kBoth false row
// p alone.
template <bool kBoth>
void LaidOutRowPair(BiasedSum& a, BiasedSum& b, const LONG* pair, const LONG* newest) {
    static_assert(kFinalTaps % 4 == 0);
    for (ULONG k = 0; k < kFinalTaps; k += 4) {
        const __m128i ca = Load(pair + 2 * k);
        const __m128i nearer = Biased(Load(newest - 2 * k - 2));
        const __m128i farther = Biased(Load(newest - 2 * k - 6));
        a.Add(nearer, ca);
        a.Add(farther, _mm_srli_epi64(ca, 32));
        if constexpr (kBoth) {
            const __m128i cb = Load(pair + 2 * k + 4);
            b.Add(nearer, cb);
            b.Add(farther, _mm_srli_epi64(cb, 32));
        }
    }
}

// The frames of the two halves of a symmetric filter added tap by tap: the frame k before
// `newest` and the frame k after `oldest` meet h[k]. Loaded as in Dot, the far side's two
// frames come in the other order: swapped.
__m128i Fold(const LONG* newestSide, const LONG* oldestSide) {
    const __m128i far = Load(oldestSide);
    return _mm_add_epi32(Load(newestSide), _mm_shuffle_epi32(far, _MM_SHUFFLE(1, 0, 3, 2)));
}

} // namespace

void LayOutPhases(const LONG* table, ULONG interpolation, ULONG taps, LONG* phases,
                  ULONGLONG* terms) {
    for (ULONG d = 0; d < interpolation; ++d)
        terms[d] = LayOutTaps(table + d, interpolation, taps, phases + d * taps);
}

void LayOutFinalRows(LONG* pairs, ULONGLONG* terms) {
    for (ULONG p = 0; p <= kFinalPhases; ++p) {
        LONG row[kFinalTaps];
        terms[p] = LayOutTaps(kTableFinal[p], 1, kFinalTaps, row);
        // Row p goes first in pair p, second in pair p - 1.
        for (ULONG k = 0; k < kFinalTaps; ++k) {
            if (p < kFinalPhases)
                pairs[p * 2 * kFinalTaps + 2 * (k - k % 4) + k % 4] = row[k];
            if (p > 0)
                pairs[(p - 1) * 2 * kFinalTaps + 2 * (k - k % 4) + 4 + k % 4] = row[k];
        }
    }
}

// A stage laid out by LayOutPhases reads its phases as laid out, each with its known
// correction; an L = 1 stage without them reads its table and counts its coefficients.
ULONG Rational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    const ULONG taps = stage.taps;
    const bool laidOut = stage.phases != nullptr && stage.phaseTerms != nullptr;
    if (frames == 0)
        return 0;
    if (taps == 0 || (!laidOut && stage.interpolation != 1)) {
        stage.carried.valid = false;
        return scalar::Rational(stage, first, frames, out);
    }
    LONGLONG window[2];
    OpenWindow(stage, false, first, window);
    stage.carried.narrow = 0; // not followed here
    const auto slide = SlidingWindow(window, taps);
    const ULONG produced =
        laidOut ? StepPhases(stage, first, frames, out, slide,
                             [&](const LONG* newest, ULONG d, LONGLONG* left, LONGLONG* right) {
                                 BiasedSum s;
                                 LaidOutDot(s, stage.phases + d * taps, taps, newest);
                                 s.Finish(window, stage.phaseTerms[d], left, right);
                             })
                : StepPhases(stage, first, frames, out, slide,
                             [&](const LONG* newest, ULONG, LONGLONG* left, LONGLONG* right) {
                                 BiasedSum s;
                                 Dot(s, stage.table, taps, newest);
                                 s.Finish(window, left, right);
                             });
    CloseWindow(stage, first + 2 * (frames - 1), window);
    return produced;
}

namespace {

// The folded sums of one output frame over biased operands, taps paired in each register.
void FoldedSums(const LONG* h, ULONG taps, const LONG* newest, BiasedSum& s) {
    const ULONG half = taps / 2;
    // Walked by pointer: tap k's frames end at nearer = newest - 2k and start at farther =
    // oldest + 2k.
    const LONG* nearer = newest;
    const LONG* farther = newest - 2 * (taps - 1);
    const LONG* const quads = h + (half - half % 4);
    for (; h != quads; h += 4, nearer -= 8, farther += 8) {
        const __m128i c = Biased(Load(h));
        s.Add(Biased(Fold(nearer - 2, farther)), LowPair(c));
        s.Add(Biased(Fold(nearer - 6, farther + 4)), HighPair(c));
    }
    ULONG k = 0;
    for (; k + 2 <= half % 4; k += 2, nearer -= 4, farther += 4)
        s.Add(Biased(Fold(nearer - 2, farther)), LowPair(Biased(LoadFrame(h + k))));
    if (k < half % 4) {
        const __m128i w = _mm_add_epi32(LoadFrame(nearer), LoadFrame(farther));
        s.Add(Biased(w), BiasedSum::Single(h[k]));
        ++k;
    }
    if (taps % 2 != 0)
        s.Add(Biased(LoadFrame(newest - 2 * half)), BiasedSum::Single(h[k]));
}

// The folded sums of two consecutive output frames (newest and the frame after it) at once:
// both frames of a register meet the same coefficient, so it is loaded once for both, and the
// far side's frames come in the same order. Lane 0 of each channel's sum is the first frame's,
// lane 1 the second's. With kShifted the frames are read shifted (each word plus 2^30, from a
// history kept alike), so that the sum of two of them is already biased by 2^31.
template <bool kShifted>
void FoldedPairSums(const LONG* h, ULONG taps, const LONG* newest, __m128i* left, __m128i* right) {
    const ULONG half = taps / 2;
    const LONG* nearer = newest;                   // tap k's frames at nearer - 2k
    const LONG* farther = newest - 2 * (taps - 1); // and at farther + 2k
    __m128i l[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    __m128i r[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    const auto add = [&](__m128i x, __m128i c, ULONG chain) {
        l[chain] = _mm_add_epi64(l[chain], _mm_mul_epu32(x, c));
        r[chain] = _mm_add_epi64(r[chain], _mm_mul_epu32(_mm_srli_epi64(x, 32), c));
    };
    const auto folded = [&](ULONG k) {
        const __m128i sum = _mm_add_epi32(Load(nearer - 2 * k), Load(farther + 2 * k));
        return kShifted ? sum : Biased(sum);
    };
    const LONG* const quads = h + (half - half % 4);
    for (; h != quads; h += 4, nearer -= 8, farther += 8) {
        const __m128i c = Biased(Load(h));
        add(folded(0), _mm_shuffle_epi32(c, _MM_SHUFFLE(0, 0, 0, 0)), 0);
        add(folded(1), _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 1, 1, 1)), 1);
        add(folded(2), _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 2, 2, 2)), 0);
        add(folded(3), _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 3, 3)), 1);
    }
    for (ULONG k = 0; k < half % 4; ++k)
        add(folded(k), _mm_set1_epi32(static_cast<int>(static_cast<ULONG>(h[k]) ^ kBias)), 0);
    if (taps % 2 != 0) {
        const LONG* middle = newest - 2 * half;
        const __m128i x =
            kShifted ? _mm_add_epi32(Load(middle), _mm_set1_epi32(1 << 30)) : Biased(Load(middle));
        add(x, _mm_set1_epi32(static_cast<int>(static_cast<ULONG>(h[half % 4]) ^ kBias)), 0);
    }
    *left = _mm_add_epi64(l[0], l[1]);
    *right = _mm_add_epi64(r[0], r[1]);
}

ULONGLONG Lane(__m128i v, ULONG lane) {
    return static_cast<ULONGLONG>(_mm_cvtsi128_si64(lane == 0 ? v : _mm_unpackhi_epi64(v, v)));
}

} // namespace

namespace {

// Each output adds the frames that meet equal coefficients first, in 32 bits: the call's
// frames must lie within 31 bits (else it goes the scalar way). The folded terms' frames are
// the window's frames, each once. With a step of one (an output per frame) two outputs are
// formed at a time, from the shifted frames when given.
ULONG FoldedStage(PolyphaseStage& stage, const LONG* first, const LONG* shifted, ULONG frames,
                  LONG* out) {
    const LONG* h = stage.table;
    const ULONG taps = stage.taps;
    LONGLONG window[2];
    ULONG plain = 0;
    if (!carried::OpenFoldedCall(stage, first, frames, out, window, &plain))
        return plain;
    const PolyphaseStage::Carried& carried = stage.carried;
    const ULONGLONG coefficientTerm = carried.coefficientTerm;
    const auto signedSum = [&](ULONGLONG biased, LONGLONG samples) {
        return static_cast<LONGLONG>(biased - (static_cast<ULONGLONG>(samples) << 31) -
                                     coefficientTerm);
    };
    ULONG pairs = 0;
    if (stage.decimation == 1 && stage.phase == 0) {
        for (; 2 * pairs + 2 <= frames; ++pairs) {
            const LONG* newest = first + 4 * pairs;
            if (pairs > 0)
                Slide(window, newest, taps);
            const LONGLONG firstWindow[2] = {window[0], window[1]};
            Slide(window, newest + 2, taps);
            __m128i l;
            __m128i r;
            if (shifted != nullptr)
                FoldedPairSums<true>(h, taps, shifted + (newest - first), &l, &r);
            else
                FoldedPairSums<false>(h, taps, newest, &l, &r);
            LONG* o = out + 4 * pairs;
            o[0] = ApplyGain(signedSum(Lane(l, 0), firstWindow[0]), stage.gain);
            o[1] = ApplyGain(signedSum(Lane(r, 0), firstWindow[1]), stage.gain);
            o[2] = ApplyGain(signedSum(Lane(l, 1), window[0]), stage.gain);
            o[3] = ApplyGain(signedSum(Lane(r, 1), window[1]), stage.gain);
        }
        if (pairs > 0 && 2 * pairs < frames)
            Slide(window, first + 4 * pairs, taps); // the window of the frame left over
    }
    const ULONG done = 2 * pairs;
    const ULONG produced =
        2 * pairs + StepPhases(stage, first + 2 * done, frames - done, out + 2 * done,
                               SlidingWindow(window, taps),
                               [&](const LONG* newest, ULONG, LONGLONG* left, LONGLONG* right) {
                                   BiasedSum s;
                                   FoldedSums(h, taps, newest, s);
                                   s.Finish(window, coefficientTerm, left, right);
                               });
    CloseWindow(stage, first + 2 * (frames - 1), window);
    return produced;
}

} // namespace

ULONG Symmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    return FoldedStage(stage, first, nullptr, frames, out);
}

ULONG SymmetricShifted(PolyphaseStage& stage, const LONG* first, const LONG* shifted, ULONG frames,
                       LONG* out) {
    return FoldedStage(stage, first, shifted, frames, out);
}

ULONG Interpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                   LONG* out) {
    if (taps == 0 || frames == 0)
        return scalar::Interpolate2(table, taps, sign, first, frames, out);
    // The phases interleaved: table[2k] is phase 0's tap k, table[2k + 1] phase 1's. Each
    // phase's coefficients are the same for every frame: their correction is counted once.
    ULONGLONG terms[2] = {0, 0};
    for (ULONG k = 0; k < 2 * taps; ++k)
        terms[k % 2] += static_cast<ULONG>(table[k]) ^ kBias;
    terms[0] <<= 31;
    terms[1] <<= 31;
    LONGLONG window[2];
    SumWindow(first, taps, window);
    const auto slide = SlidingWindow(window, taps);
    const LONG* const pairsEnd = table + 2 * (taps - taps % 2);
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        slide(i, newest);
        BiasedSum s[2];
        // Walked by pointer: taps k and k + 1 read the frames ending at x = newest - 2k.
        const LONG* x = newest;
        const LONG* c = table;
        for (; c != pairsEnd; c += 4, x -= 4) {
            const __m128i frames2 = Biased(Load(x - 2));
            const __m128i coefficients = Biased(Load(c));
            s[0].Add(frames2, _mm_shuffle_epi32(coefficients, _MM_SHUFFLE(0, 0, 2, 2)));
            s[1].Add(frames2, _mm_shuffle_epi32(coefficients, _MM_SHUFFLE(1, 1, 3, 3)));
        }
        if (taps % 2 != 0) {
            const __m128i frame = Biased(LoadFrame(x));
            s[0].Add(frame, BiasedSum::Single(c[0]));
            s[1].Add(frame, BiasedSum::Single(c[1]));
        }
        for (ULONG phase = 0; phase < 2; ++phase) {
            LONGLONG acc[2];
            s[phase].Finish(window, terms[phase], &acc[0], &acc[1]);
            for (ULONG side = 0; side < 2; ++side)
                out[4 * i + 2 * phase + side] = Saturate32((acc[side] >> 30) * sign);
        }
    }
    return 2 * frames;
}

ULONG Final(FinalStage& stage, const LONG* first, ULONG frames, LONG* out) {
    if (frames == 0)
        return 0;
    LONGLONG window[2];
    SumWindow(first, kFinalTaps, window);
    const auto slide = SlidingWindow(window, kFinalTaps);
    const auto round = [](LONGLONG* v) {
        v[0] = RoundQ31(v[0]);
        v[1] = RoundQ31(v[1]);
    };
    if (stage.rowPairs != nullptr && stage.rowTerms != nullptr) {
        return StepFinal(stage, first, frames, out, slide,
                         [&](const LONG* newest, ULONG p, bool blended, LONGLONG* a, LONGLONG* b) {
                             const LONG* pair = stage.rowPairs + p * 2 * kFinalTaps;
                             BiasedSum sa;
                             BiasedSum sb;
                             if (blended)
                                 LaidOutRowPair<true>(sa, sb, pair, newest);
                             else
                                 LaidOutRowPair<false>(sa, sb, pair, newest);
                             sa.Finish(window, stage.rowTerms[p], &a[0], &a[1]);
                             round(a);
                             if (blended) {
                                 sb.Finish(window, stage.rowTerms[p + 1], &b[0], &b[1]);
                                 round(b);
                             }
                         });
    }
    return StepFinal(stage, first, frames, out, slide,
                     [&](const LONG* newest, ULONG p, bool blended, LONGLONG* a, LONGLONG* b) {
                         BiasedSum sa;
                         BiasedSum sb;
                         if (blended)
                             Dot<true>(sa, sb, kTableFinal[p], kTableFinal[p + 1], kFinalTaps,
                                       newest);
                         else
                             Dot(sa, kTableFinal[p], kFinalTaps, newest);
                         sa.Finish(window, &a[0], &a[1]);
                         round(a);
                         if (blended) {
                             sb.Finish(window, &b[0], &b[1]);
                             round(b);
                         }
                     });
}

} // namespace fir::sse2
