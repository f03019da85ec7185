// The owner of one save of the extended processor state (the AVX registers) around DSP work at
// DISPATCH_LEVEL or below: saved at construction, restored at destruction, at the same IRQL and
// on the same thread. Its Forms() allow the AVX2 kernels only while the save is live, and only
// when the save was asked for and succeeded; otherwise the SSE2 forms run, which give the same
// samples, so a processor without AVX2 or a save that fails is never heard and never fails.
#pragma once

#include "driver/dsp/kernel_forms.h"
#include "platform/kernel/wdm.h"

// Whether the processor offers AVX2 and the system enables the AVX state, so that saves of it
// can be made (any IRQL). Asked once per engine start, not per cycle.
bool Avx2Available();

class ExtendedStateSave {
public:
    // With `avx2` (what Avx2Available said) the AVX state is saved; without it nothing is.
    explicit ExtendedStateSave(bool avx2);
    ~ExtendedStateSave();
    ExtendedStateSave(const ExtendedStateSave&) = delete;
    ExtendedStateSave& operator=(const ExtendedStateSave&) = delete;

    // The forms the DSP may run while this object lives; pass it down, never keep it.
    const KernelForms& Forms() const { return forms_; }

private:
    static bool Save(bool avx2, XSTATE_SAVE* state);

    XSTATE_SAVE state_; // the caller's save area (on its stack), under 1 KB
    KernelForms forms_;
};
