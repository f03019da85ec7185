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

KIRQL KeGetCurrentIrql();
// Raising to a lower level or lowering to a higher level is a verifier stop.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

namespace platform::kernel {
// Sets the calling thread's IRQL without the raise/lower rules (thread start-up, DPC
// dispatch, tests).
void SetCurrentIrql(KIRQL irql);
} // namespace platform::kernel
