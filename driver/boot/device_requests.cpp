// The device requests of user mode that wait for the device: the SPI, I2C and GPIO commands,
// pended and completed when the device has answered.
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "zentor_device_records.h"
#include "zentor_ioctl.h"

namespace {

constexpr ULONG kDefaultTimeoutMs = 3000;
constexpr ULONG kGpioTimeoutMs = 500;
constexpr UCHAR kGpioMessageLength = 6;
constexpr ULONG kSpiHeaderLength = 10;
constexpr ULONG kI2cHeaderLength = 8;
// Responses: [1, n, code, sequence, data].
constexpr ULONG kResponseData = 4;
constexpr UCHAR kGpioReadResponseLength = 6;

ULONG TimeoutOrDefault(ULONG timeoutMs) {
    return timeoutMs != 0 ? timeoutMs : kDefaultTimeoutMs;
}

// The SPI clock divider byte: 80000 / clock for clocks of 1 to 79999 (its low 8 bits, 1 when
// those are 0), else 0.
UCHAR SpiDivider(ULONG clock) {
    if (clock == 0 || clock >= 80000)
        return 0;
    const UCHAR divider = static_cast<UCHAR>(80000 / clock);
    return divider != 0 ? divider : 1;
}

// SPI transfer bytes of a bit count (64-bit, so no count wraps into range).
ULONGLONG SpiBytes(ULONG bitCount) {
    return (ULONGLONG{bitCount} + 7) / 8;
}

NTSTATUS BuildSpi(const ZENTOR_SPI_TRANSFER& r, DeviceCommand** out) {
    const ULONGLONG bytes = SpiBytes(r.BitCount);
    if (bytes == 0 || bytes > ZENTOR_SPI_MAX_TRANSFER)
        return AsNtStatus(ZENTOR_STATUS_INVALID_LENGTH);
    DeviceCommand* c = DeviceCommand::Allocate(
        kCommandSpi, static_cast<UCHAR>(kSpiHeaderLength + bytes), TimeoutOrDefault(r.TimeoutMs));
    if (c == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    c->Message[4] = static_cast<UCHAR>(r.BitCount >> 8);
    c->Message[5] = static_cast<UCHAR>(r.BitCount);
    c->Message[6] = static_cast<UCHAR>(r.Parameter1);
    c->Message[7] = static_cast<UCHAR>(r.Parameter2);
    c->Message[8] = static_cast<UCHAR>(r.Parameter3);
    c->Message[9] = SpiDivider(r.Clock);
    RtlCopyMemory(&c->Message[kSpiHeaderLength], r.DataOut, static_cast<SIZE_T>(bytes));
    *out = c;
    return STATUS_SUCCESS;
}

NTSTATUS BuildI2c(const ZENTOR_I2C_TRANSFER& r, DeviceCommand** out) {
    if (r.WriteCount > ZENTOR_I2C_MAX_TRANSFER || r.ReadCount > ZENTOR_I2C_MAX_TRANSFER)
        return AsNtStatus(ZENTOR_STATUS_INVALID_LENGTH);
    if ((r.SpeedKHz != 100 && r.SpeedKHz != 400) || r.Address >= 256)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    DeviceCommand* c =
        DeviceCommand::Allocate(kCommandI2c, static_cast<UCHAR>(kI2cHeaderLength + r.WriteCount),
                                TimeoutOrDefault(r.TimeoutMs));
    if (c == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    c->Message[4] = static_cast<UCHAR>(r.SpeedKHz / 10);
    c->Message[5] = static_cast<UCHAR>(r.Address);
    c->Message[6] = static_cast<UCHAR>(r.WriteCount);
    c->Message[7] = static_cast<UCHAR>(r.ReadCount);
    RtlCopyMemory(&c->Message[kI2cHeaderLength], r.Data, r.WriteCount);
    *out = c;
    return STATUS_SUCCESS;
}

NTSTATUS BuildGpio(UCHAR code, const ZENTOR_GPIO_REQUEST& r, DeviceCommand** out) {
    DeviceCommand* c = DeviceCommand::Allocate(code, kGpioMessageLength, kGpioTimeoutMs);
    if (c == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    c->Message[4] = static_cast<UCHAR>(r.Line);
    c->Message[5] = code == kCommandGpioRead ? 0 : static_cast<UCHAR>(r.Value);
    *out = c;
    return STATUS_SUCCESS;
}

// Completes the request a command was issued for, with the data of its response, and frees
// the command (the transport's lock held).
VOID RequestDone(PVOID, DeviceCommand* command) {
    PIRP irp = command->Irp;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    NTSTATUS status = command->Status;
    ULONG_PTR information = 0;
    if (NT_SUCCESS(status)) {
        ULONG expected = kResponseData;
        if (command->Code == kCommandSpi)
            expected += command->Length - kSpiHeaderLength;
        else if (command->Code == kCommandI2c)
            expected += command->Message[7];
        else if (command->Code == kCommandGpioRead)
            expected = kGpioReadResponseLength;
        if (command->ResponseLength != expected)
            status = AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
    }
    if (NT_SUCCESS(status)) {
        const UCHAR* data = &command->Response[kResponseData];
        const ULONG dataLength = command->ResponseLength - kResponseData;
        switch (command->Code) {
        case kCommandSpi:
            RtlCopyMemory(static_cast<ZENTOR_SPI_TRANSFER*>(buffer)->DataIn, data, dataLength);
            information = sizeof(ZENTOR_SPI_TRANSFER);
            break;
        case kCommandI2c:
            RtlCopyMemory(static_cast<ZENTOR_I2C_TRANSFER*>(buffer)->Data, data, dataLength);
            information = sizeof(ZENTOR_I2C_TRANSFER);
            break;
        case kCommandGpioRead:
            static_cast<ZENTOR_GPIO_REQUEST*>(buffer)->Value = command->Response[5];
            information = sizeof(ZENTOR_GPIO_REQUEST);
            break;
        default:
            break;
        }
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    DeviceCommand::Free(command);
}

} // namespace

NTSTATUS UsbFunctionDevice::SubmitDeviceRequest(PIRP irp, ULONG ioControlCode) {
    const PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    DeviceCommand* command = nullptr;
    NTSTATUS status;
    switch (ioControlCode) {
    case ZENTOR_IOCTL_SPI_TRANSFER:
        status = BuildSpi(*static_cast<const ZENTOR_SPI_TRANSFER*>(buffer), &command);
        break;
    case ZENTOR_IOCTL_I2C_TRANSFER:
        status = BuildI2c(*static_cast<const ZENTOR_I2C_TRANSFER*>(buffer), &command);
        break;
    case ZENTOR_IOCTL_SET_GPIO_MODE:
        status =
            BuildGpio(kCommandGpioMode, *static_cast<const ZENTOR_GPIO_REQUEST*>(buffer), &command);
        break;
    case ZENTOR_IOCTL_GET_GPIO:
        status =
            BuildGpio(kCommandGpioRead, *static_cast<const ZENTOR_GPIO_REQUEST*>(buffer), &command);
        break;
    case ZENTOR_IOCTL_SET_GPIO:
        status = BuildGpio(kCommandGpioWrite, *static_cast<const ZENTOR_GPIO_REQUEST*>(buffer),
                           &command);
        break;
    default:
        status = AsNtStatus(ZENTOR_STATUS_INVALID_IOCTL);
        break;
    }
    if (!NT_SUCCESS(status))
        return status;
    command->Irp = irp;
    command->Done = RequestDone;
    IoMarkIrpPending(irp);
    transport_.Submit(command);
    return STATUS_PENDING;
}
