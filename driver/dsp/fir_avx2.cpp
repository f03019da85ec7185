// The resampling kernels with AVX2 integer instructions, for calls that run inside a save of the
// extended processor state (KernelForms::Avx2). Only the inner sums are AVX2 code, each function
// marked for it; the stepping around them is the baseline code the other forms share, so that
// nothing else in the driver is compiled for AVX2.
//
// Four frames of interleaved stereo fill a register. vpmuldq multiplies the signed low words of
// its 64-bit lanes exactly, so a tap is its 64-bit product as the scalar kernels form it: no
// bias, no correction. A folded filter adds its two frames in 32 bits first, which is exact
// while both lie within 31 bits (what the stage carries tells, as for the SSE2 form); the sums
// wrap at 64 bits exactly as the scalar sums do. These forms need no window sums: they keep what
// a stage carries between calls (the folded stage's count of narrow frames) and leave the sums
// for the SSE2 form to read from the history when it runs the stage's next call.
#include <immintrin.h>

#include "driver/dsp/fir_carried.h"
#include "driver/dsp/fir_kernel_forms.h"

#define QX_AVX2 __attribute__((target("avx2")))

namespace fir::avx2 {

namespace {

using carried::LeaveWindow;

constexpr ULONG kBias = 0x80000000u;

QX_AVX2 __m256i Load(const LONG* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The 64-bit lanes of `v` summed.
QX_AVX2 LONGLONG SumOfLanes(__m256i v) {
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1);
}

// Four frames x (L, R in the low and high word of each 64-bit lane) times the coefficients in
// the low words of c, added to the left and right sums.
struct Sums {
    __m256i left;
    __m256i right;
};
QX_AVX2 inline void AddProducts(Sums& s, __m256i x, __m256i c) {
    s.left = _mm256_add_epi64(s.left, _mm256_mul_epi32(x, c));
    s.right = _mm256_add_epi64(s.right, _mm256_mul_epi32(_mm256_srli_epi64(x, 32), c));
}

// The lanes of two pairs of sums summed into {first left, first right, second left, second
// right}, in one register: the lanes of left and right paired side by side and added, then the
// two halves of the register.
QX_AVX2 void SumOfLanesOfFour(const Sums& first, const Sums& second, LONGLONG sums[4]) {
    const __m256i u0 = _mm256_add_epi64(_mm256_unpacklo_epi64(first.left, first.right),
                                        _mm256_unpackhi_epi64(first.left, first.right));
    const __m256i u1 = _mm256_add_epi64(_mm256_unpacklo_epi64(second.left, second.right),
                                        _mm256_unpackhi_epi64(second.left, second.right));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums),
                        _mm256_add_epi64(_mm256_permute2x128_si256(u0, u1, 0x20),
                                         _mm256_permute2x128_si256(u0, u1, 0x31)));
}

// The folded sums of the four outputs at newest, newest + 1, ..., newest + 3 (a step of one):
// the frames of tap k for the four outputs lie next to each other on both sides, so one load
// each and one coefficient serve all four. Lane j of the results is output j's.
QX_AVX2 void FoldedQuadSums(const LONG* h, ULONG taps, const LONG* newest, LONGLONG left[4],
                            LONGLONG right[4]) {
    const ULONG half = taps / 2;
    const LONG* nearer = newest;                   // tap k's frames at nearer - 2k
    const LONG* farther = newest - 2 * (taps - 1); // and at farther + 2k
    Sums a = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    Sums b = a;
    ULONG k = 0;
    for (; k + 2 <= half; k += 2, nearer -= 4, farther += 4) {
        AddProducts(a, _mm256_add_epi32(Load(nearer), Load(farther)), _mm256_set1_epi32(h[k]));
        AddProducts(b, _mm256_add_epi32(Load(nearer - 2), Load(farther + 2)),
                    _mm256_set1_epi32(h[k + 1]));
    }
    if (k < half)
        AddProducts(a, _mm256_add_epi32(Load(nearer), Load(farther)), _mm256_set1_epi32(h[k]));
    if (taps % 2 != 0)
        AddProducts(b, Load(newest - 2 * half), _mm256_set1_epi32(h[half]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(left), _mm256_add_epi64(a.left, b.left));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(right), _mm256_add_epi64(a.right, b.right));
}

