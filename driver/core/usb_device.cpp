// The IRP side of UsbDevice: waiting for requests sent down, and the PnP queries.
#include "driver/core/usb_device.h"

#include "driver/core/pnp_device_base.h"

namespace {

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void WaitWithoutLimit(PKEVENT event) {
    KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
}

// A PnP request of the driver's own to `target`, preset to STATUS_NOT_SUPPORTED; `prepare`
// fills its stack location. The request's status, and its information on success.
template <typename Prepare>
NTSTATUS SendPnpQuery(PDEVICE_OBJECT target, UCHAR minor, Prepare prepare, ULONG_PTR* information) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, target, nullptr, 0, nullptr, &done, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = minor;
    prepare(stack);
    NTSTATUS status = IoCallDriver(target, irp);
    if (status == STATUS_PENDING) {
        WaitWithoutLimit(&done);
        status = iosb.Status;
    }
    if (information != nullptr)
        *information = NT_SUCCESS(status) ? iosb.Information : 0;
    return status;
}

} // namespace

NTSTATUS UsbDevice::CallAndWait(PIRP irp, ULONG timeoutMs) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(lower_, irp);
    if (timeoutMs == 0) {
        WaitWithoutLimit(&done);
        return irp->IoStatus.Status;
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10000;
    const NTSTATUS wait = KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout);
    if (wait != STATUS_SUCCESS) {
        // However the wait ended, the request must be back before its IRP can go.
        IoCancelIrp(irp);
        WaitWithoutLimit(&done);
        return wait == STATUS_TIMEOUT ? STATUS_IO_TIMEOUT : wait;
    }
    return irp->IoStatus.Status;
}

NTSTATUS UsbDevice::QueryInstanceId(PWSTR* instanceId) {
    *instanceId = nullptr;
    ULONG_PTR information = 0;
    const NTSTATUS status = SendPnpQuery(
        lower_, IRP_MN_QUERY_ID,
        [](PIO_STACK_LOCATION stack) { stack->Parameters.QueryId.IdType = BusQueryInstanceID; },
        &information);
    if (NT_SUCCESS(status)) {
        *instanceId = reinterpret_cast<PWSTR>(information);
        if (*instanceId == nullptr)
            return STATUS_UNSUCCESSFUL;
    }
    return status;
}

NTSTATUS UsbDevice::QueryInterfaceOf(PDEVICE_OBJECT target, const GUID& type, PINTERFACE interface,
                                     USHORT version, USHORT size) {
    return SendPnpQuery(
        target, IRP_MN_QUERY_INTERFACE,
        [&](PIO_STACK_LOCATION stack) {
            stack->Parameters.QueryInterface.InterfaceType = &type;
            stack->Parameters.QueryInterface.Size = size;
            stack->Parameters.QueryInterface.Version = version;
            stack->Parameters.QueryInterface.Interface = interface;
            stack->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
        },
        nullptr);
}

NTSTATUS UsbDevice::QueryInterface(const GUID& type, PINTERFACE interface, USHORT version,
                                   USHORT size) {
    return QueryInterfaceOf(lower_, type, interface, version, size);
}

NTSTATUS UsbDevice::QueryCapabilities(PDEVICE_CAPABILITIES capabilities) {
    PnpDeviceBase::InitializeCapabilities(capabilities);
    return SendPnpQuery(
        lower_, IRP_MN_QUERY_CAPABILITIES,
        [&](PIO_STACK_LOCATION stack) {
            stack->Parameters.DeviceCapabilities.Capabilities = capabilities;
        },
        nullptr);
}
