#include "platform/kernel/xstate.h"

#include <atomic>
#include <cstdint>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/xstate_cpu.h"

namespace platform::kernel {
namespace {

constexpr ULONG kMade = 0x4D565358;     // "XSVM"
constexpr ULONG kRestored = 0x52565358; // "XSVR"
constexpr ULONG64 kLegacy = XSTATE_MASK_LEGACY;
constexpr ULONG64 kKnown = XSTATE_MASK_LEGACY | XSTATE_MASK_AVX;

// The calling thread's outstanding saves: its own record, so the DPC path takes no lock.
struct ThreadSaves {
    XSTATE_SAVE* innermost = nullptr;
    ULONG outstanding = 0;
};
thread_local constinit ThreadSaves tSaves;

std::atomic<bool> gAvx2Withheld{false};
std::atomic<ULONG> gFailuresDue{0};

bool Withheld() {
    return gAvx2Withheld.load(std::memory_order_relaxed);
}

ULONG64 EnabledFeatures() {
    return Withheld() ? kLegacy : xstate_cpu::Host().enabled & kKnown;
}

// Takes one failure off the count when one is due.
bool SaveFails() {
    ULONG due = gFailuresDue.load(std::memory_order_relaxed);
    while (due != 0)
        if (gFailuresDue.compare_exchange_weak(due, due - 1, std::memory_order_relaxed))
            return true;
    return false;
}

UCHAR* AlignedArea(XSTATE_SAVE* save) {
    const auto address = reinterpret_cast<std::uintptr_t>(save->Area);
    return save->Area + ((64 - (address & 63)) & 63);
}

unsigned long long Bits(ULONG64 mask) {
    return static_cast<unsigned long long>(mask);
}

// A restore of a save that is not the thread's innermost outstanding one.
[[noreturn]] void StopRestoreNotInnermost(const XSTATE_SAVE* save) {
    if (save == nullptr)
        VerifierStop("XSTATE_RESTORE_NOT_SAVED", "KeRestoreExtendedProcessorState of no save");
    for (const XSTATE_SAVE* s = tSaves.innermost; s != nullptr; s = s->Prev)
        if (s == save)
            VerifierStop("XSTATE_RESTORE_OUT_OF_ORDER",
                         "KeRestoreExtendedProcessorState of the save at %p while the save at %p, "
                         "made inside it, is still outstanding: restores go innermost first",
                         static_cast<const void*>(save),
                         static_cast<const void*>(tSaves.innermost));
    if (save->State == kMade && save->Thread != &tSaves)
        VerifierStop("XSTATE_RESTORE_NOT_OWNED",
                     "KeRestoreExtendedProcessorState of the save at %p, which another thread "
                     "made: a save is restored by the thread that made it",
                     static_cast<const void*>(save));
    if (save->State == kRestored)
        VerifierStop("XSTATE_RESTORE_NOT_SAVED",
                     "KeRestoreExtendedProcessorState of the save at %p, which was already "
                     "restored",
                     static_cast<const void*>(save));
    VerifierStop("XSTATE_RESTORE_NOT_SAVED",
                 "KeRestoreExtendedProcessorState of the save at %p, which was never made (or "
                 "its save failed)",
                 static_cast<const void*>(save));
}

} // namespace

void SetAvx2Offered(bool offered) {
    gAvx2Withheld.store(!offered, std::memory_order_relaxed);
}

void FailExtendedStateSaves(ULONG count) {
    gFailuresDue.store(count, std::memory_order_relaxed);
}

void ResetExtendedStateKnobs() {
    SetAvx2Offered(true);
    FailExtendedStateSaves(0);
}

ULONG ExtendedStateSavesOutstanding() {
    return tSaves.outstanding;
}

} // namespace platform::kernel

using namespace platform::kernel;

NTSTATUS KeSaveExtendedProcessorState(ULONG64 Mask, PXSTATE_SAVE XStateSave) {
    const KIRQL irql = RequireAtMostDispatchLevel("KeSaveExtendedProcessorState");
    const ULONG64 enabled = EnabledFeatures();
    if ((Mask & ~enabled) != 0)
        VerifierStop("XSTATE_FEATURE_NOT_ENABLED",
                     "KeSaveExtendedProcessorState with mask 0x%llx: 0x%llx names state the "
                     "system does not enable (enabled: 0x%llx)",
                     Bits(Mask), Bits(Mask & ~enabled), Bits(enabled));
    XSTATE_SAVE* const around = tSaves.innermost;
    if (around != nullptr && irql < around->Level)
        VerifierStop("XSTATE_SAVE_BELOW_ENCLOSING_IRQL",
                     "KeSaveExtendedProcessorState at IRQL %u inside the save at %p made at IRQL "
                     "%u: a nested save runs at least at the IRQL of the one around it",
                     irql, static_cast<const void*>(around), around->Level);
    if (SaveFails())
        return STATUS_INSUFFICIENT_RESOURCES;
    xstate_cpu::Save(AlignedArea(XStateSave), Mask);
    XStateSave->Prev = around;
    XStateSave->Thread = &tSaves;
    XStateSave->Mask = Mask;
    XStateSave->State = kMade;
    XStateSave->Level = irql;
    tSaves.innermost = XStateSave;
    ++tSaves.outstanding;
    return STATUS_SUCCESS;
}

VOID KeRestoreExtendedProcessorState(PXSTATE_SAVE XStateSave) {
    if (XStateSave != tSaves.innermost || XStateSave == nullptr) [[unlikely]]
        StopRestoreNotInnermost(XStateSave);
    const KIRQL irql = KeGetCurrentIrql();
    if (irql != XStateSave->Level)
        VerifierStop("XSTATE_RESTORE_WRONG_IRQL",
                     "KeRestoreExtendedProcessorState at IRQL %u of the save at %p made at IRQL "
                     "%u: a save is restored at its own IRQL",
                     irql, static_cast<const void*>(XStateSave), XStateSave->Level);
    tSaves.innermost = XStateSave->Prev;
    --tSaves.outstanding;
    XStateSave->State = kRestored;
    xstate_cpu::Restore(AlignedArea(XStateSave), XStateSave->Mask);
}

ULONG64 RtlGetEnabledExtendedFeatures(ULONG64 FeatureMask) {
    return FeatureMask & EnabledFeatures();
}

BOOLEAN ExIsProcessorFeaturePresent(ULONG ProcessorFeature) {
    const auto& host = xstate_cpu::Host();
    switch (ProcessorFeature) {
    case PF_AVX_INSTRUCTIONS_AVAILABLE:
        return host.avx && !Withheld() ? TRUE : FALSE;
    case PF_AVX2_INSTRUCTIONS_AVAILABLE:
        return host.avx2 && !Withheld() ? TRUE : FALSE;
    default:
        return FALSE;
    }
}
