// Kernel mutexes, acquired with KeWaitForSingleObject: re-entrant for their owner, released
// one level per KeReleaseMutex. Waiting for one while holding a spin lock, or releasing one
// the thread does not own, stops the machine.
#pragma once

#include "platform/kernel/dispatcher_objects.h"
#include "platform/kernel/kernel_types.h"

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
// Returns the state before the release (0 when this release frees the mutex).
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
// 1 when free; 1 - the owner's recursion count when owned.
LONG KeReadStateMutex(PRKMUTEX Mutex);
