// The history of a linear-phase (folded) stage kept twice: the frames as they are, and each
// word plus 2^30, from which the folded kernel with a step of one sums two frames already
// biased for its unsigned multiplications (FirSymmetricShifted). Both are appended alike.
#pragma once

#include "driver/dsp/fir_kernels.h"
#include "driver/dsp/stage_history.h"

template <ULONG RoomFrames>
class FoldedStageHistory {
public:
    // h frames of silence in both.
    void Init(ULONG historyFrames) {
        plain_.Init(historyFrames);
        shifted_.Init(historyFrames, kShiftedFrameOffset);
    }
    // Appends `count` frames to both and runs `stage` over the frames taken (all of them
    // unless more than the room) into `out` (FirRational's samples); returns the frames
    // written.
    ULONG Run(PolyphaseStage& stage, const LONG* frames, ULONG count, LONG* out,
              const KernelForms& forms = KernelForms::Baseline()) {
        const HistoryWindow plain = plain_.Append(frames, count);
        const HistoryWindow shifted = shifted_.AppendOffset(frames, count, kShiftedFrameOffset);
        if (!stage.folded)
            return FirRational(stage, plain.first, plain.frames, out, forms);
        return FirSymmetricShifted(stage, plain.first, shifted.first, plain.frames, out, forms);
    }

private:
    StageHistoryOf<RoomFrames> plain_;
    StageHistoryOf<RoomFrames> shifted_;
};
