#include "driver/dsp/sample_rate_converter.h"

#include "driver/dsp/fixed_point.h"
#include "driver/dsp/stage_tables.h"

namespace {

enum StageId : UCHAR {
    A1,
    A2,
    B1,
    B2,
    C1,
    C2,
    D1,
    D2,
    E1,
    E2,
    H1,
    H2,
    I1,
    I2,
    J1,
    J2,
    K1,
    K2,
    K3,
    F
};

enum StageType : UCHAR { kRational, kInterpolate2, kFinal };

struct StageInfo {
    UCHAR kind;
    StageType type;
    const LONG* table;
    ULONG interpolation;
    ULONG decimation;
    ULONG taps; // also the history the stage keeps
    LONG gain;  // Q15, 32768 = +1.0; the sign of this use
};

using K = SampleRateConverter;

// The part of a shared table of `size` coefficients that a use of L x T of them takes: the
// middle, so that the use stays symmetric (linear phase) and keeps the larger coefficients.
constexpr const LONG* Centred(const LONG* table, ULONG size, ULONG l, ULONG taps) {
    return table + (size - l * taps) / 2;
}

// Every table has a positive gain at DC, so every use has a positive gain: the chains pass
// DC and the passband with gain +1. (For the factor-2 interpolations the gain field is the
// sign of the use.)
constexpr StageInfo kStages[] = {
    /* A1 */ {K::kA, kRational, Centred(kTableA, kTableASize, 160, 102), 160, 147, 102, 20480},
    /* A2 */ {K::kA, kRational, Centred(kTableA, kTableASize, 147, 111), 147, 160, 111, 18816},
    /* B1 */ {K::kB, kRational, Centred(kTableB, kTableBSize, 160, 23), 160, 147, 23, 20480},
    /* B2 */ {K::kB, kRational, Centred(kTableB, kTableBSize, 147, 25), 147, 160, 25, 18816},
    /* C1 */ {K::kC, kRational, Centred(kTableC, kTableCSize, 80, 136), 80, 147, 136, 10240},
    /* C2 */ {K::kC, kRational, Centred(kTableC, kTableCSize, 147, 74), 147, 80, 74, 18816},
    /* D1 */ {K::kD, kRational, Centred(kTableD, kTableDSize, 147, 19), 147, 80, 19, 18816},
    /* D2 */ {K::kD, kRational, Centred(kTableD, kTableDSize, 80, 35), 80, 147, 35, 10240},
    /* E1 */ {K::kE, kRational, Centred(kTableE, kTableESize, 160, 16), 160, 147, 16, 20480},
    /* E2 */ {K::kE, kRational, Centred(kTableE, kTableESize, 147, 17), 147, 160, 17, 18816},
    /* H1 */ {K::kH, kInterpolate2, kTableH, 2, 1, 52, 1},
    /* H2 */ {K::kH, kRational, kTableH, 1, 2, 104, 16384},
    /* I1 */ {K::kI, kInterpolate2, kTableI, 2, 1, 96, 1},
    /* I2 */ {K::kI, kRational, kTableI, 1, 2, 192, 16384},
    /* J1 */ {K::kJ, kInterpolate2, kTableJ, 2, 1, 16, 1},
    /* J2 */ {K::kJ, kRational, kTableJ, 1, 2, 32, 16384},
    /* K1 */ {K::kK, kRational, kTableK1, 2, 1, 16, kGainOne},
    /* K2 */ {K::kK, kRational, kTableK2, 1, 2, 208, 16384},
    /* K3 */ {K::kK, kRational, kTableK, 1, 4, 208, 16384},
    /* F  */ {K::kF, kFinal, nullptr, 1, 1, kFinalTaps, 0},
};

constexpr ULONG kRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};

struct Chain {
    UCHAR length;
    UCHAR stages[SampleRateConverter::kMaxChainStages];
};

// [input][output], in the order applied.
constexpr Chain kChains[6][6] = {
    {{1, {F}},
     {2, {F, A1}},
     {2, {I1, F}},
     {3, {F, A1, H1}},
     {3, {I1, J1, F}},
     {4, {F, A1, H1, K1}}},
    {{2, {A2, F}}, {1, {F}}, {2, {F, C2}}, {2, {F, H1}}, {3, {F, C2, J1}}, {3, {F, H1, K1}}},
    {{2, {I2, F}}, {2, {C1, F}}, {1, {F}}, {2, {F, B1}}, {2, {J1, F}}, {3, {F, B1, K1}}},
    {{3, {H2, A2, F}}, {2, {H2, F}}, {2, {B2, F}}, {1, {F}}, {2, {F, D1}}, {2, {F, K1}}},
    {{3, {J2, I2, F}}, {3, {J2, C1, F}}, {2, {J2, F}}, {2, {D2, F}}, {1, {F}}, {2, {F, E1}}},
    {{3, {K3, A2, F}}, {2, {K3, F}}, {3, {K2, B2, F}}, {2, {K2, F}}, {2, {E2, F}}, {1, {F}}},
};

