#include "platform/kernel/workitem.h"

#include "platform/kernel/faults.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"

using platform::kernel::Kernel;
using platform::kernel::VerifierStop;

namespace {

void RequireWorkItem(Kernel& kernel, PIO_WORKITEM item, const char* routine) {
    if (item == nullptr || !kernel.Pool().Contains(item))
        VerifierStop("WORK_ITEM_INVALID", "%s on %p, which is no allocated work item", routine,
                     static_cast<void*>(item));
}

} // namespace

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
    if (DeviceObject == nullptr ||
        platform::kernel::ShouldFail(platform::kernel::FaultSite::WorkItemAllocation))
        return nullptr;
    auto* item = static_cast<PIO_WORKITEM>(ExAllocatePoolWithTag(
        NonPagedPoolNx, sizeof(IO_WORKITEM), platform::kernel::kWorkItemPoolTag));
    if (item == nullptr)
        return nullptr;
    *item = {};
    item->DeviceObject = DeviceObject;
    return item;
}

VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem) {
    Kernel& kernel = Kernel::Current();
    RequireWorkItem(kernel, IoWorkItem, "IoFreeWorkItem");
    if (kernel.Work().IsQueued(IoWorkItem))
        VerifierStop("WORK_ITEM_FREED_WHILE_QUEUED",
                     "IoFreeWorkItem on work item %p, which is still queued",
                     static_cast<void*>(IoWorkItem));
    ExFreePoolWithTag(IoWorkItem, platform::kernel::kWorkItemPoolTag);
}

VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine,
                     WORK_QUEUE_TYPE QueueType, PVOID Context) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "IoQueueWorkItem at IRQL %u", KeGetCurrentIrql());
    Kernel& kernel = Kernel::Current();
    RequireWorkItem(kernel, IoWorkItem, "IoQueueWorkItem");
    if (WorkerRoutine == nullptr)
        VerifierStop("WORK_ITEM_INVALID", "IoQueueWorkItem without a routine");
    // As on Windows, a queued item holds its device object, so the device may be deleted
    // before the routine runs.
    platform::kernel::ObjectHeader* device =
        platform::kernel::Objects().Find(IoWorkItem->DeviceObject);
    IoWorkItem->DeviceReferenced =
        device != nullptr && platform::kernel::Objects().TryReference(device) ? TRUE : FALSE;
    kernel.Work().Queue(IoWorkItem, WorkerRoutine, QueueType, Context);
}
