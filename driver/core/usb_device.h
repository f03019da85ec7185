// Synchronous requests to the device next below a function device: URBs, IRPs it prepares
// itself, vendor and descriptor requests, and three PnP queries. PASSIVE_LEVEL only.
#pragma once

#include "platform/kernel/wdm.h"

struct URB;

// The time-out every synchronous USB request carries unless it names another.
inline constexpr ULONG kUsbRequestTimeoutMs = 500;

// Transfer flags of UsbDevice::VendorRequest.
enum : ULONG {
    kVendorHostToDevice = 0,
    kVendorDeviceToHost = 1,
    kVendorHostToDeviceShortOk = 2,
};

class UsbDevice {
public:
    UsbDevice() = default;
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    void SetLowerDevice(PDEVICE_OBJECT lower) { lower_ = lower; }
    PDEVICE_OBJECT LowerDevice() const { return lower_; }
    CCHAR StackSize() const { return lower_ != nullptr ? lower_->StackSize : 1; }

    // Sends one URB in an IRP of its own and waits up to `timeoutMs` (0: without limit).
    // A request that does not complete in time is cancelled and waited for before its IRP
    // is freed: STATUS_IO_TIMEOUT.
    NTSTATUS SubmitUrb(URB* urb, ULONG timeoutMs);
    // Sends a prepared IRP (its next stack location set up) to the lower device and waits the
    // same way; the IRP's status. The IRP is the caller's again afterwards.
    NTSTATUS CallAndWait(PIRP irp, ULONG timeoutMs);

    // A vendor request to the device (request-type reserved bits 0); flags kVendor*. The
    // transferred length is written only on success.
    NTSTATUS VendorRequest(UCHAR request, USHORT value, USHORT index, ULONG flags, PVOID buffer,
                           ULONG length, PULONG transferred,
                           ULONG timeoutMs = kUsbRequestTimeoutMs);
    // GET_DESCRIPTOR with index 0 and language 0.
    NTSTATUS GetDescriptor(UCHAR type, PVOID buffer, ULONG length, PULONG transferred);

    // IRP_MN_QUERY_ID for the bus instance id; on success the caller frees *instanceId with
    // ExFreePool.
    NTSTATUS QueryInstanceId(PWSTR* instanceId);
    // IRP_MN_QUERY_INTERFACE without interface-specific data, sent to the lower device.
    NTSTATUS QueryInterface(const GUID& type, PINTERFACE interface, USHORT version, USHORT size);
    // IRP_MN_QUERY_CAPABILITIES into a record prepared the way the PnP manager prepares one.
    NTSTATUS QueryCapabilities(PDEVICE_CAPABILITIES capabilities);

    // IRP_MN_QUERY_INTERFACE sent to any device object (e.g. the top of a stack).
    static NTSTATUS QueryInterfaceOf(PDEVICE_OBJECT target, const GUID& type, PINTERFACE interface,
                                     USHORT version, USHORT size);

private:
    PDEVICE_OBJECT lower_ = nullptr;
};
