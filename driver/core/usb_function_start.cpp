// UsbFunctionDevice: the start of the device (IRP_MN_START_DEVICE, after the lower drivers
// started), with its serial number.
#include "driver/core/kernel_driver.h"
#include "driver/core/log_event.h"
#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

struct BusInterfaceVersion {
    USHORT version;
    USHORT size;
};
constexpr BusInterfaceVersion kBusInterfaceVersions[] = {
    {USB_BUSIF_USBDI_VERSION_3, sizeof(USB_BUS_INTERFACE_USBDI_V3)},
    {USB_BUSIF_USBDI_VERSION_2, sizeof(USB_BUS_INTERFACE_USBDI_V2)},
    {USB_BUSIF_USBDI_VERSION_1, sizeof(USB_BUS_INTERFACE_USBDI_V1)},
    {USB_BUSIF_USBDI_VERSION_0, sizeof(USB_BUS_INTERFACE_USBDI_V0)},
};

constexpr UCHAR kRegisterClock = 7;
constexpr UCHAR kRegisterControl = 9;

} // namespace

// Logs a failed step; the start then undoes what it did.
NTSTATUS UsbFunctionDevice::Fail(PCWSTR text, NTSTATUS status) {
    LogEvent(deviceObject_, LogError, text, status);
    return status;
}

NTSTATUS UsbFunctionDevice::OnStartDevice() {
    const NTSTATUS status = StartSteps();
    if (NT_SUCCESS(status))
        return STATUS_SUCCESS;
    UndoFailedStart();
    return STATUS_UNSUCCESSFUL;
}

void UsbFunctionDevice::UndoFailedStart() {
    CloseMessagePath(connected_ != 0);
    // A device that has left the bus is sent nothing more.
    configuration_.Unconfigure(Lower(), connected_ != 0);
    ReleaseBusInterface();
    if (driver_->DeviceListEmpty())
        driver_->Control().Shutdown();
}

NTSTATUS UsbFunctionDevice::StartSteps() {
    NTSTATUS status = QueryBusInterface();
    if (!NT_SUCCESS(status))
        return Fail(log_text::kQueryBusInterfaceFailed, status);

    status = configuration_.Load(Lower());
    if (NT_SUCCESS(status))
        status = configuration_.Select(Lower());
    if (!NT_SUCCESS(status))
        return Fail(log_text::kSetConfigurationFailed, status);

    booted_ = false;
    status = Boot(false);
    if (status == AsNtStatus(ZENTOR_STATUS_NEW_ENUM_EXPECTED))
        return STATUS_SUCCESS; // the device leaves the bus and comes back as a new device
    if (!NT_SUCCESS(status))
        return Fail(log_text::kBootHardwareFailed, status);
    booted_ = true;

    status = driver_->Control().Create();
    if (!NT_SUCCESS(status))
        return Fail(log_text::kCreateStaticDeviceFailed, status);

    ReadKsNaming();

    ULONG transferred = 0;
    status = Lower().GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, &deviceDescriptor_,
                                   sizeof deviceDescriptor_, &transferred);
    if (NT_SUCCESS(status) && transferred != sizeof deviceDescriptor_)
        status = STATUS_INVALID_BLOCK_LENGTH;
    if (!NT_SUCCESS(status))
        return Fail(log_text::kGetDeviceDescFailed, status);

    PWSTR instanceId = nullptr;
    status = Lower().QueryInstanceId(&instanceId);
    if (!NT_SUCCESS(status))
        return Fail(log_text::kQuerySerialFailed, status);
    status = BuildSerial(instanceId);
    ExFreePool(instanceId);
    if (!NT_SUCCESS(status))
        return Fail(log_text::kInsufficientMemory, status);

    DEVICE_CAPABILITIES capabilities;
    status = Lower().QueryCapabilities(&capabilities);
    if (!NT_SUCCESS(status))
        return Fail(log_text::kQueryCapabilitiesFailed, status);
    OnQueryCapabilities(&capabilities);
    capabilities_ = capabilities;

    highSpeed_ = configuration_.DeclaredInterfaces() >= 2;
    if (!highSpeed_)
        LogEvent(deviceObject_, LogWarning, log_text::kFullSpeedPort, STATUS_SUCCESS);
    // The port's speed, as the bus reports it; a bus without that answer is taken at the
    // configuration's word.
    onHighSpeedPort_ = busInterfaceVersion_ >= USB_BUSIF_USBDI_VERSION_1 &&
                               busInterface_.IsDeviceHighSpeed != nullptr
                           ? busInterface_.IsDeviceHighSpeed(busInterface_.BusContext) != FALSE
                           : highSpeed_;

    status = OpenMessagePath();
    if (!NT_SUCCESS(status))
        return Fail(log_text::kSetupMessagePathFailed, status);

    USHORT value = 0;
    if (NT_SUCCESS(RegisterAccess(kRegisterClock | kRegisterRead, 0, &value)))
        register7_ = value;

    OpenPlugin();

    driver_->Stop();
    driver_->Unprepare(0);
    streamingDevice_ = false;
    driver_->InsertDevice(this);

    EnableInterfaces(true);

    if (NT_SUCCESS(RegisterAccess(kRegisterControl, static_cast<USHORT>(register9_ | 1), nullptr)))
        register9_ |= 1;
    return STATUS_SUCCESS;
}

