#include "driver/core/device_object_base.h"

namespace {

DeviceExtension* ExtensionOf(PDEVICE_OBJECT deviceObject) {
    return static_cast<DeviceExtension*>(deviceObject->DeviceExtension);
}

} // namespace

DeviceObjectBase::~DeviceObjectBase() {
    DeleteDeviceObject();
}

NTSTATUS DeviceObjectBase::CreateDeviceObject(PDRIVER_OBJECT driver, PCWSTR name,
                                              ULONG characteristics) {
    UNICODE_STRING deviceName;
    if (name != nullptr)
        RtlInitUnicodeString(&deviceName, name);
    PDEVICE_OBJECT deviceObject = nullptr;
    const NTSTATUS status =
        IoCreateDevice(driver, sizeof(DeviceExtension), name != nullptr ? &deviceName : nullptr,
                       FILE_DEVICE_UNKNOWN, characteristics, FALSE, &deviceObject);
    if (!NT_SUCCESS(status))
        return status;
    DeviceExtension* extension = ExtensionOf(deviceObject);
    RtlZeroMemory(extension, sizeof *extension);
    extension->Tag = kTagDeviceExtension;
    extension->Owner = this;
    IoInitializeRemoveLock(&extension->RemoveLock, kTagRemoveLock, 0, 0);
    deviceObject_ = deviceObject;
    return STATUS_SUCCESS;
}

void DeviceObjectBase::DeleteDeviceObject() {
    PDEVICE_OBJECT deviceObject = deviceObject_;
    if (deviceObject == nullptr)
        return;
    ExtensionOf(deviceObject)->Owner = nullptr;
    deviceObject_ = nullptr;
    IoDeleteDevice(deviceObject);
}

DeviceObjectBase* DeviceObjectBase::OwnerOf(PDEVICE_OBJECT deviceObject) {
    if (deviceObject == nullptr || deviceObject->DeviceExtension == nullptr)
        return nullptr;
    DeviceExtension* extension = ExtensionOf(deviceObject);
    return extension->Tag == kTagDeviceExtension ? extension->Owner : nullptr;
}

PIO_REMOVE_LOCK DeviceObjectBase::RemoveLock() const {
    return &ExtensionOf(deviceObject_)->RemoveLock;
}

NTSTATUS DeviceObjectBase::CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DeviceObjectBase::CompleteAndRelease(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    PIO_REMOVE_LOCK lock = RemoveLock();
    CompleteRequest(irp, status, information);
    IoReleaseRemoveLock(lock, irp);
    return status;
}

void DeviceObjectBase::ReleaseRemoveLock(PIRP irp) {
    IoReleaseRemoveLock(RemoveLock(), irp);
}

NTSTATUS DeviceObjectBase::DispatchPnp(PIRP irp) {
    return CompleteAndRelease(irp, STATUS_NOT_SUPPORTED);
}

NTSTATUS DeviceObjectBase::DispatchPower(PIRP irp) {
    PoStartNextPowerIrp(irp);
    return CompleteAndRelease(irp, STATUS_NOT_SUPPORTED);
}

NTSTATUS DeviceObjectBase::DispatchSystemControl(PIRP irp) {
    return CompleteRequest(irp, STATUS_NOT_SUPPORTED);
}

NTSTATUS DeviceObjectBase::DispatchCreate(PIRP irp) {
    return DispatchUnhandled(irp);
}
NTSTATUS DeviceObjectBase::DispatchCleanup(PIRP irp) {
    return DispatchUnhandled(irp);
}
NTSTATUS DeviceObjectBase::DispatchClose(PIRP irp) {
    return DispatchUnhandled(irp);
}
NTSTATUS DeviceObjectBase::DispatchRead(PIRP irp) {
    return DispatchUnhandled(irp);
}
NTSTATUS DeviceObjectBase::DispatchWrite(PIRP irp) {
    return DispatchUnhandled(irp);
}
NTSTATUS DeviceObjectBase::DispatchFlush(PIRP irp) {
    return DispatchUnhandled(irp);
}
NTSTATUS DeviceObjectBase::DispatchDeviceControl(PIRP irp) {
    return DispatchUnhandled(irp);
}
NTSTATUS DeviceObjectBase::DispatchInternalDeviceControl(PIRP irp) {
    return DispatchUnhandled(irp);
}

NTSTATUS DeviceObjectBase::DispatchUnhandled(PIRP irp) {
    return CompleteRequest(irp, STATUS_NOT_SUPPORTED);
}

NTSTATUS DeviceObjectBase::DispatchRequest(PDEVICE_OBJECT deviceObject, PIRP irp) {
    DeviceExtension* extension = ExtensionOf(deviceObject);
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    const bool selfReleasing = major == IRP_MJ_PNP || major == IRP_MJ_POWER;
    NTSTATUS status = IoAcquireRemoveLock(&extension->RemoveLock, irp);
    if (!NT_SUCCESS(status)) {
        if (major == IRP_MJ_POWER)
            PoStartNextPowerIrp(irp);
        return CompleteRequest(irp, status);
    }
    DeviceObjectBase* owner = extension->Owner;
    if (owner == nullptr) {
        // The owner is gone and the device object waits for its last reference.
        if (major == IRP_MJ_POWER)
            PoStartNextPowerIrp(irp);
        CompleteRequest(irp, STATUS_NO_SUCH_DEVICE);
        IoReleaseRemoveLock(&extension->RemoveLock, irp);
        return STATUS_NO_SUCH_DEVICE;
    }
    switch (major) {
    case IRP_MJ_PNP:
        status = owner->DispatchPnp(irp);
        break;
    case IRP_MJ_POWER:
        status = owner->DispatchPower(irp);
        break;
    case IRP_MJ_SYSTEM_CONTROL:
        status = owner->DispatchSystemControl(irp);
        break;
    case IRP_MJ_CREATE:
        status = owner->DispatchCreate(irp);
        break;
    case IRP_MJ_CLEANUP:
        status = owner->DispatchCleanup(irp);
        break;
    case IRP_MJ_CLOSE:
        status = owner->DispatchClose(irp);
        break;
    case IRP_MJ_READ:
        status = owner->DispatchRead(irp);
        break;
    case IRP_MJ_WRITE:
        status = owner->DispatchWrite(irp);
        break;
    case IRP_MJ_FLUSH_BUFFERS:
        status = owner->DispatchFlush(irp);
        break;
    case IRP_MJ_DEVICE_CONTROL:
        status = owner->DispatchDeviceControl(irp);
        break;
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        status = owner->DispatchInternalDeviceControl(irp);
        break;
    default:
        status = owner->DispatchUnhandled(irp);
        break;
    }
    if (!selfReleasing)
        IoReleaseRemoveLock(&extension->RemoveLock, irp);
    return status;
}

void DeviceObjectBase::RegisterDispatch(PDRIVER_OBJECT driver, bool pnp) {
    static constexpr UCHAR kMajors[] = {IRP_MJ_CREATE,         IRP_MJ_CLEANUP,
                                        IRP_MJ_CLOSE,          IRP_MJ_READ,
                                        IRP_MJ_WRITE,          IRP_MJ_FLUSH_BUFFERS,
                                        IRP_MJ_DEVICE_CONTROL, IRP_MJ_INTERNAL_DEVICE_CONTROL,
                                        IRP_MJ_SYSTEM_CONTROL};
    for (UCHAR major : kMajors)
        driver->MajorFunction[major] = DispatchRequest;
    if (pnp) {
        driver->MajorFunction[IRP_MJ_POWER] = DispatchRequest;
        driver->MajorFunction[IRP_MJ_PNP] = DispatchRequest;
    }
}
