// Device controls the dispatcher serves on the connection's bound device: the two device
// options, the S/PDIF through state, plug-in data, vendor requests, the CPU reset and the
// device registers.
#include "driver/boot/boot_requests.h"
#include "driver/control/ioctl_handlers.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "zentor_device_records.h"

namespace ioctl {

namespace {

constexpr UCHAR kRequestCommand = 0x04;
constexpr UCHAR kRequestDataIn = 0x10;
constexpr UCHAR kRequestDataOut = 0x11;

// The record's data length: 1 to 32 bytes.
NTSTATUS CheckedLength(const ZENTOR_VENDOR_REQUEST& record, ULONG* length) {
    *length = record.Length;
    if (*length == 0 || *length > ZENTOR_VENDOR_REQUEST_MAX_LENGTH)
        return AsNtStatus(ZENTOR_STATUS_INVALID_LENGTH);
    return STATUS_SUCCESS;
}

// A vendor request moving the record's 1 to 32 data bytes in either direction; every byte
// must move.
NTSTATUS VendorData(IoctlRequest& request, UCHAR vendorRequest, ULONG flags) {
    auto* record = request.As<ZENTOR_VENDOR_REQUEST>();
    ULONG length;
    NTSTATUS status = CheckedLength(*record, &length);
    if (!NT_SUCCESS(status))
        return status;
    ULONG transferred = 0;
    status = request.device->Lower().VendorRequest(vendorRequest, 0, record->Index, flags,
                                                   record->Data, length, &transferred);
    if (NT_SUCCESS(status) && transferred != length)
        status = AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
    return status;
}

} // namespace

NTSTATUS SetDeviceOptionA(IoctlRequest& request) {
    request.device->SetDeviceOption(0, request.buffer[0]);
    return STATUS_SUCCESS;
}

NTSTATUS GetDeviceOptionA(IoctlRequest& request) {
    request.buffer[0] = request.device->DeviceOption(0);
    return STATUS_SUCCESS;
}

NTSTATUS SetDeviceOptionB(IoctlRequest& request) {
    request.device->SetDeviceOption(1, request.buffer[0]);
    return STATUS_SUCCESS;
}

NTSTATUS GetDeviceOptionB(IoctlRequest& request) {
    request.buffer[0] = request.device->DeviceOption(1);
    return STATUS_SUCCESS;
}

NTSTATUS GetSpdifThrough(IoctlRequest& request) {
    // The two leading words come back as they were sent.
    request.As<ZENTOR_SPDIF_THROUGH>()->Enable = request.device->SpdifThrough() ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS PluginWrite(IoctlRequest& request) {
    const KIRQL irql = request.driver->LockSpin();
    IZentorPlugin* plugin = request.device->Plugin();
    const NTSTATUS status = plugin != nullptr
                                ? plugin->DataWrite(request.buffer, request.inputLength)
                                : AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
    request.driver->UnlockSpin(irql);
    return status;
}

NTSTATUS PluginRead(IoctlRequest& request) {
    const KIRQL irql = request.driver->LockSpin();
    IZentorPlugin* plugin = request.device->Plugin();
    const NTSTATUS status = plugin != nullptr
                                ? plugin->DataRead(request.buffer, request.inputLength)
                                : AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
    request.driver->UnlockSpin(irql);
    return status;
}

NTSTATUS VendorRequestIn(IoctlRequest& request) {
    return VendorData(request, kRequestDataIn, kVendorDeviceToHost);
}

NTSTATUS VendorRequestOut(IoctlRequest& request) {
    return VendorData(request, kRequestDataOut, kVendorHostToDevice);
}

NTSTATUS VendorCommand(IoctlRequest& request) {
    return request.device->Lower().VendorRequest(kRequestCommand, 0, 0, kVendorHostToDevice,
                                                 nullptr, 0, nullptr);
}

NTSTATUS ResetCpu(IoctlRequest& request) {
    return request.device->ResetCpu(kRequestRamWrite);
}

NTSTATUS ResetCpuB(IoctlRequest& request) {
    return request.device->ResetCpu(kRequestCpuControl);
}

// ZENTOR_IOCTL_READ_REGISTER and _WRITE_REGISTER: the register number in byte 0, the value
// in the u32 at byte 4 (16 bits of it used).
NTSTATUS ReadRegister(IoctlRequest& request) {
    const UCHAR reg = request.buffer[0];
    USHORT value = 0;
    const NTSTATUS status = request.device->RegisterAccess(reg | 0x80, 0, &value);
    if (NT_SUCCESS(status)) {
        const ULONG extended = value;
        RtlCopyMemory(request.buffer + 4, &extended, sizeof extended);
    }
    return status;
}

NTSTATUS WriteRegister(IoctlRequest& request) {
    const UCHAR reg = request.buffer[0];
    ULONG value;
    RtlCopyMemory(&value, request.buffer + 4, sizeof value);
    return request.device->RegisterAccess(reg & 0x7F, static_cast<USHORT>(value), nullptr);
}

} // namespace ioctl