// The coefficients a stage's phase-by-phase layout takes (none with L = 1: the table is it).
constexpr ULONG PhaseCoefficients(const StageInfo& info) {
    return info.type == kRational && info.interpolation > 1 ? info.interpolation * info.taps : 0;
}
// The phases it lays out.
constexpr ULONG PhaseCount(const StageInfo& info) {
    return PhaseCoefficients(info) > 0 ? info.interpolation : 0;
}

// The most words `words` of a stage gives that any chain takes.
constexpr ULONG MostOverChains(ULONG (*words)(const StageInfo&)) {
    ULONG most = 0;
    for (const auto& row : kChains) {
        for (const Chain& chain : row) {
            ULONG sum = 0;
            for (ULONG i = 0; i < chain.length; ++i)
                sum += words(kStages[chain.stages[i]]);
            most = sum > most ? sum : most;
        }
    }
    return most;
}

int RateIndex(ULONG rate) {
    for (int i = 0; i < 6; ++i)
        if (kRates[i] == rate)
            return i;
    return -1;
}

} // namespace

bool SampleRateConverter::Init(ULONG inputRate, ULONG outputRate) {
    static_assert(MostOverChains(PhaseCoefficients) == kPhaseRoom);
    static_assert(MostOverChains(PhaseCount) == kPhaseTermRoom);
    chain_ = nullptr;
    chainLength_ = 0;
    if (!finalLaidOut_) {
        LayOutFinalRows(finalRowPairs_, finalRowTerms_);
        LayOutFinalRowsWide(wideRows_);
        finalLaidOut_ = true;
    }
    final_ = {};
    final_.rowPairs = finalRowPairs_;
    final_.rowTerms = finalRowTerms_;
    final_.wideRows = wideRows_;
    for (PolyphaseStage& stage : stages_)
        stage = {};
    const int in = RateIndex(inputRate);
    const int out = RateIndex(outputRate);
    if (in < 0 || out < 0)
        return false;
    const Chain& chain = kChains[in][out];
    chain_ = chain.stages;
    chainLength_ = chain.length;
    ULONG laidOut = 0;
    ULONG phaseCount = 0;
    for (ULONG i = 0; i < chainLength_; ++i) {
        const StageInfo& info = kStages[chain_[i]];
        histories_[info.kind].Init(info.taps);
        PolyphaseStage& stage = stages_[info.kind];
        stage = {info.table, info.interpolation, info.decimation, info.taps, info.gain, 0};
        if (const ULONG size = PhaseCoefficients(info); size > 0) {
            LayOutPhases(info.table, info.interpolation, info.taps, phases_ + laidOut,
                         phaseTerms_ + phaseCount);
            stage.phases = phases_ + laidOut;
            stage.phaseTerms = phaseTerms_ + phaseCount;
            LayOutPhasesWide(stage, widePhases_ + laidOut);
            laidOut += size;
            phaseCount += info.interpolation;
        }
        if (info.type == kRational)
            FoldIfSymmetric(stage);
    }
    return true;
}

void SampleRateConverter::SetRatioOffset(LONG offset) {
    if (offset > kMaxRatioOffset)
        offset = kMaxRatioOffset;
    else if (offset < -kMaxRatioOffset)
        offset = -kMaxRatioOffset;
    final_.offset = offset;
}

ULONG SampleRateConverter::RunChunk(const LONG* interleaved, ULONG frames, ULONG* result,
                                    const KernelForms& forms) {
    const LONG* input = interleaved;
    ULONG count = frames;
    ULONG target = 0;
    for (ULONG i = 0; i < chainLength_; ++i) {
        const StageInfo& info = kStages[chain_[i]];
        const HistoryWindow window = histories_[info.kind].Append(input, count);
        const LONG* first = window.first;
        LONG* out = work_[target];
        switch (info.type) {
        case kRational:
            count = FirRational(stages_[info.kind], first, window.frames, out, forms);
            break;
        case kInterpolate2:
            count =
                FirInterpolate2(info.table, info.taps, info.gain, first, window.frames, out, forms);
            break;
        case kFinal:
            count = FirFinal(final_, first, window.frames, out, forms);
            break;
        }
        input = out;
        *result = target;
        target ^= 1;
    }
    return count;
}

ULONG SampleRateConverter::Process(const LONG* left, const LONG* right, ULONG frames, LONG* leftOut,
                                   LONG* rightOut, ULONG capacity, const KernelForms& forms) {
    ULONG written = 0;
    LONG chunk[2 * kChunkFrames];
    for (ULONG done = 0; done < frames && chainLength_ > 0;) {
        const ULONG n = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        for (ULONG i = 0; i < n; ++i) {
            chunk[2 * i] = left[done + i] >> 8;
            chunk[2 * i + 1] = right[done + i] >> 8;
        }
        done += n;
        ULONG buffer = 0;
        const ULONG produced = RunChunk(chunk, n, &buffer, forms);
        const LONG* out = work_[buffer];
        for (ULONG i = 0; i < produced && written < capacity; ++i, ++written) {
            leftOut[written] = Saturate24(out[2 * i]);
            rightOut[written] = Saturate24(out[2 * i + 1]);
        }
    }
    return written;
}
