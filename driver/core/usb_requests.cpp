// The URB side of UsbDevice: one URB in an IRP of its own, vendor and descriptor requests.
#include "driver/core/urb_request.h"
#include "driver/core/usb_device.h"
#include "platform/usb/usbdlib.h"

NTSTATUS UsbDevice::SubmitUrb(URB* urb, ULONG timeoutMs) {
    urb->UrbHeader.Status = static_cast<USBD_STATUS>(0xFFFFFFFFu);
    PIRP irp = IoAllocateIrp(StackSize(), FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    SetUrbRequest(irp, urb);
    const NTSTATUS status = CallAndWait(irp, timeoutMs);
    IoFreeIrp(irp);
    return status;
}

NTSTATUS UsbDevice::VendorRequest(UCHAR request, USHORT value, USHORT index, ULONG flags,
                                  PVOID buffer, ULONG length, PULONG transferred, ULONG timeoutMs) {
    URB urb{};
    ULONG transferFlags = USBD_TRANSFER_DIRECTION_OUT;
    if (flags == kVendorDeviceToHost)
        transferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    else if (flags == kVendorHostToDeviceShortOk)
        transferFlags = USBD_TRANSFER_DIRECTION_OUT | USBD_SHORT_TRANSFER_OK;
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), transferFlags, 0, request,
                          value, index, length != 0 ? buffer : nullptr, nullptr, length, nullptr);
    const NTSTATUS status = SubmitUrb(&urb, timeoutMs);
    if (NT_SUCCESS(status) && transferred != nullptr)
        *transferred = urb.UrbControlVendorClassRequest.TransferBufferLength;
    return status;
}

NTSTATUS UsbDevice::GetDescriptor(UCHAR type, PVOID buffer, ULONG length, PULONG transferred) {
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0, buffer,
                                 nullptr, length, nullptr);
    const NTSTATUS status = SubmitUrb(&urb, kUsbRequestTimeoutMs);
    if (NT_SUCCESS(status) && transferred != nullptr)
        *transferred = urb.UrbControlDescriptorRequest.TransferBufferLength;
    return status;
}