// The folded sums of the eight outputs at newest, ..., newest + 7 (a step of one), as
// FoldedQuadSums forms four: each tap's coefficient serves two registers of frames on each
// side. Lane j of the first four results is output j's, of the second output j + 4's.
QX_AVX2 void FoldedOctSums(const LONG* h, ULONG taps, const LONG* newest, LONGLONG left[8],
                           LONGLONG right[8]) {
    const ULONG half = taps / 2;
    const LONG* nearer = newest;
    const LONG* farther = newest - 2 * (taps - 1);
    Sums a = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    Sums b = a;
    for (ULONG k = 0; k < half; ++k, nearer -= 2, farther += 2) {
        const __m256i c = _mm256_set1_epi32(h[k]);
        AddProducts(a, _mm256_add_epi32(Load(nearer), Load(farther)), c);
        AddProducts(b, _mm256_add_epi32(Load(nearer + 8), Load(farther + 8)), c);
    }
    if (taps % 2 != 0) {
        const __m256i c = _mm256_set1_epi32(h[half]);
        AddProducts(a, Load(newest - 2 * half), c);
        AddProducts(b, Load(newest - 2 * half + 8), c);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(left), a.left);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(left + 4), b.left);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(right), a.right);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(right + 4), b.right);
}

// The folded sums of the one output at newest: four taps a register, the nearer side's frames
// turned round to meet the farther side's in tap order.
QX_AVX2 void FoldedSums(const LONG* h, ULONG taps, const LONG* newest, LONGLONG* left,
                        LONGLONG* right) {
    const ULONG half = taps / 2;
    const LONG* nearer = newest;
    const LONG* farther = newest - 2 * (taps - 1);
    Sums s = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    ULONG k = 0;
    for (; k + 4 <= half; k += 4) {
        // Frames k + 3 .. k before newest, in memory order: turned to k .. k + 3.
        const __m256i near = _mm256_permute4x64_epi64(Load(nearer - 2 * k - 6), 0x1B);
        const __m256i c =
            _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + k)));
        AddProducts(s, _mm256_add_epi32(near, Load(farther + 2 * k)), c);
    }
    LONGLONG l = SumOfLanes(s.left);
    LONGLONG r = SumOfLanes(s.right);
    for (; k < half; ++k) {
        const LONG* a = nearer - 2 * k;
        const LONG* b = farther + 2 * k;
        l += (static_cast<LONGLONG>(a[0]) + b[0]) * h[k];
        r += (static_cast<LONGLONG>(a[1]) + b[1]) * h[k];
    }
    if (taps % 2 != 0) {
        const LONG* middle = newest - 2 * half;
        l += static_cast<LONGLONG>(middle[0]) * h[half];
        r += static_cast<LONGLONG>(middle[1]) * h[half];
    }
    *left = l;
    *right = r;
}

// The sums of four consecutive phases d .. d + 3 at one newest frame, from the prototype table
// (`h` at phase d; tap k of phase d at h[k x stride]): each tap's four coefficients lie side by
// side, and each frame meets all four.
QX_AVX2 void PhaseQuadSums(const LONG* h, ULONG stride, ULONG taps, const LONG* newest,
                           LONGLONG left[4], LONGLONG right[4]) {
    Sums s = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    for (ULONG k = 0; k < taps; ++k, h += stride, newest -= 2) {
        const __m256i c =
            _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)));
        s.left = _mm256_add_epi64(s.left, _mm256_mul_epi32(_mm256_set1_epi32(newest[0]), c));
        s.right = _mm256_add_epi64(s.right, _mm256_mul_epi32(_mm256_set1_epi32(newest[1]), c));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(left), s.left);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(right), s.right);
}

