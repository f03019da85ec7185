// What every image download shares: the board the device reports, and the CRC-32 check
// that keeps a damaged file from being sent.
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

constexpr ULONG kBoardIdOffset = 88;

} // namespace

ULONG UsbFunctionDevice::BoardId() const {
    ULONG board;
    RtlCopyMemory(&board, deviceInfo_ + kBoardIdOffset, sizeof board);
    return board;
}

NTSTATUS UsbFunctionDevice::CheckImageCrc(ULONG computed, ULONG expected) const {
    if (driver_->EnableImageCrcCheck() && computed != expected)
        return AsNtStatus(ZENTOR_STATUS_CRC_MISMATCH);
    return STATUS_SUCCESS;
}

void UsbFunctionDevice::NoteBusStatus(NTSTATUS status) {
    if (status == STATUS_DEVICE_NOT_CONNECTED)
        connected_ = FALSE;
}
