// Work items: a device object's request to run a routine at PASSIVE_LEVEL on one of the
// machine's system worker threads.
#pragma once

#include "platform/kernel/kernel_types.h"
#include "platform/kernel/list.h"
#include "platform/kernel/objects.h"

typedef VOID IO_WORKITEM_ROUTINE(PDEVICE_OBJECT DeviceObject, PVOID Context);
using PIO_WORKITEM_ROUTINE = IO_WORKITEM_ROUTINE*;

enum WORK_QUEUE_TYPE { CriticalWorkQueue, DelayedWorkQueue, HyperCriticalWorkQueue };

struct IO_WORKITEM {
    LIST_ENTRY List;
    PDEVICE_OBJECT DeviceObject;
    PIO_WORKITEM_ROUTINE Routine;
    PVOID Context;
    WORK_QUEUE_TYPE QueueType;
    BOOLEAN Queued;
    BOOLEAN DeviceReferenced; // the device object is held while the item is queued
};
using PIO_WORKITEM = IO_WORKITEM*;

// Null without a device object, when pool is exhausted, or on demand
// (FaultSite::WorkItemAllocation).
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject);
// Freeing a work item that is still queued stops the machine; its routine may free it.
VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem);
// Queueing a work item that is already queued stops the machine.
VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine,
                     WORK_QUEUE_TYPE QueueType, PVOID Context);

namespace platform::kernel {
// Pool tag of the work items themselves.
inline constexpr ULONG kWorkItemPoolTag = 0x6B576F49; // "IoWk"
// Hold point between taking a work item off the queue and calling its routine.
inline constexpr char kWorkItemDequeuedHold[] = "work item dequeued";
} // namespace platform::kernel