// The sums of the interpolation by two for the four input frames from newest on: phase p, side
// (left, right), frame j in sums[p][side][j]. Tap k's frames for the four lie side by side and
// meet one coefficient of each phase (the phases interleaved in `table`).
QX_AVX2 void Interpolate2QuadSums(const LONG* table, ULONG taps, const LONG* newest,
                                  LONGLONG sums[2][2][4]) {
    Sums phase[2] = {{_mm256_setzero_si256(), _mm256_setzero_si256()},
                     {_mm256_setzero_si256(), _mm256_setzero_si256()}};
    const LONG* x = newest;
    for (ULONG k = 0; k < taps; ++k, x -= 2) {
        const __m256i frames = Load(x);
        AddProducts(phase[0], frames, _mm256_set1_epi32(table[2 * k]));
        AddProducts(phase[1], frames, _mm256_set1_epi32(table[2 * k + 1]));
    }
    for (ULONG p = 0; p < 2; ++p) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums[p][0]), phase[p].left);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums[p][1]), phase[p].right);
    }
}

// Four taps c0..c3 as the SSE2 form lays them out (biased, as [c1 c3 c0 c2]) for the frames of
// taps k + 3 .. k, which lie in memory in that order: c3 c2 c1 c0 in the low words of the four
// lanes, unbiased.
QX_AVX2 __m256i LaidOutQuad(const LONG* laid) {
    const __m256i order = _mm256_setr_epi32(1, 1, 3, 3, 0, 0, 2, 2);
    const __m256i c =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(laid)));
    return _mm256_xor_si256(_mm256_permutevar8x32_epi32(c, order),
                            _mm256_set1_epi32(static_cast<int>(kBias)));
}

// The sums of one output over a phase laid out by the SSE2 form's LayOutPhases: biased, each
// group of four taps as LaidOutQuad reads it, the last taps mod 4 in order.
QX_AVX2 void LaidOutSums(const LONG* h, ULONG taps, const LONG* newest, LONGLONG* left,
                         LONGLONG* right) {
    Sums s = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    const ULONG quads = taps - taps % 4;
    const LONG* x = newest - 6;
    for (ULONG k = 0; k < quads; k += 4, x -= 8)
        AddProducts(s, Load(x), LaidOutQuad(h + k));
    LONGLONG l = SumOfLanes(s.left);
    LONGLONG r = SumOfLanes(s.right);
    for (ULONG k = quads; k < taps; ++k) {
        const LONGLONG c = static_cast<LONG>(static_cast<ULONG>(h[k]) ^ kBias);
        l += newest[-2 * static_cast<LONG>(k)] * c;
        r += newest[1 - 2 * static_cast<LONG>(k)] * c;
    }
    *left = l;
    *right = r;
}

// The sums of one output over a phase laid out wide (LayOutPhases below): eight taps a load, the
// nearer four in the low words of the lanes, the farther four in the high words; then a quad
// sign-extended, then the last taps mod 4 in order.
QX_AVX2 void WideSums(const LONG* h, ULONG taps, const LONG* newest, LONGLONG* left,
                      LONGLONG* right) {
    Sums a = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    Sums b = a;
    const LONG* x = newest - 6; // the frames of taps k + 3 .. k
    ULONG k = 0;
    for (; k + 8 <= taps; k += 8, x -= 16, h += 8) {
        const __m256i c = Load(h);
        AddProducts(a, Load(x), c);
        AddProducts(b, Load(x - 8), _mm256_srli_epi64(c, 32));
    }
    if (k + 4 <= taps) {
        AddProducts(a, Load(x),
                    _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h))));
        k += 4;
        h += 4;
    }
    LONGLONG l = SumOfLanes(_mm256_add_epi64(a.left, b.left));
    LONGLONG r = SumOfLanes(_mm256_add_epi64(a.right, b.right));
    for (; k < taps; ++k, ++h) {
        l += static_cast<LONGLONG>(newest[-2 * static_cast<LONG>(k)]) * *h;
        r += static_cast<LONGLONG>(newest[1 - 2 * static_cast<LONG>(k)]) * *h;
    }
    *left = l;
    *right = r;
}

