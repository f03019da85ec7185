// The device's registers, read and written with commands on the message path, and their
// programming for a sample rate.
#include "driver/boot/rate_summary.h"
#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

constexpr UCHAR kRegisterMessageLength = 7;
constexpr ULONG kRegisterTimeoutMs = 1000;

enum : UCHAR {
    kRegisterControl = 0,
    kRegisterClocks = 1,
    kRegisterPortEnables = 2,
    kRegisterSpdifEnables = 3,
    kRegisterDsdPorts = 4,
    kRegisterReserved5 = 5,
    kRegisterStart = 9,
};

// Register 0 (bit 0, streaming on, is set by the stream clock).
constexpr USHORT kControlFlag0 = 0x02;
constexpr USHORT kControlSpdifThrough = 0x08;
constexpr USHORT kControlFlag1 = 0x10;
constexpr USHORT kControlCompactSpdifIn = 0x20;
// Register 1.
constexpr USHORT kClocks48kFamily = 0x100;

// The result uses only bits 4 and 5, clear of the bit clock code and the family flag, so
// ProgramRate can OR the three. A divider that is not listed gives 0.
USHORT MasterClockCode(UCHAR mclkClkinDiv) {
    switch (mclkClkinDiv) {
    case 2:
        return 0x10;
    case 4:
        return 0x20;
    default:
        return 0x00;
    }
}

// The result stays within bits 0 to 2. With mclkClkinDiv 4, bclkMclkDiv 8 and a rate of 96000,
// register 1 becomes 0x20 | 3 | 0x100 = 0x123.
USHORT BitClockCode(UCHAR bclkMclkDiv) {
    switch (bclkMclkDiv) {
    case 1:
        return 7;
    case 4:
        return 1;
    case 6:
        return 2;
    case 8:
        return 3;
    default:
        return 0;
    }
}

bool In48kFamily(ULONG rate) {
    return rate == 48000 || rate == 96000 || rate == 192000 || rate == 384000;
}

} // namespace

NTSTATUS UsbFunctionDevice::RegisterAccess(UCHAR reg, USHORT value, USHORT* readValue) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    DeviceCommand command;
    command.Initialize(kCommandRegister, kRegisterMessageLength, kRegisterTimeoutMs);
    command.Message[4] = reg;
    command.Message[5] = static_cast<UCHAR>(value >> 8);
    command.Message[6] = static_cast<UCHAR>(value);
    command.DoneEvent = &done;
    transport_.Submit(&command);
    // The wait has no timeout because the command and its event live on this stack frame:
    // returning before the event is set would leave the transport with pointers into a dead frame.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = command.Status;
    // A shorter reply would not cover Response[5] and Response[6]. It fails writes as well as
    // reads, and readValue is then left untouched.
    if (NT_SUCCESS(status) && command.ResponseLength < kRegisterMessageLength)
        status = AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
    if (NT_SUCCESS(status) && readValue != nullptr)
        *readValue = static_cast<USHORT>(command.Response[5] << 8 | command.Response[6]);
    return status;
}

// With check set, success means that a second command read back the same 16 bits. Without it,
// success means only that the write command itself went through.
NTSTATUS UsbFunctionDevice::WriteRegister(UCHAR reg, USHORT value, bool check) {
    const UCHAR number = reg & kRegisterNumberMask;
    NTSTATUS status = RegisterAccess(number, value, nullptr);
    if (!NT_SUCCESS(status) || !check)
        return status;
    USHORT readBack = 0;
    status = RegisterAccess(number | kRegisterRead, 0, &readBack);
    if (NT_SUCCESS(status) && readBack != value)
        status = AsNtStatus(ZENTOR_STATUS_FAILED);
    return status;
}

// Each step returns on the first error and leaves the registers before it as already written. The
// start register comes last, so it is reached only after the six writes before it have been read
// back and compared.
NTSTATUS UsbFunctionDevice::ProgramRate(const RateSummary& summary) {
    const USHORT clocks = MasterClockCode(summary.mclkClkinDiv) |
                          BitClockCode(summary.bclkMclkDiv) |
                          (In48kFamily(summary.rate) ? kClocks48kFamily : 0);
    NTSTATUS status = WriteRegister(kRegisterClocks, clocks, true);
    if (!NT_SUCCESS(status))
        return status;

    // Streaming stays off until the stream clock turns it on.
    USHORT control = 0;
    if (spdifThrough_)
        control |= kControlSpdifThrough;
    // Settings bits 0 and 1 move to register bits 1 and 4: settingsFlags of 3 adds 0x12.
    if ((summary.settingsFlags & 1) != 0)
        control |= kControlFlag0;
    if ((summary.settingsFlags & 2) != 0)
        control |= kControlFlag1;
    if (CompactSpdifInput(summary))
        control |= kControlCompactSpdifIn;
    // SetSpdifThrough builds its value from this copy, so it can change one bit and keep the
    // others without reading the device.
    register0_ = control;
    status = WriteRegister(kRegisterControl, control, true);
    if (!NT_SUCCESS(status))
        return status;

    status = WriteRegister(kRegisterReserved5, 0, true);
    if (!NT_SUCCESS(status))
        return status;

    // Eight ports per direction: slots beyond the register's byte are not enabled there
    // (they would land in the other direction's byte).
    const USHORT ports = static_cast<USHORT>((summary.i2sOutputMask & kRegisterI2sSlotMask) << 8 |
                                             (summary.i2sInputMask & kRegisterI2sSlotMask));
    status = WriteRegister(kRegisterPortEnables, ports, true);
    if (!NT_SUCCESS(status))
        return status;

    status = WriteRegister(kRegisterDsdPorts,
                           static_cast<USHORT>(summary.dsdMask & kRegisterI2sSlotMask), true);
    if (!NT_SUCCESS(status))
        return status;

    // Only the lowest bit of each mask counts. Input goes to bit 0 and output to bit 1, so both on
    // give 3.
    const USHORT spdif =
        static_cast<USHORT>((summary.spdifInputMask & 1) | (summary.spdifOutputMask & 1) << 1);
    status = WriteRegister(kRegisterSpdifEnables, spdif, true);
    if (!NT_SUCCESS(status))
        return status;

    // Bits already held in register9_ are kept, and this write is not read back.
    register9_ |= 1;
    return WriteRegister(kRegisterStart, register9_, false);
}

// Both members change only after the read-back has matched, so a failed write leaves them as they
// were. ProgramRate reads spdifThrough_, which carries the choice over to the next rate that is
// programmed.
NTSTATUS UsbFunctionDevice::SetSpdifThrough(bool on) {
    const USHORT control = on ? static_cast<USHORT>(register0_ | kControlSpdifThrough)
                              : static_cast<USHORT>(register0_ & ~kControlSpdifThrough);
    const NTSTATUS status = WriteRegister(kRegisterControl, control, true);
    if (!NT_SUCCESS(status))
        return status;
    register0_ = control;
    spdifThrough_ = on;
    RegistryKey settings(this);
    if (NT_SUCCESS(settings.OpenDeviceSubkey(u"Settings")))
        settings.SetDword(u"EnableSpdifThrough", on ? 1 : 0); // a registry failure is ignored
    return STATUS_SUCCESS;
}
