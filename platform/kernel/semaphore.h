// Kernel semaphores: a count up to a limit; each satisfied wait takes one.
#pragma once

#include "platform/kernel/dispatcher_objects.h"
#include "platform/kernel/kernel_types.h"

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
// Adds Adjustment to the count and returns the count before; passing the limit stops the
// machine.
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);
