// Fast mutexes: acquiring raises the IRQL to APC_LEVEL until the release; not re-entrant
// (acquiring one the thread already holds stops the machine).
#pragma once

#include "platform/kernel/dispatcher_objects.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/kernel_types.h"

struct FAST_MUTEX {
    PKTHREAD Owner;
    KEVENT Gate; // signalled while free
    KIRQL OldIrql;
};
using PFAST_MUTEX = FAST_MUTEX*;

VOID ExInitializeFastMutex(PFAST_MUTEX FastMutex);
VOID ExAcquireFastMutex(PFAST_MUTEX FastMutex);
// TRUE (and held) when the mutex was free.
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex);
VOID ExReleaseFastMutex(PFAST_MUTEX FastMutex);
