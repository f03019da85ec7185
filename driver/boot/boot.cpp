// The boot stages run at every start of the function device.
//
// Reduced: this boot accepts a device that already runs application firmware of an accepted
// version and reports it ready, and then loads the hardware set-up; it downloads nothing (no
// boot loader, application or FPGA image, no boot counter, no retry). Any other device is
// reported as having no firmware.
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

constexpr UCHAR kRequestBootStatus = 0x01;
constexpr UCHAR kRequestApplicationReady = 0x02;
constexpr UCHAR kBootMagic[3] = {0xEB, 0xAA, 0x55};
constexpr UCHAR kStageApplication = 3;
constexpr UCHAR kStageApplicationNewer = 4;
// The firmware version the driver expects: 1.35.16.
constexpr ULONG kExpectedVersion = 1000000 * 1 + 1000 * 35 + 16;

} // namespace

NTSTATUS UsbFunctionDevice::Boot(bool) {
    NTSTATUS status = ReadDeviceInfoRecord();
    if (!NT_SUCCESS(status))
        return status;
    ULONG transferred = 0;
    status = Lower().VendorRequest(kRequestBootStatus, 0, 0, kVendorDeviceToHost, bootStatus_,
                                   sizeof bootStatus_, &transferred);
    if (!NT_SUCCESS(status))
        return status;
    if (transferred < sizeof bootStatus_)
        return AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
    if (!RtlEqualMemory(bootStatus_, kBootMagic, sizeof kBootMagic))
        return AsNtStatus(ZENTOR_STATUS_MAGIC_MISMATCH);
    const UCHAR stage = bootStatus_[3];
    const ULONG version =
        1000000 * ULONG(bootStatus_[5]) + 1000 * ULONG(bootStatus_[6]) + bootStatus_[7];
    const bool accepted = (stage == kStageApplication && version == kExpectedVersion) ||
                          (stage == kStageApplicationNewer && version > 1034999);
    if (!accepted)
        return AsNtStatus(ZENTOR_STATUS_NO_FIRMWARE);
    UCHAR ready = 0xFF;
    status = Lower().VendorRequest(kRequestApplicationReady, 0, 0, kVendorDeviceToHost, &ready, 1,
                                   &transferred);
    if (!NT_SUCCESS(status) || transferred != 1 || ready != 0)
        return AsNtStatus(ZENTOR_STATUS_NO_FIRMWARE);
    return LoadHwSetup();
}
