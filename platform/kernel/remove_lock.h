// Remove locks: a count of the requests a device has in progress, so that removal can wait
// for them. Acquiring after the removal began answers STATUS_DELETE_PENDING; releasing more
// than was acquired stops the machine (REMOVE_LOCK_UNDERFLOW).
#pragma once

#include "platform/kernel/dispatcher_objects.h"
#include "platform/kernel/ntstatus.h"

struct IO_REMOVE_LOCK_COMMON_BLOCK {
    BOOLEAN Removed;
    BOOLEAN Reserved[3];
    LONG IoCount; // one for the lock itself plus one per holder
    KEVENT RemoveEvent;
};

struct IO_REMOVE_LOCK {
    IO_REMOVE_LOCK_COMMON_BLOCK Common;
    ULONG AllocateTag;
    ULONG Signature;
};
using PIO_REMOVE_LOCK = IO_REMOVE_LOCK*;

VOID IoInitializeRemoveLock(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes,
                            ULONG HighWatermark);
NTSTATUS IoAcquireRemoveLock(PIO_REMOVE_LOCK RemoveLock, PVOID Tag);
VOID IoReleaseRemoveLock(PIO_REMOVE_LOCK RemoveLock, PVOID Tag);
// Called once, holding the lock, by the device's removal: marks it removed, releases the
// caller's hold and waits until every other holder has released.
VOID IoReleaseRemoveLockAndWait(PIO_REMOVE_LOCK RemoveLock, PVOID Tag);
