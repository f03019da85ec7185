// Kernel events: notification events stay signalled until reset and release every waiter;
// synchronization events release one waiter and reset themselves.
#pragma once

#include "platform/kernel/dispatcher_objects.h"
#include "platform/kernel/kernel_types.h"

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous state. The priority increment and the Wait flag change nothing here.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
VOID KeClearEvent(PRKEVENT Event);
LONG KeResetEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);
