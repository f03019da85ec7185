// Enumeration by the hub: what it reads from a device when it comes onto the bus, and the
// identity the device's object reports from it. Every length the device answers with is
// checked before it is used.
#include <algorithm>
#include <array>

#include "platform/base/wide_format.h"
#include "platform/usb/descriptor_walk.h"
#include "platform/usb/host_controller.h"

namespace platform::usb {
namespace {

constexpr std::uint16_t kEnglishUs = 0x0409;
constexpr std::size_t kMaxConfiguration = 4096;

class Enumerator {
public:
    explicit Enumerator(BusDevice& device) : device_(device) {}

    // A standard request the hub makes; the bytes answered, or nothing when the device did
    // not take it (or left the bus meanwhile).
    std::optional<std::size_t> Request(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                                       std::uint16_t index, std::span<std::uint8_t> data) {
        if (device_.port->leave.load() != Port::kStay)
            return std::nullopt;
        const SetupPacket setup{type, request, value, index,
                                static_cast<std::uint16_t>(data.size())};
        const ControlAnswer answer = device_.model->Control(setup, data);
        if (answer.response != Response::Ack)
            return std::nullopt;
        return std::min(answer.length, data.size());
    }

    std::optional<std::size_t> Descriptor(std::uint8_t type, std::uint8_t index,
                                          std::uint16_t language, std::span<std::uint8_t> data) {
        return Request(0x80, USB_REQUEST_GET_DESCRIPTOR,
                       USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(type, index), language, data);
    }

    // A string descriptor as text; empty when there is none or it is malformed.
    std::u16string String(std::uint8_t index) {
        if (index == 0)
            return {};
        std::array<std::uint8_t, 255> bytes{};
        const auto got = Descriptor(USB_STRING_DESCRIPTOR_TYPE, index, kEnglishUs, bytes);
        if (!got || *got < 2 || bytes[1] != USB_STRING_DESCRIPTOR_TYPE || bytes[0] > *got)
            return {};
        std::u16string text;
        for (std::size_t i = 2; i + 1 < bytes[0]; i += 2)
            text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
        return text;
    }

private:
    BusDevice& device_;
};

// A serial number names the device's instance only when every character is printable
// ASCII and none could be taken for a separator.
bool UsableSerial(const std::u16string& serial) {
    if (serial.empty())
        return false;
    return std::all_of(serial.begin(), serial.end(), [](char16_t c) {
        return c > 0x20 && c < 0x7F && c != u',' && c != u'\\' && c != u'&';
    });
}

} // namespace

void HostController::Enumerate(BusDevice& device) {
    Enumerator hub(device);
    DeviceIdentity& id = device.identity;
    auto* raw = reinterpret_cast<std::uint8_t*>(&id.device);
    const auto got = hub.Descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, {raw, sizeof id.device});
    if (!got || *got < sizeof id.device || id.device.bLength < sizeof id.device ||
        id.device.bDescriptorType != USB_DEVICE_DESCRIPTOR_TYPE) {
        id = DeviceIdentity{};
        id.descriptorFailed = true;
        return;
    }
    hub.Request(0x00, USB_REQUEST_SET_ADDRESS, static_cast<std::uint16_t>(device.port->Number()), 0,
                {});

    // Configuration 0: its interface count and the first interface's class.
    std::array<std::uint8_t, sizeof(USB_CONFIGURATION_DESCRIPTOR)> head{};
    const auto headLength = hub.Descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, head);
    const auto* header = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(head.data());
    if (headLength && *headLength == head.size() && !ConfigurationBytes(header).empty()) {
        std::vector<std::uint8_t> whole(
            std::min<std::size_t>(header->wTotalLength, kMaxConfiguration));
        const auto length = hub.Descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, whole);
        if (length) {
            whole.resize(*length);
            const auto* configuration =
                reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(whole.data());
            const auto bytes = ConfigurationBytes(configuration, whole.size());
            id.interfaces = bytes.empty() ? 0 : configuration->bNumInterfaces;
            DescriptorWalk walk(bytes);
            if (const USB_INTERFACE_DESCRIPTOR* first = walk.NextInterface()) {
                id.firstClass = first->bInterfaceClass;
                id.firstSubClass = first->bInterfaceSubClass;
                id.firstProtocol = first->bInterfaceProtocol;
            }
        }
    }
    const std::u16string serial = hub.String(id.device.iSerialNumber);
    if (UsableSerial(serial))
        id.serial = serial;
    id.product = hub.String(id.device.iProduct);
}

std::u16string HostController::DeviceId(const BusDevice& device) const {
    const DeviceIdentity& id = device.identity;
    if (id.descriptorFailed)
        return u"USB\\DEVICE_DESCRIPTOR_FAILURE";
    return base::WideStringFormat(u"USB\\VID_%04X&PID_%04X", id.device.idVendor,
                                  id.device.idProduct);
}

std::vector<std::u16string> HostController::HardwareIds(const BusDevice& device) const {
    const DeviceIdentity& id = device.identity;
    if (id.descriptorFailed)
        return {DeviceId(device)};
    return {base::WideStringFormat(u"USB\\VID_%04X&PID_%04X&REV_%04X", id.device.idVendor,
                                   id.device.idProduct, id.device.bcdDevice),
            DeviceId(device)};
}

std::vector<std::u16string> HostController::CompatibleIds(const BusDevice& device) const {
    const DeviceIdentity& id = device.identity;
    if (id.descriptorFailed)
        return {};
    // The class is the device's, or the first interface's when the device leaves it to them.
    const bool perInterface = id.device.bDeviceClass == 0;
    const unsigned cls = perInterface ? id.firstClass : id.device.bDeviceClass;
    const unsigned sub = perInterface ? id.firstSubClass : id.device.bDeviceSubClass;
    const unsigned prot = perInterface ? id.firstProtocol : id.device.bDeviceProtocol;
    std::vector<std::u16string> ids{
        base::WideStringFormat(u"USB\\Class_%02X&SubClass_%02X&Prot_%02X", cls, sub, prot),
        base::WideStringFormat(u"USB\\Class_%02X&SubClass_%02X", cls, sub),
        base::WideStringFormat(u"USB\\Class_%02X", cls)};
    if (perInterface && id.interfaces > 1)
        ids.push_back(u"USB\\COMPOSITE");
    return ids;
}

std::u16string HostController::InstanceId(const BusDevice& device) const {
    if (!device.identity.serial.empty())
        return device.identity.serial;
    return base::WideStringFormat(u"%u", device.port->Number());
}

} // namespace platform::usb
