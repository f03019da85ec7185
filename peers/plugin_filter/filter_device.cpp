#include "peers/plugin_filter/filter_device.h"

namespace peers::filter {

NTSTATUS AddFilterDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo, ULONG extensionSize) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, extensionSize, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto* extension = static_cast<FilterExtension*>(device->DeviceExtension);
    extension->lower = IoAttachDeviceToDeviceStack(device, pdo);
    if (extension->lower == nullptr) {
        IoDeleteDevice(device);
        return STATUS_UNSUCCESSFUL;
    }
    device->Flags |= extension->lower->Flags & (DO_BUFFERED_IO | DO_POWER_PAGABLE);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void InitFilterDriver(PDRIVER_OBJECT driver, PDRIVER_DISPATCH dispatch,
                      PDRIVER_ADD_DEVICE addDevice) {
    for (PDRIVER_DISPATCH& slot : driver->MajorFunction)
        slot = dispatch;
    driver->DriverExtension->AddDevice = addDevice;
    driver->DriverUnload = [](PDRIVER_OBJECT) {};
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const UCHAR major = stack->MajorFunction;
    const UCHAR minor = stack->MinorFunction;
    if (major == IRP_MJ_POWER)
        PoStartNextPowerIrp(irp);
    PDEVICE_OBJECT lower = static_cast<FilterExtension*>(device->DeviceExtension)->lower;
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status =
        major == IRP_MJ_POWER ? PoCallDriver(lower, irp) : IoCallDriver(lower, irp);
    if (major == IRP_MJ_PNP && minor == IRP_MN_REMOVE_DEVICE) {
        IoDetachDevice(lower);
        IoDeleteDevice(device);
    }
    return status;
}

} // namespace peers::filter