// The sums of two outputs (each its phase laid out wide from h[j] on, its newest frame at
// newest[j]) as WideSums forms one, side by side so that neither waits on the other:
// sums = {left 0, right 0, left 1, right 1}.
QX_AVX2 void WidePairSums(const LONG* const h[2], ULONG taps, const LONG* const newest[2],
                          LONGLONG sums[4]) {
    Sums s[2] = {{_mm256_setzero_si256(), _mm256_setzero_si256()},
                 {_mm256_setzero_si256(), _mm256_setzero_si256()}};
    const LONG* c0 = h[0];
    const LONG* c1 = h[1];
    const LONG* x0 = newest[0] - 6;
    const LONG* x1 = newest[1] - 6;
    ULONG k = 0;
    for (; k + 8 <= taps; k += 8, x0 -= 16, x1 -= 16, c0 += 8, c1 += 8) {
        const __m256i near0 = Load(c0);
        const __m256i near1 = Load(c1);
        AddProducts(s[0], Load(x0), near0);
        AddProducts(s[1], Load(x1), near1);
        AddProducts(s[0], Load(x0 - 8), _mm256_srli_epi64(near0, 32));
        AddProducts(s[1], Load(x1 - 8), _mm256_srli_epi64(near1, 32));
    }
    if (k + 4 <= taps) {
        AddProducts(s[0], Load(x0),
                    _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c0))));
        AddProducts(s[1], Load(x1),
                    _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c1))));
        k += 4;
        c0 += 4;
        c1 += 4;
    }
    SumOfLanesOfFour(s[0], s[1], sums);
    for (; k < taps; ++k, ++c0, ++c1) {
        const LONG back = -2 * static_cast<LONG>(k);
        sums[0] += static_cast<LONGLONG>(newest[0][back]) * *c0;
        sums[1] += static_cast<LONGLONG>(newest[0][back + 1]) * *c0;
        sums[2] += static_cast<LONGLONG>(newest[1][back]) * *c1;
        sums[3] += static_cast<LONGLONG>(newest[1][back + 1]) * *c1;
    }
}

// The sums of rows p and p + 1 (the second only when `both`) of the final stage's bank laid out
// wide (LayOutFinalRows below): four taps a register, row p's coefficients in the low words of
// the lanes, row p + 1's in the high words, over the same frames.
QX_AVX2 void WideRowPairSums(const LONG* pair, bool both, const LONG* newest, LONGLONG a[2],
                             LONGLONG b[2]) {
    static_assert(kFinalTaps % 4 == 0);
    Sums sa = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    Sums sb = sa;
    const LONG* x = newest - 6;
    for (ULONG k = 0; k < kFinalTaps; k += 4, x -= 8, pair += 8) {
        const __m256i frames = Load(x);
        const __m256i rights = _mm256_srli_epi64(frames, 32);
        const __m256i c = Load(pair);
        sa.left = _mm256_add_epi64(sa.left, _mm256_mul_epi32(frames, c));
        sa.right = _mm256_add_epi64(sa.right, _mm256_mul_epi32(rights, c));
        if (both) {
            const __m256i next = _mm256_srli_epi64(c, 32);
            sb.left = _mm256_add_epi64(sb.left, _mm256_mul_epi32(frames, next));
            sb.right = _mm256_add_epi64(sb.right, _mm256_mul_epi32(rights, next));
        }
    }
    LONGLONG sums[4];
    SumOfLanesOfFour(sa, sb, sums);
    a[0] = sums[0];
    a[1] = sums[1];
    b[0] = sums[2];
    b[1] = sums[3];
}

void NoFrameStep(ULONG, const LONG*) {}

// `count` output frames from their sums, with the stage's gain.
inline void ApplyGains(const LONGLONG* left, const LONGLONG* right, ULONG count, LONG gain,
                       LONG* out) {
    for (ULONG j = 0; j < count; ++j) {
        out[2 * j] = ApplyGain(left[j], gain);
        out[2 * j + 1] = ApplyGain(right[j], gain);
    }
}

