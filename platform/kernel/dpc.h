// Deferred procedure calls: routines queued to run soon at DISPATCH_LEVEL on the machine's
// DPC thread, concurrently with PASSIVE_LEVEL code. A DPC is queued at most once at a time.
#pragma once

#include "platform/kernel/kernel_types.h"
#include "platform/kernel/list.h"

struct KDPC;
typedef VOID KDEFERRED_ROUTINE(KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                               PVOID SystemArgument2);
using PKDEFERRED_ROUTINE = KDEFERRED_ROUTINE*;

struct KDPC {
    UCHAR Type; // set by KeInitializeDpc
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData;      // non-null while queued
    ULONGLONG Sequence; // queueing order
    PVOID Owner;        // the driver that initialised it (its routine runs in that scope)
};
using PKDPC = KDPC*;
using PRKDPC = KDPC*;

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// FALSE (and the arguments unchanged) when the DPC is already queued.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// TRUE when the DPC was queued and is now taken off the queue without running.
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
// Returns once every DPC queued before the call has run (PASSIVE_LEVEL only).
VOID KeFlushQueuedDpcs();

namespace platform::kernel {
inline constexpr UCHAR kDpcObjectType = 0x13;
// Hold point between taking a DPC off the queue and running it.
inline constexpr char kDpcDequeuedHold[] = "dpc dequeued";
} // namespace platform::kernel
