// Configuration and interface selection: the checks made when the URB arrives (every length
// and count it carries against the descriptor it names), and the pipes and handles made when
// the device has accepted the request. Handles are never reused, so a handle from before a
// selection is stale afterwards and every transfer on it fails.
#include "platform/usb/descriptor_walk.h"
#include "platform/usb/host_completions.h"
#include "platform/usb/usbdlib.h"

namespace platform::usb {
namespace {

constexpr std::size_t kInterfaceHeader = offsetof(USBD_INTERFACE_INFORMATION, Pipes);

// Checks one interface record of a selection URB at `offset` against the configuration:
// the record lies inside the URB, names an interface the configuration has, and has room
// for its pipes, which the configuration describes in full.
USBD_STATUS CheckInterfaceRecord(PURB urb, std::size_t offset,
                                 std::span<const std::uint8_t> configuration) {
    if (offset + kInterfaceHeader > urb->UrbHeader.Length)
        return USBD_STATUS_BUFFER_TOO_SMALL;
    const auto* info = reinterpret_cast<const USBD_INTERFACE_INFORMATION*>(
        reinterpret_cast<const std::uint8_t*>(urb) + offset);
    if (info->Length < kInterfaceHeader || offset + info->Length > urb->UrbHeader.Length)
        return USBD_STATUS_BUFFER_TOO_SMALL;
    const USB_INTERFACE_DESCRIPTOR* descriptor =
        FindInterface(configuration, info->InterfaceNumber, info->AlternateSetting);
    if (descriptor == nullptr)
        return USBD_STATUS_INTERFACE_NOT_FOUND;
    if (info->Length < GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints))
        return USBD_STATUS_BUFFER_TOO_SMALL;
    DescriptorWalk walk(configuration,
                        static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(descriptor) -
                                                 configuration.data()) +
                            descriptor->bLength);
    for (unsigned e = 0; e < descriptor->bNumEndpoints; ++e)
        if (walk.NextEndpointOfInterface() == nullptr)
            return USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR;
    return USBD_STATUS_SUCCESS;
}

PUSBD_INTERFACE_INFORMATION RecordAt(PURB urb, std::size_t offset) {
    return reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<std::uint8_t*>(urb) +
                                                         offset);
}

} // namespace

