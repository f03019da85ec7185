// Interrupt request levels. Each thread of the machine has its own current IRQL; spin locks
// raise it to DISPATCH_LEVEL, DPCs run at DISPATCH_LEVEL, everything else at PASSIVE_LEVEL.
#pragma once

#include "platform/base/wintypes.h"

using KIRQL = UCHAR;
using PKIRQL = KIRQL*;

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15

namespace platform::kernel::detail {
// The calling thread's IRQL, and the routine whose Wait TRUE is pending (below).
extern thread_local constinit KIRQL tCurrentIrql;
extern thread_local constinit const char* tWaitNextFrom;
[[noreturn]] void StopWaitNotFollowed();
} // namespace platform::kernel::detail

inline KIRQL KeGetCurrentIrql() {
    if (platform::kernel::detail::tWaitNextFrom != nullptr) [[unlikely]]
        platform::kernel::detail::StopWaitNotFollowed();
    return platform::kernel::detail::tCurrentIrql;
}
// Raising to a lower level or lowering to a higher level is a verifier stop.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

namespace platform::kernel {
// Sets the calling thread's IRQL without the raise/lower rules (thread start-up, DPC
// dispatch, tests).
void SetCurrentIrql(KIRQL irql);

// Stops the machine ("IRQL_NOT_LESS_OR_EQUAL") above DISPATCH_LEVEL; returns the IRQL.
KIRQL RequireAtMostDispatchLevel(const char* routine);

// The Wait argument of KeSetEvent, KeReleaseMutex and KeReleaseSemaphore: `routine` was
// called with Wait TRUE at `irql` (at most APC_LEVEL, else the machine stops). As on Windows
// it returns at DISPATCH_LEVEL, and the thread's next call must be KeWaitForSingleObject,
// KeWaitForMultipleObjects or KeWaitForMutexObject, which takes it back to `irql`; any other
// routine that asks the IRQL stops the machine ("SET_EVENT_WAIT_NOT_FOLLOWED_BY_WAIT").
void BeginWaitNext(const char* routine, KIRQL irql);
// Called first by the wait routines: ends a pending Wait TRUE (the IRQL goes back).
void EndWaitNext();
} // namespace platform::kernel
