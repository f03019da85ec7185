// The resampling kernels. Frames are interleaved stereo 24-bit values; a kernel reads its
// input from `first` on, reaching back into the history in front of it (at least taps - 1
// frames, StageHistory keeps them), and writes interleaved output frames. Integer only; a
// stage's phase carries over from call to call.
#pragma once

#include "driver/dsp/kernel_forms.h"
#include "driver/dsp/stage_tables.h"
#include "platform/kernel/wdm.h"

// A polyphase stage: interpolate by L, decimate by M, T taps per phase from `table` (a
// prototype of at least L x T coefficients, Q30 sums). `gain` is signed Q15 with 32768 as
// +1.0: the sign of a use lives here, never in a shared table. With L > 1 the taps of a phase
// lie L coefficients apart in the prototype; `phases` and `phaseTerms`, when set, hold the
// same coefficients laid out phase by phase for the fast kernel (LayOutPhases).
struct PolyphaseStage {
    const LONG* table;
    ULONG interpolation; // L
    ULONG decimation;    // M
    ULONG taps;          // T
    LONG gain;
    ULONG phase;                           // 0..L-1 between calls
    const LONG* phases = nullptr;          // L x T words: phase d's taps from phases + d T on
    const ULONGLONG* phaseTerms = nullptr; // L words: what each phase's sum is corrected by
    const LONG* widePhases = nullptr;      // L x T words: the AVX2 forms' own (LayOutPhasesWide)
    ULONG wideInverse = 0;                 // and where phase d lies in them: d x this mod L
    bool folded = false;                   // L = 1 and symmetric coefficients: FirRational folds

    // What the fast kernels carry from call to call about the newest frames, beside the phase:
    // it belongs with the history the stage reads, so both restart together (RestartStage).
    struct Carried {
        bool valid;
        bool folding;              // kept by the folded kernel (else by the unfolded one)
        bool summed;               // `sums` are current (the AVX2 forms need none and leave them)
        LONGLONG sums[2];          // each channel's sum over the T - 1 newest frames
        ULONG narrow;              // how many of the newest frames lie within 31 bits (<= T - 1)
        ULONGLONG coefficientTerm; // the folded kernel's, for `table`
    } carried = {};
};

// A stage starts again, its history refilled with silence: phase 0, nothing carried.
inline void RestartStage(PolyphaseStage& stage) {
    stage.phase = 0;
    stage.carried = {};
}

// Marks a stage with L = 1 and symmetric coefficients as folded, so that FirRational runs it
// as FirSymmetric (the same samples, half the multiplications).
void FoldIfSymmetric(PolyphaseStage& stage);

// Writes the L phases of `table` (phase d's tap k is table[d + k L]) one after the other into
// `phases` (L x T words), in the order and form the fast kernel reads them, and what the fast
// kernel corrects each phase's sum by into `terms` (L words).
void LayOutPhases(const LONG* table, ULONG interpolation, ULONG taps, LONG* phases,
                  ULONGLONG* terms);
// The stage's phases laid out for the AVX2 kernels (L x T words in `wide`, which the stage then
// reads): in the order its outputs take them (phase s x M mod L at place s), each phase's taps
// unbiased, eight at a time in the order of a register's lanes, so that one load gives four
// taps' coefficients in the lanes' low words and a shift the next four. False, and nothing laid
// out, where M and L share a factor (the outputs do not take every phase in turn). A stage
// without them runs the AVX2 forms from the SSE2 layout, reordering as it reads.
bool LayOutPhasesWide(PolyphaseStage& stage, LONG* wide);

inline constexpr LONG kGainOne = 32768;

// For each input frame, the outputs of every phase d < L (stepping d by M), each channel
// (G x (sum of x[newest - k] x table[d + k L]) >> 30) >> 15 saturated to 32 bits. Returns
// the frames written (at most frames x ceil(L / M)). A folded stage runs as FirSymmetric.
ULONG FirRational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out,
                  const KernelForms& forms = KernelForms::Baseline());

// FirRational for a stage with L = 1 whose T coefficients are symmetric (h[k] = h[T-1-k], a
// linear-phase filter): the frames that meet equal coefficients are added first, so each pair
// takes one multiplication. The same sums, exactly: every term is an integer product.
ULONG FirSymmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out,
                   const KernelForms& forms = KernelForms::Baseline());
// What a shifted history (StageHistoryOf::AppendOffset) adds to every word for
// FirSymmetricShifted.
inline constexpr ULONG kShiftedFrameOffset = 1u << 30;
// FirSymmetric given, beside the frames, the same frames with every word plus 2^30 (`shifted`,
// from a history kept alike): the sum of two shifted frames is their sum biased by 2^31, as the
// fast kernel's unsigned multiplications take it, with no step of its own. The same samples.
ULONG FirSymmetricShifted(PolyphaseStage& stage, const LONG* first, const LONG* shifted,
                          ULONG frames, LONG* out,
                          const KernelForms& forms = KernelForms::Baseline());
// Whether the T coefficients from `table` on are symmetric (FirSymmetric may run them).
bool IsSymmetric(const LONG* table, ULONG taps);

// Interpolation by two: `table` holds the two phases interleaved (2 x taps coefficients,
// each phase summing to 2^30 for unity). Two output frames per input frame, multiplied by
// `sign` (+1 or -1, the use's polarity). Returns 2 x frames.
ULONG FirInterpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                      LONG* out, const KernelForms& forms = KernelForms::Baseline());

// The final variable-ratio stage: `position` is the output's place between two input
// frames as a 30-bit fraction; each output advances it by 2^30 + offset. Rows p and p + 1
// of the fractional-delay bank are blended by the lower bits. Rounded to the nearest value,
// so at offset 0 the output is the input 12 frames late, unchanged.
struct FinalStage {
    LONGLONG position;
    LONG offset;
    // The bank laid out for the fast kernel (LayOutFinalRows), when set.
    const LONG* rowPairs = nullptr;
    const ULONGLONG* rowTerms = nullptr;
    // The bank laid out for the AVX2 kernel (LayOutFinalRowsWide), when set: without it the
    // AVX2 forms run the SSE2 kernel.
    const LONG* wideRows = nullptr;
};
inline constexpr ULONG kFinalRowPairWords = kFinalPhases * 2 * kFinalTaps; // p and p + 1, p < 256
inline constexpr ULONG kFinalRowTermWords = kFinalPhases + 1;
// Lays out the fractional-delay bank for the fast final kernel: rows p and p + 1 together in
// `pairs` (kFinalRowPairWords), each row's correction in `terms` (kFinalRowTermWords).
void LayOutFinalRows(LONG* pairs, ULONGLONG* terms);
// The bank laid out for the AVX2 kernel (kFinalRowPairWords in `pairs`): rows p and p + 1 side
// by side in each lane, four taps a register.
void LayOutFinalRowsWide(LONG* pairs);
ULONG FirFinal(FinalStage& stage, const LONG* first, ULONG frames, LONG* out,
               const KernelForms& forms = KernelForms::Baseline());