NTSTATUS UsbFunctionDevice::QueryBusInterface() {
    // A record held from an earlier start is given back before it is asked for again.
    ReleaseBusInterface();
    NTSTATUS status = STATUS_NOT_SUPPORTED;
    for (const BusInterfaceVersion& v : kBusInterfaceVersions) {
        RtlZeroMemory(&busInterface_, sizeof busInterface_);
        busInterface_.Size = sizeof busInterface_;
        status =
            Lower().QueryInterface(USB_BUS_INTERFACE_USBDI_GUID,
                                   reinterpret_cast<PINTERFACE>(&busInterface_), v.version, v.size);
        if (NT_SUCCESS(status)) {
            busInterfaceHeld_ = true;
            busInterfaceVersion_ = v.version;
            return status;
        }
    }
    RtlZeroMemory(&busInterface_, sizeof busInterface_);
    return status;
}

void UsbFunctionDevice::ReleaseBusInterface() {
    if (busInterfaceHeld_ && busInterface_.InterfaceDereference != nullptr)
        busInterface_.InterfaceDereference(busInterface_.BusContext);
    busInterfaceHeld_ = false;
    busInterfaceVersion_ = 0;
    RtlZeroMemory(&busInterface_, sizeof busInterface_);
}

// The KS child's names come from the device key itself, where the installation puts them;
// the S/PDIF-through switch from its "Settings" subkey, which the driver writes.
void UsbFunctionDevice::ReadKsNaming() {
    RegistryKey key(this);
    if (NT_SUCCESS(key.OpenDeviceKey())) {
        key.QueryString(u"KsEnumeratorName", ksEnumeratorName_, 40);
        key.QueryString(u"KsDeviceDescription", ksDeviceDescription_, 80);
    }
    RegistryKey settings(this);
    ULONG through = 0;
    if (NT_SUCCESS(settings.OpenDeviceSubkey(u"Settings")) &&
        NT_SUCCESS(settings.QueryDword(u"EnableSpdifThrough", &through)))
        spdifThrough_ = through != 0;
}

// The serial is the device info record's eight serial bytes in hexadecimal, or, when that
// record cannot be read, the USB instance id.
NTSTATUS UsbFunctionDevice::BuildSerial(PCWSTR instanceId) {
    auto* record = static_cast<UCHAR*>(AllocateZeroed(sizeof deviceInfo_, kTagObject));
    if (record == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    constexpr ULONG kSerialChars = sizeof serial_ / sizeof serial_[0];
    bool formatted = NT_SUCCESS(ReadDeviceInfoRecord(record));
    if (formatted) {
        serial_[0] = 0;
        for (ULONG i = 16; i < 24 && formatted; ++i) {
            WCHAR digits[3];
            formatted = NT_SUCCESS(FormatBounded(digits, 3, u"%02X", record[i])) &&
                        NT_SUCCESS(RtlStringCchCatW(serial_, kSerialChars, digits));
        }
    }
    if (!formatted)
        CopyBounded(serial_, instanceId, kSerialChars);
    ExFreePoolWithTag(record, kTagObject);
    return STATUS_SUCCESS;
}