USBD_STATUS HostController::CheckSelectConfiguration(PURB urb) const {
    const PUSB_CONFIGURATION_DESCRIPTOR descriptor =
        urb->UrbSelectConfiguration.ConfigurationDescriptor;
    if (descriptor == nullptr)
        return USBD_STATUS_SUCCESS; // deconfigure
    const auto configuration = ConfigurationBytes(descriptor);
    if (configuration.empty() || descriptor->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        descriptor->bNumInterfaces == 0)
        return USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR;
    std::size_t offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    for (unsigned i = 0; i < descriptor->bNumInterfaces; ++i) {
        const USBD_STATUS status = CheckInterfaceRecord(urb, offset, configuration);
        if (!USBD_SUCCESS(status))
            return status;
        offset += RecordAt(urb, offset)->Length;
    }
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS HostController::CheckSelectInterface(const BusDevice& device, PURB urb) const {
    const auto& request = urb->UrbSelectInterface;
    if (device.configurationHandle == nullptr ||
        request.ConfigurationHandle != device.configurationHandle)
        return USBD_STATUS_INVALID_PARAMETER;
    bool known = false;
    for (const Interface& interface : device.interfaces)
        known = known || interface.number == request.Interface.InterfaceNumber;
    if (!known)
        return USBD_STATUS_INTERFACE_NOT_FOUND;
    return CheckInterfaceRecord(urb, offsetof(_URB_SELECT_INTERFACE, Interface),
                                device.configuration);
}

void HostController::DropPipesLocked(std::vector<std::unique_ptr<Pipe>>& pipes, Completions& done,
                                     USBD_STATUS status) {
    for (auto& pipe : pipes)
        FailQueueLocked(&pipe->queue, done, status);
    pipes.clear();
}

void HostController::FillInterfaceLocked(BusDevice& device, Interface& target,
                                         const USB_INTERFACE_DESCRIPTOR& descriptor,
                                         PUSBD_INTERFACE_INFORMATION info) {
    const std::span<const std::uint8_t> configuration = device.configuration;
    target.number = descriptor.bInterfaceNumber;
    target.alternate = descriptor.bAlternateSetting;
    target.handle = NewHandle();
    info->Class = descriptor.bInterfaceClass;
    info->SubClass = descriptor.bInterfaceSubClass;
    info->Protocol = descriptor.bInterfaceProtocol;
    info->InterfaceHandle = target.handle;
    info->NumberOfPipes = descriptor.bNumEndpoints;
    DescriptorWalk walk(
        configuration, static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(&descriptor) -
                                                configuration.data()) +
                           descriptor.bLength);
    for (ULONG e = 0; e < info->NumberOfPipes; ++e) {
        const USB_ENDPOINT_DESCRIPTOR* endpoint = walk.NextEndpointOfInterface();
        if (endpoint == nullptr) // checked when the URB arrived
            break;
        auto pipe = std::make_unique<Pipe>();
        pipe->device = &device;
        pipe->handle = NewHandle();
        pipe->interfaceNumber = target.number;
        pipe->address = endpoint->bEndpointAddress;
        pipe->type = static_cast<USBD_PIPE_TYPE>(endpoint->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        pipe->maxPacket = endpoint->wMaxPacketSize;
        pipe->interval = endpoint->bInterval;
        pipe->capacity = PacketCapacity(endpoint->wMaxPacketSize, device.highSpeed);
        InitializeListHead(&pipe->queue);
        USBD_PIPE_INFORMATION& out = info->Pipes[e];
        out.MaximumPacketSize = pipe->maxPacket;
        out.EndpointAddress = pipe->address;
        out.Interval = pipe->interval;
        out.PipeType = pipe->type;
        out.PipeHandle = pipe->handle;
        target.pipes.push_back(std::move(pipe));
    }
}

void HostController::ApplySelectConfigurationLocked(BusDevice& device, PURB urb,
                                                    Completions& done) {
    for (Interface& interface : device.interfaces)
        DropPipesLocked(interface.pipes, done, USBD_STATUS_CANCELED);
    device.interfaces.clear();
    device.configuration.clear();
    device.configurationHandle = nullptr;
    auto& request = urb->UrbSelectConfiguration;
    const PUSB_CONFIGURATION_DESCRIPTOR descriptor = request.ConfigurationDescriptor;
    if (descriptor == nullptr) {
        request.ConfigurationHandle = nullptr;
        return;
    }
    const auto bytes = ConfigurationBytes(descriptor);
    device.configuration.assign(bytes.begin(), bytes.end());
    device.configurationHandle = NewHandle();
    request.ConfigurationHandle = device.configurationHandle;
    std::size_t offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    for (unsigned i = 0; i < descriptor->bNumInterfaces; ++i) {
        PUSBD_INTERFACE_INFORMATION info = RecordAt(urb, offset);
        const USB_INTERFACE_DESCRIPTOR* found =
            FindInterface(device.configuration, info->InterfaceNumber, info->AlternateSetting);
        if (found != nullptr) {
            device.interfaces.emplace_back();
            FillInterfaceLocked(device, device.interfaces.back(), *found, info);
        }
        offset += info->Length;
    }
}

void HostController::ApplySelectInterfaceLocked(BusDevice& device, PURB urb, Completions& done) {
    PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectInterface.Interface;
    const USB_INTERFACE_DESCRIPTOR* found =
        FindInterface(device.configuration, info->InterfaceNumber, info->AlternateSetting);
    for (Interface& interface : device.interfaces) {
        if (interface.number != info->InterfaceNumber || found == nullptr)
            continue;
        DropPipesLocked(interface.pipes, done, USBD_STATUS_CANCELED);
        FillInterfaceLocked(device, interface, *found, info);
        return;
    }
}

} // namespace platform::usb
