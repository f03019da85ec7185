// The device info record (vendor request 0x03).
#include "driver/core/log_event.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

constexpr UCHAR kRequestDeviceInfo = 0x03;
constexpr ULONG kDeviceInfoLength = 128;

} // namespace

NTSTATUS UsbFunctionDevice::ReadDeviceInfoRecord(UCHAR* record) {
    ULONG transferred = 0;
    NTSTATUS status = Lower().VendorRequest(kRequestDeviceInfo, 0, 0, kVendorDeviceToHost, record,
                                            kDeviceInfoLength, &transferred);
    if (NT_SUCCESS(status) && transferred != kDeviceInfoLength)
        status = AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
    if (!NT_SUCCESS(status))
        LogEvent(DeviceObject(), LogError, log_text::kGetDeviceInfoFailed, status);
    return status;
}

NTSTATUS UsbFunctionDevice::ReadDeviceInfoRecord() {
    return ReadDeviceInfoRecord(deviceInfo_);
}