// The folded stage: eight (then four) outputs at a time with a step of one, else one at a time.
ULONG FoldedStage(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    const LONG* h = stage.table;
    const ULONG taps = stage.taps;
    LONGLONG window[2];
    ULONG plain = 0;
    if (!carried::OpenFoldedCall(stage, first, frames, out, window, &plain, false))
        return plain;
    ULONG done = 0;
    if (stage.decimation == 1 && stage.phase == 0) {
        const LONG gain = stage.gain; // read once: the outputs' stores may not alias it
        LONGLONG left[8];
        LONGLONG right[8];
        for (; done + 8 <= frames; done += 8) {
            FoldedOctSums(h, taps, first + 2 * done, left, right);
            ApplyGains(left, right, 8, gain, out + 2 * done);
        }
        for (; done + 4 <= frames; done += 4) {
            FoldedQuadSums(h, taps, first + 2 * done, left, right);
            ApplyGains(left, right, 4, gain, out + 2 * done);
        }
    }
    const ULONG produced =
        done + StepPhases(stage, first + 2 * done, frames - done, out + 2 * done, NoFrameStep,
                          [&](const LONG* newest, ULONG, LONGLONG* left, LONGLONG* right) {
                              FoldedSums(h, taps, newest, left, right);
                          });
    LeaveWindow(stage);
    return produced;
}

// A stage laid out wide: StepPhases' stepping, its outputs' places (newest frame, phase) listed
// a batch at a time, then formed two at a time. The phases lie in the order the outputs take
// them, so each output's coefficients follow the last one's in memory.
ULONG WideStage(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    constexpr ULONG kBatch = 16;
    const LONG* newest[kBatch];
    const LONG* phase[kBatch];
    const LONG* wide = stage.widePhases;
    const ULONG l = stage.interpolation;
    const ULONG taps = stage.taps;
    const LONG gain = stage.gain;
    ULONG d = stage.phase;
    ULONG slot = d * stage.wideInverse % l; // where phase d lies
    ULONG produced = 0;
    ULONG listed = 0;
    const auto form = [&] {
        LONG* to = out + 2 * produced;
        ULONG j = 0;
        for (; j + 2 <= listed; j += 2, to += 4) {
            LONGLONG sums[4];
            WidePairSums(phase + j, taps, newest + j, sums);
            for (ULONG w = 0; w < 4; ++w)
                to[w] = ApplyGain(sums[w], gain);
        }
        if (j < listed) {
            LONGLONG left;
            LONGLONG right;
            WideSums(phase[j], taps, newest[j], &left, &right);
            to[0] = ApplyGain(left, gain);
            to[1] = ApplyGain(right, gain);
        }
        produced += listed;
        listed = 0;
    };
    for (ULONG i = 0; i < frames; ++i) {
        for (; d < l; d += stage.decimation) {
            newest[listed] = first + 2 * i;
            phase[listed] = wide + slot * taps;
            slot = slot + 1 == l ? 0 : slot + 1;
            if (++listed == kBatch)
                form();
        }
        d -= l;
    }
    form();
    stage.phase = d;
    return produced;
}

} // namespace

namespace {

// An interpolating stage with a step of one (every phase of every frame in turn): four phases
// at a time from the prototype, the phases left over one at a time. StepPhases' stepping.
ULONG InterpolatingStage(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    const ULONG l = stage.interpolation;
    const ULONG taps = stage.taps;
    ULONG d = stage.phase;
    ULONG produced = 0;
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        while (d < l) {
            LONGLONG left[4];
            LONGLONG right[4];
            ULONG count = 1;
            if (d + 4 <= l) {
                PhaseQuadSums(stage.table + d, l, taps, newest, left, right);
                count = 4;
            } else {
                LaidOutSums(stage.phases + d * taps, taps, newest, &left[0], &right[0]);
            }
            ApplyGains(left, right, count, stage.gain, out + 2 * produced);
            produced += count;
            d += count;
        }
        d -= l;
    }
    stage.phase = d;
    return produced;
}

} // namespace

ULONG Rational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    const ULONG taps = stage.taps;
    if (stage.phases == nullptr || stage.phaseTerms == nullptr || taps == 0 || frames == 0)
        return sse2::Rational(stage, first, frames, out);
    // Nothing carried is needed here: the SSE2 form reads its sums from the history again.
    stage.carried.valid = false;
    if (stage.decimation == 1 && stage.interpolation >= 4)
        return InterpolatingStage(stage, first, frames, out);
    if (stage.widePhases != nullptr)
        return WideStage(stage, first, frames, out);
    return StepPhases(stage, first, frames, out, NoFrameStep,
                      [&](const LONG* newest, ULONG d, LONGLONG* left, LONGLONG* right) {
                          LaidOutSums(stage.phases + d * taps, taps, newest, left, right);
                      });
}

