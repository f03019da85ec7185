// The boot stages, run at every start and power-up of the function device and by the boot
// retry timer. The boot counter in the device key counts the attempts that did not end with
// a ready device; the stage the device reports decides what it needs next: the boot loader,
// the FPGA bitstream and the application firmware, or nothing when an application of an
// accepted version reports that it is ready. Each download makes the device leave the bus and
// come back as a new device, whose start runs the boot again.
#include "driver/boot/boot_requests.h"
#include "driver/core/kernel_string.h"
#include "driver/core/log_event.h"
#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

constexpr PCWSTR kBootCounter = u"BootCounter";
constexpr ULONG kBootAttemptLimit = 10;
constexpr ULONG kBootRetryMs = 2000;

constexpr UCHAR kBootMagic[3] = {0xEB, 0xAA, 0x55};
enum : UCHAR {
    kStageRom = 1,
    kStageBootLoader = 2,
    kStageApplication = 3,
    kStageApplicationLater = 4,
    kStageParked = 5,
};
// The firmware version the driver expects: 1.35.16. Later application firmware (stage 4)
// is accepted above 1.34.999.
constexpr ULONG kExpectedVersion = 1000000 * 1 + 1000 * 35 + 16;
constexpr ULONG kLaterVersionsAbove = 1034999;

constexpr NTSTATUS kNewEnumExpected = AsNtStatus(ZENTOR_STATUS_NEW_ENUM_EXPECTED);

} // namespace

NTSTATUS UsbFunctionDevice::Boot(bool retry) {
    RegistryKey key(this);
    NTSTATUS status = key.OpenDeviceKey();
    if (!NT_SUCCESS(status))
        return status;
    ULONG attempts = 0;
    status = key.QueryDword(kBootCounter, &attempts);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        // A device met for the first time: its boot begins after the retry interval.
        status = key.SetDword(kBootCounter, 0);
        if (!NT_SUCCESS(status))
            return status;
        ArmBootRetry();
        LogEvent(deviceObject_, LogInformation, log_text::kBootRetryArmed, STATUS_SUCCESS);
        return kNewEnumExpected;
    }
    if (!NT_SUCCESS(status))
        return status;
    if (attempts > kBootAttemptLimit) {
        status = AsNtStatus(ZENTOR_STATUS_ABORTED);
        LogEvent(deviceObject_, LogError, log_text::kNoMoreBootAttempts, status);
        return status;
    }
    status = key.SetDword(kBootCounter, attempts + 1);
    if (!NT_SUCCESS(status))
        return status;
    status = BootStages(retry, attempts, key);
    NoteBusStatus(status);
    return status;
}

NTSTATUS UsbFunctionDevice::ReadBootStatus() {
    ULONG transferred = 0;
    const NTSTATUS status = Lower().VendorRequest(kRequestBootStatus, 0, 0, kVendorDeviceToHost,
                                                  bootStatus_, sizeof bootStatus_, &transferred);
    if (!NT_SUCCESS(status))
        return status;
    if (transferred < sizeof bootStatus_)
        return AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
    if (!RtlEqualMemory(bootStatus_, kBootMagic, sizeof kBootMagic))
        return AsNtStatus(ZENTOR_STATUS_MAGIC_MISMATCH);
    return STATUS_SUCCESS;
}

NTSTATUS UsbFunctionDevice::BootStages(bool retry, ULONG earlierAttempts, RegistryKey& key) {
    // A string table without languages is a controller without firmware.
    UCHAR languages[16] = {};
    ULONG transferred = 0;
    NTSTATUS status = Lower().GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, languages, sizeof languages,
                                            &transferred);
    if (!NT_SUCCESS(status))
        return status;
    if (transferred == 2)
        return AsNtStatus(ZENTOR_STATUS_NO_FIRMWARE);
    status = ReadDeviceInfoRecord();
    if (NT_SUCCESS(status))
        status = ReadBootStatus();
    if (!NT_SUCCESS(status))
        return status;

    const ULONG version =
        1000000 * ULONG(bootStatus_[5]) + 1000 * ULONG(bootStatus_[6]) + bootStatus_[7];
    const UCHAR stage = retry ? UCHAR{kStageRom} : bootStatus_[3];
    switch (stage) {
    case kStageRom:
        break;
    case kStageBootLoader:
        if (version != kExpectedVersion)
            break;
        status = DownloadFpgaImage();
        if (NT_SUCCESS(status))
            status = LoadHwSetup();
        if (NT_SUCCESS(status))
            status = DownloadHexImage(HexImage::Application);
        return NT_SUCCESS(status) ? kNewEnumExpected : status;
    case kStageApplication:
    case kStageApplicationLater: {
        const bool accepted = stage == kStageApplication ? version == kExpectedVersion
                                                         : version > kLaterVersionsAbove;
        if (!accepted)
            break;
        UCHAR ready = 0xFF;
        status = Lower().VendorRequest(kRequestApplicationReady, 0, 0, kVendorDeviceToHost, &ready,
                                       1, &transferred);
        if (!NT_SUCCESS(status) || transferred != 1 || ready != 0) {
            NoteBusStatus(status);
            if (!Connected())
                return status;
            break;
        }
        return BootApplication(earlierAttempts, key);
    }
    case kStageParked:
        status = WriteCpuControl(kRequestParkedRestart, 1, &transferred);
        if (NT_SUCCESS(status) && transferred != 1)
            return AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
        if (NT_SUCCESS(status))
            LogEvent(deviceObject_, LogInformation, log_text::kFirmwareRestartRequested,
                     STATUS_SUCCESS);
        return NT_SUCCESS(status) ? kNewEnumExpected : status;
    default:
        return AsNtStatus(ZENTOR_STATUS_NO_FIRMWARE);
    }
    // Whatever runs is replaced, starting with the boot loader.
    status = DownloadHexImage(HexImage::BootLoader);
    return NT_SUCCESS(status) ? kNewEnumExpected : status;
}

// An application of an accepted version that reports itself ready: the attempts start again
// from none, and the hardware set-up completes the boot.
NTSTATUS UsbFunctionDevice::BootApplication(ULONG earlierAttempts, RegistryKey& key) {
    key.SetDword(kBootCounter, 0);
    const NTSTATUS status = LoadHwSetup();
    if (NT_SUCCESS(status) && earlierAttempts != 0) {
        WCHAR text[64];
        FormatBounded(text, 64, log_text::kApplicationReadyFormat, ULONG(bootStatus_[5]),
                      ULONG(bootStatus_[6]), ULONG(bootStatus_[7]));
        LogEvent(deviceObject_, LogInformation, text, STATUS_SUCCESS);
    }
    return status;
}

void UsbFunctionDevice::ArmBootRetry() {
    bootRetryArmed_ = true;
    bootRetryTimer_.Arm(kBootRetryMs, deviceObject_, BootRetryExpired, this);
}

void UsbFunctionDevice::CancelBootRetry() {
    bootRetryArmed_ = false;
    bootRetryTimer_.Disarm();
}

VOID UsbFunctionDevice::BootRetryExpired(PDEVICE_OBJECT, PVOID context, PVOID) {
    auto* device = static_cast<UsbFunctionDevice*>(context);
    device->Lock();
    // A teardown since the timer was armed has withdrawn the retry.
    if (device->bootRetryArmed_) {
        device->bootRetryArmed_ = false;
        device->Boot(true); // its result is not reported anywhere else
    }
    device->Unlock();
}
