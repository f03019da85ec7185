#include "driver/core/child_device_base.h"

#include "driver/core/bus_function_device_base.h"

ChildDeviceBase::ChildDeviceBase(BusFunctionDeviceBase* parent) : parent_(parent) {
    KeInitializeMutex(&mutex_, 0);
    link_.Initialize(this);
}

void ChildDeviceBase::Lock() {
    KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr);
}

void ChildDeviceBase::Unlock() {
    KeReleaseMutex(&mutex_, FALSE);
}

NTSTATUS ChildDeviceBase::DispatchSystemControl(PIRP irp) {
    return CompleteRequest(irp, STATUS_NOT_SUPPORTED);
}

NTSTATUS ChildDeviceBase::DispatchPnp(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        Lock();
        status = OnStartDevice();
        previousPnpState_ = pnpState_;
        pnpState_ = status != STATUS_SUCCESS ? kPnpStopped : kPnpStarted;
        Unlock();
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE: {
        const bool remove = stack->MinorFunction == IRP_MN_QUERY_REMOVE_DEVICE;
        Lock();
        status = remove ? OnQueryRemove() : OnQueryStop();
        previousPnpState_ = pnpState_;
        pnpState_ = remove ? kPnpRemovePending : kPnpStopPending;
        Unlock();
        break;
    }
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE: {
        const bool remove = stack->MinorFunction == IRP_MN_CANCEL_REMOVE_DEVICE;
        Lock();
        if (pnpState_ == (remove ? kPnpRemovePending : kPnpStopPending)) {
            if (remove)
                OnCancelRemove();
            else
                OnCancelStop();
            pnpState_ = previousPnpState_;
        }
        Unlock();
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_STOP_DEVICE:
        Lock();
        OnStopDevice();
        previousPnpState_ = pnpState_;
        pnpState_ = kPnpStopped;
        Unlock();
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE:
        return Remove(irp);
    case IRP_MN_SURPRISE_REMOVAL:
        Lock();
        connected_ = FALSE;
        OnSurpriseRemoval();
        previousPnpState_ = pnpState_;
        pnpState_ = kPnpSurpriseRemoved;
        Unlock();
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        status = QueryDeviceRelations(irp);
        break;
    case IRP_MN_QUERY_INTERFACE:
        status = OnQueryInterface(irp);
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES capabilities = stack->Parameters.DeviceCapabilities.Capabilities;
        if (capabilities == nullptr) {
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        Lock();
        FillCapabilities(capabilities);
        Unlock();
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_QUERY_RESOURCES:
        status = QueryResources(irp);
        break;
    case IRP_MN_QUERY_RESOURCE_REQUIREMENTS:
        status = QueryResourceRequirements(irp);
        break;
    case IRP_MN_QUERY_DEVICE_TEXT:
        status = QueryDeviceText(irp);
        break;
    case IRP_MN_READ_CONFIG:
        status = ReadConfig(irp);
        break;
    case IRP_MN_WRITE_CONFIG:
        status = WriteConfig(irp);
        break;
    case IRP_MN_QUERY_ID:
        status = QueryId(irp);
        break;
    case IRP_MN_QUERY_BUS_INFORMATION:
        status = QueryBusInformation(irp);
        break;
    default:
        break;
    }
    return CompleteAndRelease(irp, status, irp->IoStatus.Information);
}

NTSTATUS ChildDeviceBase::Remove(PIRP irp) {
    Lock();
    OnRemoveDevice();
    previousPnpState_ = pnpState_;
    pnpState_ = kPnpRemoved;
    if (presence_ != kChildMissing) {
        // Still reported by the parent: the device object stays for a later start.
        Unlock();
        return CompleteAndRelease(irp, STATUS_SUCCESS);
    }
    BeforeDeletingMissing();
    if (BusFunctionDeviceBase* parent = parent_) {
        ExAcquireFastMutex(&parent->childLock_);
        RemoveEntryList(&link_.entry);
        InitializeListHead(&link_.entry);
        ExReleaseFastMutex(&parent->childLock_);
        parent_ = nullptr;
    }
    Unlock();
    // From here on the request holds no remove-lock count: nothing releases it again.
    IoReleaseRemoveLockAndWait(RemoveLock(), irp);
    SleepRemovalDelay();
    DeleteDeviceObject();
    delete this;
    return CompleteRequest(irp, STATUS_SUCCESS);
}

void ChildDeviceBase::Detach() {
    if (deviceObject_ == nullptr || !NT_SUCCESS(IoAcquireRemoveLock(RemoveLock(), this)))
        return;
    Lock();
    parent_ = nullptr;
    if (pnpState_ == kPnpSurpriseRemoved) {
        presence_ = kChildMissing;
        Unlock();
        IoReleaseRemoveLock(RemoveLock(), this);
        return;
    }
    Unlock();
    IoReleaseRemoveLockAndWait(RemoveLock(), this);
    DeleteDeviceObject();
    delete this;
}

NTSTATUS ChildDeviceBase::QueryDeviceRelations(PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type !=
        TargetDeviceRelation)
        return irp->IoStatus.Status;
    Lock();
    auto* relations = static_cast<PDEVICE_RELATIONS>(
        ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kTagChildCopy));
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (relations != nullptr) {
        relations->Count = 1;
        relations->Objects[0] = deviceObject_;
        ObReferenceObject(deviceObject_);
        if (irp->IoStatus.Information != 0)
            ExFreePool(reinterpret_cast<PVOID>(irp->IoStatus.Information));
        irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
        status = STATUS_SUCCESS;
    }
    Unlock();
    return status;
}