ULONG Symmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    return FoldedStage(stage, first, frames, out);
}

ULONG Interpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                   LONG* out) {
    ULONG done = 0;
    for (; taps > 0 && done + 4 <= frames; done += 4) {
        LONGLONG sums[2][2][4];
        Interpolate2QuadSums(table, taps, first + 2 * done, sums);
        for (ULONG j = 0; j < 4; ++j)
            for (ULONG p = 0; p < 2; ++p)
                for (ULONG side = 0; side < 2; ++side)
                    out[4 * (done + j) + 2 * p + side] =
                        Saturate32((sums[p][side][j] >> 30) * sign);
    }
    if (done < frames) // the frames left over (and a call without taps)
        sse2::Interpolate2(table, taps, sign, first + 2 * done, frames - done, out + 4 * done);
    return 2 * frames;
}

ULONG Final(FinalStage& stage, const LONG* first, ULONG frames, LONG* out) {
    if (const LONG* wide = stage.wideRows; wide != nullptr)
        return StepFinal(stage, first, frames, out, NoFrameStep,
                         [&](const LONG* newest, ULONG p, bool blended, LONGLONG* a, LONGLONG* b) {
                             WideRowPairSums(wide + p * 2 * kFinalTaps, blended, newest, a, b);
                             for (ULONG side = 0; side < 2; ++side) {
                                 a[side] = RoundQ31(a[side]);
                                 b[side] = RoundQ31(b[side]);
                             }
                         });
    return sse2::Final(stage, first, frames, out);
}

ULONG SymmetricShifted(PolyphaseStage& stage, const LONG* first, const LONG*, ULONG frames,
                       LONG* out) {
    return FoldedStage(stage, first, frames, out);
}

bool LayOutPhases(PolyphaseStage& stage, LONG* wide) {
    const ULONG interpolation = stage.interpolation;
    const ULONG taps = stage.taps;
    // The outputs take phases M apart (mod L): every phase in turn when M has an inverse mod L.
    ULONG inverse = 0;
    while (inverse < interpolation &&
           static_cast<ULONGLONG>(inverse) * stage.decimation % interpolation != 1 % interpolation)
        ++inverse;
    if (stage.table == nullptr || inverse == interpolation)
        return false;
    for (ULONG slot = 0; slot < interpolation; ++slot) {
        const ULONG d =
            static_cast<ULONG>(static_cast<ULONGLONG>(slot) * stage.decimation % interpolation);
        const LONG* tap = stage.table + d; // tap k at tap[k L]
        LONG* to = wide + slot * taps;
        ULONG k = 0;
        // Lane j takes taps k + 3 - j (low word) and k + 7 - j (high word): the frames of taps
        // k + 3 .. k lie in memory in that order.
        for (; k + 8 <= taps; k += 8, to += 8)
            for (ULONG j = 0; j < 4; ++j) {
                to[2 * j] = tap[(k + 3 - j) * interpolation];
                to[2 * j + 1] = tap[(k + 7 - j) * interpolation];
            }
        if (k + 4 <= taps) {
            for (ULONG j = 0; j < 4; ++j)
                to[j] = tap[(k + 3 - j) * interpolation];
            k += 4;
            to += 4;
        }
        for (; k < taps; ++k)
            *to++ = tap[k * interpolation];
    }
    stage.widePhases = wide;
    stage.wideInverse = inverse;
    return true;
}

void LayOutFinalRows(LONG* pairs) {
    for (ULONG p = 0; p < kFinalPhases; ++p)
        for (ULONG k = 0; k < kFinalTaps; k += 4)
            for (ULONG j = 0; j < 4; ++j) {
                LONG* lane = pairs + p * 2 * kFinalTaps + 2 * k + 2 * j;
                lane[0] = kTableFinal[p][k + 3 - j];
                lane[1] = kTableFinal[p + 1][k + 3 - j];
            }
}

} // namespace fir::avx2
