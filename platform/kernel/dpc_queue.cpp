#include "platform/kernel/dpc_queue.h"

#include <cstdint>
#include <cstdio>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/xstate.h"

namespace platform::kernel {

DpcQueue::DpcQueue(sched::Scheduler& scheduler) : scheduler_(scheduler) {
    InitializeListHead(&queue_);
    sched::InitializeEvent(&ready_, false, false);
    ready_.Header.Name = "DPC queue";
    sched::InitializeEvent(&progress_, true, false);
    progress_.Header.Name = "DPC progress";
    thread_.emplace(scheduler_, "dpc", [this] { Run(); });
}

DpcQueue::~DpcQueue() {
    Stop();
}

void DpcQueue::Stop() {
    if (!thread_)
        return;
    {
        auto guard = scheduler_.Lock();
        stop_ = true;
        while (!IsListEmpty(&queue_))
            CONTAINING_RECORD(RemoveHeadList(&queue_), KDPC, DpcListEntry)->DpcData = nullptr;
        scheduler_.SetEventLocked(&ready_);
    }
    thread_.reset();
}

bool DpcQueue::Insert(KDPC* dpc, PVOID argument1, PVOID argument2) {
    auto guard = scheduler_.Lock();
    return InsertLocked(dpc, argument1, argument2);
}

bool DpcQueue::InsertLocked(KDPC* dpc, PVOID argument1, PVOID argument2) {
    if (dpc->Type != kDpcObjectType)
        VerifierStop("INVALID_DPC", "the DPC at %p is queued without KeInitializeDpc",
                     static_cast<void*>(dpc));
    if (dpc->DpcData != nullptr)
        return false;
    dpc->SystemArgument1 = argument1;
    dpc->SystemArgument2 = argument2;
    dpc->DpcData = this;
    dpc->Sequence = ++inserted_;
    InsertTailList(&queue_, &dpc->DpcListEntry);
    scheduler_.SetEventLocked(&ready_);
    return true;
}

bool DpcQueue::Remove(KDPC* dpc) {
    auto guard = scheduler_.Lock();
    if (dpc->DpcData == nullptr)
        return false;
    RemoveEntryList(&dpc->DpcListEntry);
    dpc->DpcData = nullptr;
    scheduler_.SetEventLocked(&progress_);
    return true;
}

bool DpcQueue::FlushedLocked(ULONGLONG target) const {
    if (running_ != 0 && running_ <= target)
        return false;
    return IsListEmpty(&queue_) ||
           CONTAINING_RECORD(queue_.Flink, KDPC, DpcListEntry)->Sequence > target;
}

void DpcQueue::Flush() {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "KeFlushQueuedDpcs called at IRQL %u",
                     KeGetCurrentIrql());
    ULONGLONG target;
    {
        auto guard = scheduler_.Lock();
        target = inserted_;
    }
    for (;;) {
        {
            auto guard = scheduler_.Lock();
            if (FlushedLocked(target))
                return;
            progress_.Header.SignalState = 0; // reset under the lock; the runner sets it
        }
        scheduler_.WaitOne(&progress_.Header, std::nullopt, "KeFlushQueuedDpcs");
    }
}

void DpcQueue::Run() {
    for (;;) {
        scheduler_.WaitOne(&ready_.Header, std::nullopt, "DPC queue");
        for (;;) {
            KDPC* dpc;
            PKDEFERRED_ROUTINE routine;
            PVOID context, argument1, argument2, owner;
            {
                auto guard = scheduler_.Lock();
                if (stop_)
                    return;
                if (IsListEmpty(&queue_))
                    break;
                dpc = CONTAINING_RECORD(RemoveHeadList(&queue_), KDPC, DpcListEntry);
                dpc->DpcData = nullptr;
                running_ = dpc->Sequence;
                routine = dpc->DeferredRoutine;
                context = dpc->DeferredContext;
                argument1 = dpc->SystemArgument1;
                argument2 = dpc->SystemArgument2;
                owner = dpc->Owner;
            }
            sched::HoldPoint(kDpcDequeuedHold);
            SetCurrentIrql(DISPATCH_LEVEL);
            // The threads the routine wakes start when it is done, as on a processor that
            // runs no thread at DISPATCH_LEVEL (they count as running from their wake on).
            sched::Scheduler::HeldWakes held(scheduler_);
            {
                DriverScope scope(static_cast<PDRIVER_OBJECT>(owner));
                routine(dpc, context, argument1, argument2);
                if (ExtendedStateSavesOutstanding() != 0)
                    VerifierStop("XSTATE_SAVE_OUTSTANDING_AT_RETURN",
                                 "DPC routine %p returned with %u extended processor state "
                                 "save(s) outstanding",
                                 reinterpret_cast<void*>(routine),
                                 static_cast<unsigned>(ExtendedStateSavesOutstanding()));
            }
            if (KeGetCurrentIrql() != DISPATCH_LEVEL || SpinLocksHeld() != 0)
                VerifierStop("DPC_RETURNED_WITH_WRONG_STATE",
                             "DPC routine %p returned at IRQL %u holding %d spin lock(s)",
                             reinterpret_cast<void*>(routine), KeGetCurrentIrql(), SpinLocksHeld());
            SetCurrentIrql(PASSIVE_LEVEL);
            {
                auto guard = scheduler_.Lock();
                running_ = 0;
                scheduler_.SetEventLocked(&progress_);
                held.ReleaseLocked();
            }
        }
    }
}

std::string DpcQueue::DescribeQueuedLocked(const void* begin, SIZE_T size) const {
    std::string text;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    for (const LIST_ENTRY* e = queue_.Flink; e != &queue_; e = e->Flink) {
        const auto* dpc = CONTAINING_RECORD(const_cast<LIST_ENTRY*>(e), KDPC, DpcListEntry);
        const auto address = reinterpret_cast<std::uintptr_t>(dpc);
        if (address >= start && address - start < size) {
            char line[64];
            std::snprintf(line, sizeof line, "a queued DPC at %p; ", static_cast<const void*>(dpc));
            text += line;
        }
    }
    return text;
}

} // namespace platform::kernel
