// FunctionDeviceBase: Plug and Play requests.
#include "driver/core/function_device_base.h"

bool FunctionDeviceBase::AttachToStack(PDEVICE_OBJECT physicalDevice) {
    PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(deviceObject_, physicalDevice);
    if (lower == nullptr)
        return false;
    lower_.SetLowerDevice(lower);
    physicalDevice_ = physicalDevice;
    return true;
}

void FunctionDeviceBase::DetachFromStack() {
    if (lower_.LowerDevice() != nullptr)
        IoDetachDevice(lower_.LowerDevice());
    lower_.SetLowerDevice(nullptr);
}

NTSTATUS FunctionDeviceBase::PassDown(PIRP irp) {
    const bool power = IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER;
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status =
        power ? PoCallDriver(lower_.LowerDevice(), irp) : IoCallDriver(lower_.LowerDevice(), irp);
    ReleaseRemoveLock(irp);
    return status;
}

NTSTATUS FunctionDeviceBase::SendDownAndWait(PIRP irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    return lower_.CallAndWait(irp, 0);
}

void FunctionDeviceBase::CancelOutstanding() {
    PIRP outstanding = outstanding_;
    outstanding_ = nullptr;
    if (outstanding != nullptr)
        IoCancelIrp(outstanding);
}

void FunctionDeviceBase::StoreCapabilities(const DEVICE_CAPABILITIES& capabilities) {
    capabilities_ = capabilities;
}

NTSTATUS FunctionDeviceBase::OnQueryDeviceRelations(PIRP irp) {
    return PassDown(irp);
}

NTSTATUS FunctionDeviceBase::DispatchSystemControl(PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower_.LowerDevice(), irp);
}

NTSTATUS FunctionDeviceBase::DispatchPnp(PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return StartDevice(irp);
    case IRP_MN_QUERY_STOP_DEVICE:
        return QueryStop(irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        return CancelStopOrRemove(irp, false);
    case IRP_MN_STOP_DEVICE:
        return StopDevice(irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        return QueryRemove(irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        return CancelStopOrRemove(irp, true);
    case IRP_MN_REMOVE_DEVICE:
        return RemoveDevice(irp);
    case IRP_MN_SURPRISE_REMOVAL:
        return SurpriseRemoval(irp);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        return OnQueryDeviceRelations(irp);
    case IRP_MN_QUERY_INTERFACE:
        return QueryInterface(irp);
    case IRP_MN_QUERY_CAPABILITIES:
        return QueryCapabilities(irp);
    default:
        return PassDown(irp);
    }
}

NTSTATUS FunctionDeviceBase::StartDevice(PIRP irp) {
    NTSTATUS status = SendDownAndWait(irp);
    Lock();
    if (NT_SUCCESS(status)) {
        previousIoState_ = ioState_;
        ioState_ = kIoStarted;
        status = OnStartDevice();
        if (!NT_SUCCESS(status)) {
            ioState_ = previousIoState_;
        } else {
            previousPnpState_ = pnpState_;
            pnpState_ = kPnpStarted;
            status = STATUS_SUCCESS;
        }
    }
    SetDevicePower(PowerDeviceD0);
    systemPowerState_ = PowerSystemWorking;
    Unlock();
    return CompleteAndRelease(irp, status);
}

NTSTATUS FunctionDeviceBase::QueryStop(PIRP irp) {
    Lock();
    previousIoState_ = ioState_;
    ioState_ = kIoHeld;
    const NTSTATUS result = OnQueryStop();
    previousPnpState_ = pnpState_;
    pnpState_ = kPnpStopPending;
    Unlock();
    if (result != STATUS_SUCCESS)
        return CompleteAndRelease(irp, result);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS FunctionDeviceBase::CancelStopOrRemove(PIRP irp, bool remove) {
    if (pnpState_ == kPnpStarted) {
        // Its query was vetoed above it and never came here: there is no state to restore.
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(irp);
    }
    NTSTATUS status = SendDownAndWait(irp);
    if (NT_SUCCESS(status)) {
        Lock();
        ioState_ = previousIoState_;
        if (remove)
            OnCancelRemove();
        else
            OnCancelStop();
        pnpState_ = previousPnpState_;
        Unlock();
        status = STATUS_SUCCESS;
    }
    return CompleteAndRelease(irp, status);
}

NTSTATUS FunctionDeviceBase::StopDevice(PIRP irp) {
    Lock();
    previousIoState_ = ioState_;
    ioState_ = kIoHeld;
    OnStopDevice();
    previousPnpState_ = pnpState_;
    pnpState_ = kPnpStopped;
    CancelOutstanding();
    Unlock();
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS FunctionDeviceBase::QueryRemove(PIRP irp) {
    Lock();
    previousIoState_ = ioState_;
    ioState_ = kIoHeld;
    const NTSTATUS result = OnQueryRemove();
    previousPnpState_ = pnpState_;
    pnpState_ = kPnpRemovePending;
    Unlock();
    if (result != STATUS_SUCCESS)
        return CompleteAndRelease(irp, result);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS FunctionDeviceBase::RemoveDevice(PIRP irp) {
    Lock();
    previousIoState_ = ioState_;
    ioState_ = kIoRemoved;
    OnRemoveDevice();
    previousPnpState_ = pnpState_;
    pnpState_ = kPnpRemoved;
    CancelOutstanding();
    Unlock();
    AfterRemoval();
    // From here on the request holds no remove-lock count: nothing releases it again.
    IoReleaseRemoveLockAndWait(RemoveLock(), irp);
    SleepRemovalDelay();
    powerUpItem_.CancelAndWait();
    powerDownItem_.CancelAndWait();
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(lower_.LowerDevice(), irp);
    DetachFromStack();
    DeleteDeviceObject();
    delete this;
    return status;
}

NTSTATUS FunctionDeviceBase::SurpriseRemoval(PIRP irp) {
    Lock();
    previousIoState_ = ioState_;
    ioState_ = kIoRemoved;
    connected_ = FALSE;
    OnSurpriseRemoval();
    previousPnpState_ = pnpState_;
    pnpState_ = kPnpSurpriseRemoved;
    CancelOutstanding();
    Unlock();
    AfterSurpriseRemoval();
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS FunctionDeviceBase::QueryInterface(PIRP irp) {
    NTSTATUS status = SendDownAndWait(irp);
    if (!NT_SUCCESS(status)) {
        const auto& query = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface;
        Lock();
        const NTSTATUS answer = OnQueryInterface(query.InterfaceType, query.Size, query.Version,
                                                 query.Interface, query.InterfaceSpecificData);
        Unlock();
        if (answer == STATUS_SUCCESS)
            status = STATUS_SUCCESS;
    }
    return CompleteAndRelease(irp, status, NT_SUCCESS(status) ? irp->IoStatus.Information : 0);
}

NTSTATUS FunctionDeviceBase::QueryCapabilities(PIRP irp) {
    PDEVICE_CAPABILITIES capabilities =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    if (capabilities == nullptr)
        return CompleteAndRelease(irp, STATUS_UNSUCCESSFUL);
    Lock();
    BeforeQueryCapabilities();
    Unlock();
    const NTSTATUS status = SendDownAndWait(irp);
    if (NT_SUCCESS(status)) {
        Lock();
        OnQueryCapabilities(capabilities);
        StoreCapabilities(*capabilities);
        Unlock();
    }
    return CompleteAndRelease(irp, status, irp->IoStatus.Information);
}
