#include "platform/kernel/work_queue.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/object_manager.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {

WorkQueue::WorkQueue(sched::Scheduler& scheduler, unsigned threads) : scheduler_(scheduler) {
    InitializeListHead(&queue_);
    sched::InitializeSemaphore(&ready_, 0, std::numeric_limits<LONG>::max());
    ready_.Header.Name = "system work queue";
    for (unsigned i = 0; i < threads; ++i)
        threads_.push_back(std::make_unique<sched::Thread>(
            scheduler_, "system worker " + std::to_string(i), [this] { Run(); }));
}

WorkQueue::~WorkQueue() {
    Stop();
}

void WorkQueue::Stop() {
    if (threads_.empty())
        return;
    {
        auto guard = scheduler_.Lock();
        stop_ = true;
        while (!IsListEmpty(&queue_))
            CONTAINING_RECORD(RemoveHeadList(&queue_), IO_WORKITEM, List)->Queued = FALSE;
        LONG previous;
        scheduler_.ReleaseSemaphoreLocked(&ready_, static_cast<LONG>(threads_.size()), &previous);
    }
    threads_.clear();
}

void WorkQueue::Queue(IO_WORKITEM* item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE type,
                      PVOID context) {
    auto guard = scheduler_.Lock();
    if (item->Queued)
        VerifierStop("WORK_ITEM_ALREADY_QUEUED", "work item %p is queued while still queued",
                     static_cast<void*>(item));
    // The workers are gone (the machine is shutting down): an item linked now would never run
    // and would stay marked as queued for good.
    if (stop_)
        return;
    item->Routine = routine;
    item->Context = context;
    item->QueueType = type;
    item->Queued = TRUE;
    InsertTailList(&queue_, &item->List);
    LONG previous;
    scheduler_.ReleaseSemaphoreLocked(&ready_, 1, &previous);
}

bool WorkQueue::IsQueued(const IO_WORKITEM* item) {
    auto guard = scheduler_.Lock();
    return item->Queued != FALSE;
}

void WorkQueue::Run() {
    for (;;) {
        scheduler_.WaitOne(&ready_.Header, std::nullopt, "system work queue");
        IO_WORKITEM* item;
        PIO_WORKITEM_ROUTINE routine;
        PDEVICE_OBJECT device;
        PVOID context;
        BOOLEAN referenced;
        {
            auto guard = scheduler_.Lock();
            if (stop_)
                return;
            if (IsListEmpty(&queue_))
                continue;
            item = CONTAINING_RECORD(RemoveHeadList(&queue_), IO_WORKITEM, List);
            item->Queued = FALSE;
            routine = item->Routine;
            device = item->DeviceObject;
            context = item->Context;
            referenced = item->DeviceReferenced;
            item->DeviceReferenced = FALSE;
        }
        // From here the routine may free the item: it is not touched again.
        sched::HoldPoint(kWorkItemDequeuedHold);
        {
            DriverScope scope(device != nullptr ? device->DriverObject : nullptr);
            routine(device, context);
        }
        if (referenced)
            Objects().Dereference(Objects().Require(device, "work item"));
        if (KeGetCurrentIrql() != PASSIVE_LEVEL || SpinLocksHeld() != 0)
            VerifierStop("WORK_ITEM_RETURNED_WITH_WRONG_STATE",
                         "work item routine %p returned at IRQL %u holding %d spin lock(s)",
                         reinterpret_cast<void*>(routine), KeGetCurrentIrql(), SpinLocksHeld());
    }
}

std::string WorkQueue::DescribeQueuedLocked(const void* begin, SIZE_T size) const {
    std::string text;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    for (const LIST_ENTRY* e = queue_.Flink; e != &queue_; e = e->Flink) {
        const auto address = reinterpret_cast<std::uintptr_t>(e);
        if (address >= start && address - start < size) {
            char line[64];
            std::snprintf(line, sizeof line, "a queued work item at %p; ",
                          static_cast<const void*>(e));
            text += line;
        }
    }
    return text;
}

} // namespace platform::kernel
