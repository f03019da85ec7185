#include "driver/core/bus_function_device_base.h"

#include "driver/core/child_device_base.h"

BusFunctionDeviceBase::BusFunctionDeviceBase() {
    InitializeListHead(&children_);
    ExInitializeFastMutex(&childLock_);
}

ChildDeviceBase* BusFunctionDeviceBase::ChildOf(PLIST_ENTRY entry) {
    return ListLink<ChildDeviceBase>::From(entry);
}

void BusFunctionDeviceBase::InsertChild(ChildDeviceBase* child) {
    ExAcquireFastMutex(&childLock_);
    child->presence_ = kChildPresent;
    InsertTailList(&children_, &child->link_.entry);
    ExReleaseFastMutex(&childLock_);
}

bool BusFunctionDeviceBase::UnreportChildren() {
    bool any = false;
    ExAcquireFastMutex(&childLock_);
    for (PLIST_ENTRY entry = children_.Flink; entry != &children_; entry = entry->Flink) {
        ChildDeviceBase* child = ListLink<ChildDeviceBase>::From(entry);
        if (child->presence_ == kChildPresent) {
            child->presence_ = kChildNew;
            any = true;
        }
    }
    ExReleaseFastMutex(&childLock_);
    return any;
}

void BusFunctionDeviceBase::MarkChildMissing(ChildDeviceBase* child) {
    child->presence_ = kChildMissing;
}

NTSTATUS BusFunctionDeviceBase::OnQueryDeviceRelations(PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type != BusRelations)
        return PassDown(irp);
    Lock();
    auto* previous = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    const ULONG kept = previous != nullptr ? previous->Count : 0;
    ExAcquireFastMutex(&childLock_);
    ULONG reported = 0;
    for (PLIST_ENTRY entry = children_.Flink; entry != &children_; entry = entry->Flink) {
        ChildDeviceBase* child = ListLink<ChildDeviceBase>::From(entry);
        if (child->presence_ == kChildPresent && child->DeviceObject() != nullptr)
            ++reported;
    }
    const ULONG count = kept + reported;
    const SIZE_T size =
        offsetof(DEVICE_RELATIONS, Objects) + sizeof(PDEVICE_OBJECT) * (count != 0 ? count : 1);
    auto* relations =
        static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, size, kTagBusRelations));
    if (relations == nullptr) {
        ExReleaseFastMutex(&childLock_);
        Unlock();
        return CompleteAndRelease(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    RtlZeroMemory(relations, size);
    for (ULONG i = 0; i < kept; ++i)
        relations->Objects[i] = previous->Objects[i];
    ULONG next = kept;
    for (PLIST_ENTRY entry = children_.Flink; entry != &children_; entry = entry->Flink) {
        ChildDeviceBase* child = ListLink<ChildDeviceBase>::From(entry);
        if (child->presence_ == kChildPresent && child->DeviceObject() != nullptr) {
            ObReferenceObject(child->DeviceObject());
            relations->Objects[next++] = child->DeviceObject();
        } else {
            MarkChildMissing(child);
        }
    }
    relations->Count = next;
    ExReleaseFastMutex(&childLock_);
    if (previous != nullptr)
        ExFreePool(previous);
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    irp->IoStatus.Status = STATUS_SUCCESS;
    Unlock();
    return PassDown(irp);
}

void BusFunctionDeviceBase::AfterRemoval() {
    for (;;) {
        ExAcquireFastMutex(&childLock_);
        if (IsListEmpty(&children_)) {
            ExReleaseFastMutex(&childLock_);
            return;
        }
        ChildDeviceBase* child = ListLink<ChildDeviceBase>::From(RemoveHeadList(&children_));
        InitializeListHead(&child->link_.entry);
        ExReleaseFastMutex(&childLock_);
        child->Detach();
    }
}

void BusFunctionDeviceBase::AfterSurpriseRemoval() {
    ExAcquireFastMutex(&childLock_);
    for (PLIST_ENTRY entry = children_.Flink; entry != &children_; entry = entry->Flink)
        MarkChildMissing(ListLink<ChildDeviceBase>::From(entry));
    ExReleaseFastMutex(&childLock_);
}
