// Extended processor state: code that uses registers beyond the legacy x87 and SSE state
// (the AVX registers' upper halves) at DISPATCH_LEVEL saves that state first and restores it
// before it returns, so the thread it interrupted finds its registers as it left them.
// The save area lives inside the caller's XSTATE_SAVE (on its stack); saves nest per thread
// and are checked like a verifier would: IRQL, enabled features, nesting order, ownership.
#pragma once

#include "platform/base/wintypes.h"
#include "platform/kernel/irql.h"

// Components of the extended state, by their bit in the feature mask.
#define XSTATE_LEGACY_FLOATING_POINT 0
#define XSTATE_LEGACY_SSE 1
#define XSTATE_GSSE 2
#define XSTATE_AVX XSTATE_GSSE

#define XSTATE_MASK_LEGACY_FLOATING_POINT (1ULL << XSTATE_LEGACY_FLOATING_POINT)
#define XSTATE_MASK_LEGACY_SSE (1ULL << XSTATE_LEGACY_SSE)
#define XSTATE_MASK_LEGACY (XSTATE_MASK_LEGACY_FLOATING_POINT | XSTATE_MASK_LEGACY_SSE)
#define XSTATE_MASK_GSSE (1ULL << XSTATE_GSSE)
#define XSTATE_MASK_AVX XSTATE_MASK_GSSE

// Features ExIsProcessorFeaturePresent answers for; every other feature answers FALSE.
#define PF_AVX_INSTRUCTIONS_AVAILABLE 39
#define PF_AVX2_INSTRUCTIONS_AVAILABLE 40

// Bytes of the standard save layout for the components above: the legacy region (512), the
// header (64) and the AVX upper halves (256).
#define XSTATE_SAVE_AREA_BYTES 832

// One save, owned by the caller (usually on its stack) from the save to its restore.
struct XSTATE_SAVE {
    XSTATE_SAVE* Prev; // the save this one is nested in, on the same thread
    PVOID Thread;      // the thread that made it
    ULONG64 Mask;      // the components saved
    ULONG State;       // made, restored, or anything else: never made
    KIRQL Level;       // the IRQL of the save; the restore runs at the same
    UCHAR Reserved[3];
    UCHAR Area[XSTATE_SAVE_AREA_BYTES + 63]; // the save area, 64-byte aligned inside
};
using PXSTATE_SAVE = XSTATE_SAVE*;
static_assert(sizeof(XSTATE_SAVE) <= 1024, "an XSTATE_SAVE lives on a DPC's stack");

// Saves the components of `Mask` (each must be enabled; at most DISPATCH_LEVEL; a nested save
// at least at the IRQL of the one around it). STATUS_INSUFFICIENT_RESOURCES saves nothing,
// and then there is nothing to restore.
NTSTATUS KeSaveExtendedProcessorState(ULONG64 Mask, PXSTATE_SAVE XStateSave);
// Restores the thread's innermost outstanding save, at the IRQL of that save.
VOID KeRestoreExtendedProcessorState(PXSTATE_SAVE XStateSave);
// The features of `FeatureMask` that the system enables: the legacy state always, the AVX
// state when the processor offers it and the system turned it on.
ULONG64 RtlGetEnabledExtendedFeatures(ULONG64 FeatureMask);
BOOLEAN ExIsProcessorFeaturePresent(ULONG ProcessorFeature);

namespace platform::kernel {

// The machine's processor: false models one without AVX and AVX2 (both PF_ queries FALSE,
// the AVX state not enabled); true offers what the host processor has (the default, from
// CPUID and XGETBV). DisarmAllFaults returns to the default.
void SetAvx2Offered(bool offered);
// The next `count` saves fail with STATUS_INSUFFICIENT_RESOURCES and save nothing (0 ends a
// count still running). DisarmAllFaults ends it too.
void FailExtendedStateSaves(ULONG count);
// Both knobs back to their defaults (called by DisarmAllFaults).
void ResetExtendedStateKnobs();

// How many saves the calling thread has outstanding (the checks at a routine's return).
ULONG ExtendedStateSavesOutstanding();

} // namespace platform::kernel
