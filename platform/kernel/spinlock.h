// Spin locks: a word inside the caller's memory. Acquiring raises the IRQL to
// DISPATCH_LEVEL and takes a real lock; the lock word holds its owner, so a release by
// another thread or a second acquire by the owner stops the machine.
#pragma once

#include "platform/base/wintypes.h"
#include "platform/kernel/irql.h"

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// For callers already at DISPATCH_LEVEL (DPCs, completion routines).
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

namespace platform::kernel {
// Hold point of KeReleaseSpinLock before the lock is let go: a test stops a thread inside
// the region it locked.
inline constexpr char kSpinLockReleaseHold[] = "spin lock release";
// How many spin locks the calling thread holds.
int SpinLocksHeld();
} // namespace platform::kernel
