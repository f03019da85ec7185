// The bus interface a device's physical device object hands out (USB_BUS_INTERFACE_USBDI,
// versions 0-3, up to the highest the host offers). Its context is the device's record,
// which lives as long as the host controller.
#include <cstring>

#include "platform/usb/host_controller.h"

namespace platform::usb {
namespace {

BusDevice& DeviceOf(PVOID context) {
    return *static_cast<BusDevice*>(context);
}

VOID Reference(PVOID context) {
    DeviceOf(context).interfaceReferences.fetch_add(1);
}

VOID Dereference(PVOID context) {
    DeviceOf(context).interfaceReferences.fetch_sub(1);
}

VOID GetUsbdiVersion(PVOID, PUSBD_VERSION_INFORMATION version, PULONG capabilities) {
    if (version != nullptr) {
        version->USBDI_Version = 0x600;
        version->Supported_USB_Version = 0x200;
    }
    if (capabilities != nullptr)
        *capabilities = 0;
}

NTSTATUS QueryBusTime(PVOID context, PULONG frame) {
    if (frame == nullptr)
        return STATUS_INVALID_PARAMETER;
    *frame = DeviceOf(context).host->Now().frame;
    return STATUS_SUCCESS;
}

NTSTATUS SubmitIsoOutUrb(PVOID, PURB) {
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS QueryBusInformation(PVOID, ULONG, PVOID, PULONG, PULONG) {
    return STATUS_NOT_SUPPORTED;
}

BOOLEAN IsDeviceHighSpeed(PVOID context) {
    return DeviceOf(context).highSpeed ? TRUE : FALSE;
}

NTSTATUS EnumLogEntry(PVOID, ULONG, ULONG, ULONG, ULONG) {
    return STATUS_SUCCESS;
}

NTSTATUS QueryBusTimeEx(PVOID context, PULONG counter) {
    if (counter == nullptr)
        return STATUS_INVALID_PARAMETER;
    const BusTime now = DeviceOf(context).host->Now();
    *counter = now.frame * 8u + now.microframe;
    return STATUS_SUCCESS;
}

NTSTATUS QueryControllerType(PVOID, PULONG options, PUSHORT vendor, PUSHORT device, PUCHAR pciClass,
                             PUCHAR subClass, PUCHAR revision, PUCHAR progIf) {
    if (options != nullptr)
        *options = 0;
    if (vendor != nullptr)
        *vendor = 0;
    if (device != nullptr)
        *device = 0;
    if (pciClass != nullptr)
        *pciClass = 0x0C; // serial bus controller
    if (subClass != nullptr)
        *subClass = 0x03; // USB
    if (revision != nullptr)
        *revision = 0;
    if (progIf != nullptr)
        *progIf = 0x20; // USB 2.0 host controller
    return STATUS_SUCCESS;
}

constexpr USHORT kSizes[] = {sizeof(USB_BUS_INTERFACE_USBDI_V0), sizeof(USB_BUS_INTERFACE_USBDI_V1),
                             sizeof(USB_BUS_INTERFACE_USBDI_V2),
                             sizeof(USB_BUS_INTERFACE_USBDI_V3)};

} // namespace

NTSTATUS HostController::QueryBusInterface(BusDevice& device, PIRP irp) {
    auto& query = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface;
    const USHORT version = query.Version;
    if (version > options_.busInterfaceVersion || version > USB_BUSIF_USBDI_VERSION_3 ||
        query.Interface == nullptr || query.Size < kSizes[version]) {
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_NOT_SUPPORTED;
    }
    auto* bus = reinterpret_cast<USB_BUS_INTERFACE_USBDI_V3*>(query.Interface);
    // Only the record of the version asked for is written.
    USB_BUS_INTERFACE_USBDI_V3 full{};
    full.Size = kSizes[version];
    full.Version = version;
    full.BusContext = &device;
    full.InterfaceReference = Reference;
    full.InterfaceDereference = Dereference;
    full.GetUSBDIVersion = GetUsbdiVersion;
    full.QueryBusTime = QueryBusTime;
    full.SubmitIsoOutUrb = SubmitIsoOutUrb;
    full.QueryBusInformation = QueryBusInformation;
    full.IsDeviceHighSpeed = IsDeviceHighSpeed;
    full.EnumLogEntry = EnumLogEntry;
    full.QueryBusTimeEx = QueryBusTimeEx;
    full.QueryControllerType = QueryControllerType;
    std::memcpy(bus, &full, kSizes[version]);
    Reference(&device);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

} // namespace platform::usb
