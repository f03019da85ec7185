// Dispatch routines of the host controller's driver. The function device of the bus passes
// PnP and power requests down to the root device and answers the bus relations with the
// devices on the ports; a device's physical device object is the bottom of its stack: it
// answers the identity, capability and interface queries, takes URBs, and completes what it
// does not know with the status unchanged.
#include "platform/usb/hub_driver.h"

#include <cstring>

#include "platform/base/wide_format.h"
#include "platform/kernel/wdm.h"
#include "platform/usb/host_controller.h"
#include "platform/usb/usbioctl.h"
#include "platform/usb/usbiodef.h"

namespace platform::usb {
namespace {

constexpr ULONG kBusSignature = 0x46627355;    // "UsbF"
constexpr ULONG kDeviceSignature = 0x50627355; // "UsbP"
constexpr ULONG kAnswerTag = 0x49627355;       // "UsbI"

struct HubExtension {
    ULONG signature;
};

struct BusExtension : HubExtension {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
};

struct DeviceExtension : HubExtension {
    BusDevice* device;
};

HostController& Host() {
    return *HostController::Current();
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS Unchanged(PIRP irp) {
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Answers a query with a pool string, or a list of strings (each terminated, then one more
// terminator); an empty answer leaves the request as it was.
NTSTATUS AnswerStrings(PIRP irp, const std::vector<std::u16string>& strings, bool list) {
    std::u16string text;
    for (const std::u16string& s : strings) {
        text += s;
        text += u'\0';
    }
    if (text.empty())
        return Unchanged(irp);
    if (list)
        text += u'\0';
    const SIZE_T bytes = text.size() * sizeof(WCHAR);
    auto* copy = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, bytes, kAnswerTag));
    if (copy == nullptr)
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    std::memcpy(copy, text.data(), bytes);
    return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(copy));
}

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The PnP steps both kinds of device object simply agree to.
bool StateChange(UCHAR minor) {
    switch (minor) {
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        return true;
    default:
        return false;
    }
}

NTSTATUS PassDown(BusExtension& bus, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(bus.lower, irp);
}

NTSTATUS BusPnp(BusExtension& bus, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
        if (IoCallDriver(bus.lower, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS: {
        if (stack->Parameters.QueryDeviceRelations.Type != BusRelations)
            break;
        const std::vector<PDEVICE_OBJECT> present = Host().PresentDevices();
        const SIZE_T bytes =
            offsetof(DEVICE_RELATIONS, Objects) + (present.size() + 1) * sizeof(PDEVICE_OBJECT);
        auto* relations =
            static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, bytes, kAnswerTag));
        if (relations == nullptr)
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
        relations->Count = 0;
        for (PDEVICE_OBJECT pdo : present) {
            ObReferenceObject(pdo);
            relations->Objects[relations->Count++] = pdo;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
        break;
    }
    case IRP_MN_REMOVE_DEVICE: {
        Host().DetachBusFdo();
        irp->IoStatus.Status = STATUS_SUCCESS;
        const NTSTATUS status = PassDown(bus, irp);
        IoDetachDevice(bus.lower);
        IoDeleteDevice(bus.self);
        return status;
    }
    default:
        if (StateChange(stack->MinorFunction))
            irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    }
    return PassDown(bus, irp);
}

NTSTATUS QueryCapabilities(BusDevice& device, PIRP irp) {
    PDEVICE_CAPABILITIES caps =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    if (caps == nullptr || caps->Size < sizeof(DEVICE_CAPABILITIES) || caps->Version != 1)
        return Complete(irp, STATUS_UNSUCCESSFUL);
    caps->DeviceD1 = 0;
    caps->DeviceD2 = 0;
    caps->LockSupported = 0;
    caps->EjectSupported = 0;
    caps->Removable = 1;
    caps->UniqueID = device.identity.serial.empty() ? 0 : 1;
    caps->SurpriseRemovalOK = 0;
    caps->Address = device.port->Number();
    caps->UINumber = device.port->Number();
    for (int s = PowerSystemUnspecified; s < PowerSystemMaximum; ++s)
        caps->DeviceState[s] = s == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    caps->SystemWake = PowerSystemUnspecified;
    caps->DeviceWake = PowerDeviceUnspecified;
    return Complete(irp, STATUS_SUCCESS);
}

// A started device is published as a USB device interface (its link names the device's
// instance: "USB#VID_xxxx&PID_xxxx#<instance>#{class}"); the PnP manager withdraws it when
// the device is removed. A failure leaves the device working, unpublished.
void PublishUsbDevice(PDEVICE_OBJECT pdo) {
    UNICODE_STRING link{};
    if (!NT_SUCCESS(IoRegisterDeviceInterface(pdo, &GUID_DEVINTERFACE_USB_DEVICE, nullptr, &link)))
        return;
    IoSetDeviceInterfaceState(&link, TRUE);
    RtlFreeUnicodeString(&link);
}

NTSTATUS DevicePnp(PDEVICE_OBJECT object, BusDevice& device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    HostController& host = *device.host;
    if (stack->MinorFunction == IRP_MN_START_DEVICE) {
        PublishUsbDevice(object);
        return Complete(irp, STATUS_SUCCESS);
    }
    if (StateChange(stack->MinorFunction))
        return Complete(irp, STATUS_SUCCESS);
    switch (stack->MinorFunction) {
    case IRP_MN_REMOVE_DEVICE: {
        const bool remove = host.DeviceObjectRemoved(device);
        Complete(irp, STATUS_SUCCESS);
        if (remove) // no longer on the bus: this object goes
            IoDeleteDevice(object);
        return STATUS_SUCCESS;
    }
    case IRP_MN_QUERY_ID:
        switch (stack->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            return AnswerStrings(irp, {host.DeviceId(device)}, false);
        case BusQueryHardwareIDs:
            return AnswerStrings(irp, host.HardwareIds(device), true);
        case BusQueryCompatibleIDs:
            return AnswerStrings(irp, host.CompatibleIds(device), true);
        case BusQueryInstanceID:
            return AnswerStrings(irp, {host.InstanceId(device)}, false);
        case BusQueryDeviceSerialNumber:
            if (device.identity.serial.empty())
                return Unchanged(irp);
            return AnswerStrings(irp, {device.identity.serial}, false);
        default:
            return Unchanged(irp);
        }
    case IRP_MN_QUERY_DEVICE_TEXT:
        switch (stack->Parameters.QueryDeviceText.DeviceTextType) {
        case DeviceTextDescription:
            return AnswerStrings(irp,
                                 {device.identity.product.empty() ? std::u16string(u"USB Device")
                                                                  : device.identity.product},
                                 false);
        case DeviceTextLocationInformation:
            return AnswerStrings(
                irp, {base::WideStringFormat(u"Port_#%04u.Hub_#0001", device.port->Number())},
                false);
        default:
            return Unchanged(irp);
        }
    case IRP_MN_QUERY_CAPABILITIES:
        return QueryCapabilities(device, irp);
    case IRP_MN_QUERY_INTERFACE: {
        const GUID* type = stack->Parameters.QueryInterface.InterfaceType;
        if (type != nullptr && *type == USB_BUS_INTERFACE_USBDI_GUID)
            return host.QueryBusInterface(device, irp);
        return Unchanged(irp);
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS: {
        if (stack->Parameters.QueryDeviceRelations.Type != TargetDeviceRelation)
            return Unchanged(irp);
        auto* relations = static_cast<PDEVICE_RELATIONS>(
            ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kAnswerTag));
        if (relations == nullptr)
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
        ObReferenceObject(object);
        relations->Count = 1;
        relations->Objects[0] = object;
        return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
    }
    default:
        return Unchanged(irp);
    }
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT object, PIRP irp) {
    auto* ext = static_cast<HubExtension*>(object->DeviceExtension);
    if (ext->signature == kBusSignature)
        return BusPnp(*static_cast<BusExtension*>(ext), irp);
    return DevicePnp(object, *static_cast<DeviceExtension*>(ext)->device, irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT object, PIRP irp) {
    auto* ext = static_cast<HubExtension*>(object->DeviceExtension);
    PoStartNextPowerIrp(irp);
    if (ext->signature == kBusSignature) {
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(static_cast<BusExtension*>(ext)->lower, irp);
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
        if (stack->Parameters.Power.Type == DevicePowerState)
            PoSetPowerState(object, DevicePowerState, stack->Parameters.Power.State);
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_POWER:
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_WAIT_WAKE:
        return Complete(irp, STATUS_NOT_SUPPORTED);
    default:
        return Unchanged(irp);
    }
}

NTSTATUS DispatchInternalControl(PDEVICE_OBJECT object, PIRP irp) {
    auto* ext = static_cast<HubExtension*>(object->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (ext->signature != kDeviceSignature ||
        stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    BusDevice& device = *static_cast<DeviceExtension*>(ext)->device;
    return device.host->SubmitUrb(device, irp);
}

NTSTATUS DispatchOther(PDEVICE_OBJECT object, PIRP irp) {
    auto* ext = static_cast<HubExtension*>(object->DeviceExtension);
    if (ext->signature == kBusSignature)
        return PassDown(*static_cast<BusExtension*>(ext), irp);
    return Unchanged(irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT object = nullptr;
    const NTSTATUS status = IoCreateDevice(driver, sizeof(BusExtension), nullptr,
                                           FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &object);
    if (!NT_SUCCESS(status))
        return status;
    auto* bus = static_cast<BusExtension*>(object->DeviceExtension);
    bus->signature = kBusSignature;
    bus->self = object;
    bus->pdo = pdo;
    bus->lower = IoAttachDeviceToDeviceStack(object, pdo);
    if (bus->lower == nullptr) {
        IoDeleteDevice(object);
        return STATUS_NO_SUCH_DEVICE;
    }
    Host().AttachBusFdo(object, pdo);
    object->Flags |= DO_POWER_PAGABLE;
    object->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS HubDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (PDRIVER_DISPATCH& routine : driver->MajorFunction)
        routine = DispatchOther;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalControl;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT CreateDeviceObject(PDRIVER_OBJECT driver, BusDevice& device) {
    PDEVICE_OBJECT object = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(driver, sizeof(DeviceExtension), nullptr, FILE_DEVICE_USB,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &object)))
        return nullptr;
    auto* ext = static_cast<DeviceExtension*>(object->DeviceExtension);
    ext->signature = kDeviceSignature;
    ext->device = &device;
    object->Flags |= DO_POWER_PAGABLE;
    object->Flags &= ~DO_DEVICE_INITIALIZING;
    return object;
}

BusDevice* BusDeviceOf(PDEVICE_OBJECT object) {
    if (object == nullptr || object->DeviceExtension == nullptr)
        return nullptr;
    auto* ext = static_cast<HubExtension*>(object->DeviceExtension);
    return ext->signature == kDeviceSignature ? static_cast<DeviceExtension*>(ext)->device
                                              : nullptr;
}

} // namespace platform::usb

namespace platform::usb {

std::u16string CreateHostRootDevice(kernel::Kernel& kernel) {
    kernel.Pnp().AddDriverPackage({{kHostDeviceId}, kHostDriverName, {}, {}, {}});
    kernel::RootDevice root;
    root.deviceId = kHostDeviceId;
    root.hardwareIds = {kHostDeviceId};
    root.description = u"USB host controller";
    std::u16string path;
    kernel.Pnp().CreateRootDevice(root, &path);
    return path;
}

void ReportBusRelations(PDEVICE_OBJECT busPdo) {
    if (busPdo != nullptr)
        IoInvalidateDeviceRelations(busPdo, BusRelations);
}

} // namespace platform::usb
