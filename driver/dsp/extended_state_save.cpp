#include "driver/dsp/extended_state_save.h"

bool Avx2Available() {
    return ExIsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) &&
           (RtlGetEnabledExtendedFeatures(XSTATE_MASK_AVX) & XSTATE_MASK_AVX) != 0;
}

bool ExtendedStateSave::Save(bool avx2, XSTATE_SAVE* state) {
    return avx2 && NT_SUCCESS(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, state));
}

ExtendedStateSave::ExtendedStateSave(bool avx2) : forms_(Save(avx2, &state_)) {}

ExtendedStateSave::~ExtendedStateSave() {
    if (forms_.Avx2())
        KeRestoreExtendedProcessorState(&state_);
}