NTSTATUS ChildDeviceBase::ReturnCopy(PIRP irp, const KernelString& text) {
    if (text.Empty())
        return STATUS_NOT_SUPPORTED;
    PVOID copy = ExAllocatePoolWithTag(PagedPool, text.Size(), kTagChildCopy);
    if (copy == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(copy, text.Buffer(), text.Size());
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(copy);
    return STATUS_SUCCESS;
}

NTSTATUS ChildDeviceBase::QueryId(PIRP irp) {
    const KernelString* text = nullptr;
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryId.IdType) {
    case BusQueryDeviceID:
        text = &deviceId_;
        break;
    case BusQueryHardwareIDs:
        text = &hardwareIds_;
        break;
    case BusQueryCompatibleIDs:
        text = &compatibleIds_;
        break;
    case BusQueryInstanceID:
        text = &instanceId_;
        break;
    default:
        break;
    }
    Lock();
    const NTSTATUS status = text != nullptr ? ReturnCopy(irp, *text) : STATUS_NOT_SUPPORTED;
    Unlock();
    return status;
}

NTSTATUS ChildDeviceBase::QueryDeviceText(PIRP irp) {
    const KernelString* text = nullptr;
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceText.DeviceTextType) {
    case DeviceTextDescription:
        text = &description_;
        break;
    case DeviceTextLocationInformation:
        text = &location_;
        break;
    default:
        break;
    }
    Lock();
    const NTSTATUS status = text != nullptr ? ReturnCopy(irp, *text) : STATUS_NOT_SUPPORTED;
    Unlock();
    return status;
}

NTSTATUS ChildDeviceBase::OnSetDevicePower(DEVICE_POWER_STATE state) {
    RecordDevicePowerState(state);
    return STATUS_SUCCESS;
}

NTSTATUS ChildDeviceBase::OnWaitWake(PIRP irp) {
    PoStartNextPowerIrp(irp);
    return CompleteAndRelease(irp, STATUS_NOT_SUPPORTED);
}

NTSTATUS ChildDeviceBase::DispatchPower(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const bool system = stack->Parameters.Power.Type == SystemPowerState;
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_WAIT_WAKE:
        return OnWaitWake(irp);
    case IRP_MN_SET_POWER:
        if (system) {
            OnSetSystemPower(stack->Parameters.Power.State.SystemState);
            systemPowerState_ = stack->Parameters.Power.State.SystemState;
            status = STATUS_SUCCESS;
        } else {
            status = OnSetDevicePower(stack->Parameters.Power.State.DeviceState);
        }
        break;
    case IRP_MN_QUERY_POWER:
        status = system ? OnQuerySystemPower(stack->Parameters.Power.State.SystemState)
                        : OnQueryDevicePower(stack->Parameters.Power.State.DeviceState);
        break;
    default:
        break;
    }
    PoStartNextPowerIrp(irp);
    return CompleteAndRelease(irp, status, irp->IoStatus.Information);
}
