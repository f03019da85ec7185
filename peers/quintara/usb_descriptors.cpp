#include "peers/quintara/usb_descriptors.h"

#include "peers/quintara/byte_order.h"

namespace peers::quintara {
namespace {

using platform::usb::Speed;

constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kEp0PacketSize = 64;
constexpr std::uint8_t kIndexManufacturer = 1;
constexpr std::uint8_t kIndexProduct = 2;
constexpr std::uint8_t kIndexSerial = 3;
constexpr std::uint8_t kBusPowered = 0x80;
constexpr std::uint8_t kMaxPower500mA = 250;

constexpr std::uint8_t kIsochronousAsync = 0x05;
constexpr std::uint8_t kBulk = 0x02;
constexpr std::uint8_t kInterrupt = 0x03;

void Put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

void Interface(std::vector<std::uint8_t>& v, std::uint8_t number, std::uint8_t alternate,
               std::uint8_t endpoints) {
    v.insert(v.end(), {usb_desc::kInterfaceLength, usb_desc::kInterface, number, alternate,
                       endpoints, kVendorClass, 0, 0, 0});
}

void Endpoint(std::vector<std::uint8_t>& v, std::uint8_t address, std::uint8_t attributes,
              std::uint16_t maxPacket, std::uint8_t interval) {
    v.insert(v.end(), {usb_desc::kEndpointLength, usb_desc::kEndpoint, address, attributes});
    Put16(v, maxPacket);
    v.push_back(interval);
}

std::vector<std::uint8_t> StringOf(std::u16string_view text) {
    std::vector<std::uint8_t> v{static_cast<std::uint8_t>(2 + 2 * text.size()), usb_desc::kString};
    for (const char16_t c : text)
        Put16(v, c);
    return v;
}

} // namespace

EndpointConfig DecodeEndpointConfig(std::span<const std::uint8_t, kEndpointConfigBytes> bytes) {
    EndpointConfig config;
    auto get = [&](std::size_t at) {
        const std::uint16_t v = Le16(&bytes[at]);
        return v > kMaxIsoPacketBytes ? kMaxIsoPacketBytes : v;
    };
    for (std::size_t i = 0; i < config.size(); ++i)
        config[i] = {get(4 * i), get(4 * i + 2)};
    return config;
}

void EncodeEndpointConfig(const EndpointConfig& config,
                          std::span<std::uint8_t, kEndpointConfigBytes> out) {
    for (std::size_t i = 0; i < config.size(); ++i) {
        PutLe16(&out[4 * i], config[i].in);
        PutLe16(&out[4 * i + 2], config[i].out);
    }
}

std::u16string SerialText(const std::array<std::uint8_t, 8>& serial) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (const std::uint8_t b : serial) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

FirmwareLayout LayoutOfStage(std::uint8_t stage) {
    switch (stage) {
    case 2:
        return FirmwareLayout::BootLoader;
    case 3:
    case 4:
        return FirmwareLayout::Application;
    default:
        return FirmwareLayout::Rom;
    }
}

std::vector<std::uint8_t> BuildDeviceDescriptor(const DeviceIdentity& identity) {
    std::vector<std::uint8_t> v{usb_desc::kDeviceLength, usb_desc::kDevice};
    Put16(v, 0x0200);
    v.insert(v.end(), {0, 0, 0, kEp0PacketSize});
    Put16(v, identity.vendorId);
    Put16(v, identity.productId);
    Put16(v, identity.bcdDevice);
    v.insert(v.end(), {kIndexManufacturer, kIndexProduct, kIndexSerial, 1});
    return v;
}

std::vector<std::uint8_t> BuildDeviceQualifier() {
    std::vector<std::uint8_t> v{usb_desc::kQualifierLength, usb_desc::kDeviceQualifier};
    Put16(v, 0x0200);
    v.insert(v.end(), {0, 0, 0, kEp0PacketSize, 1, 0});
    return v;
}

std::vector<std::uint8_t> BuildConfiguration(FirmwareLayout layout, Speed speed,
                                             const EndpointConfig& endpoints, std::uint8_t type) {
    const bool high = speed == Speed::High;
    std::vector<std::uint8_t> body;
    std::uint8_t interfaces = 1;
    switch (layout) {
    case FirmwareLayout::Rom:
        Interface(body, 0, 0, 0);
        break;
    case FirmwareLayout::BootLoader:
        Interface(body, 0, 0, 1);
        Endpoint(body, kFpgaEndpoint, kBulk, high ? 512 : 64, 0);
        break;
    case FirmwareLayout::Application:
        // Interrupt endpoints poll every millisecond at either speed.
        Interface(body, 0, 0, 2);
        Endpoint(body, kMessageOutEndpoint, kInterrupt, 64, high ? 4 : 1);
        Endpoint(body, kMessageInEndpoint, kInterrupt, 64, high ? 4 : 1);
        if (!high)
            break;
        interfaces = 2;
        Interface(body, kStreamingInterface, 0, 0);
        for (std::uint8_t alt = 1; alt <= kStreamingAlternateSettings; ++alt) {
            Interface(body, kStreamingInterface, alt, 2);
            Endpoint(body, kAudioOutEndpoint, kIsochronousAsync, endpoints[alt - 1].out, 1);
            Endpoint(body, kAudioInEndpoint, kIsochronousAsync, endpoints[alt - 1].in, 1);
        }
        break;
    }
    std::vector<std::uint8_t> v{usb_desc::kConfigurationLength, type};
    Put16(v, static_cast<std::uint16_t>(usb_desc::kConfigurationLength + body.size()));
    v.insert(v.end(), {interfaces, kConfigurationValue, 0, kBusPowered, kMaxPower500mA});
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::optional<std::vector<std::uint8_t>> BuildStringDescriptor(std::uint8_t index,
                                                               const DeviceIdentity& identity) {
    switch (index) {
    case 0: {
        std::vector<std::uint8_t> v{4, usb_desc::kString};
        Put16(v, kLanguageEnglishUs);
        return v;
    }
    case kIndexManufacturer:
        return StringOf(u"Quintara");
    case kIndexProduct:
        return StringOf(u"Quintara USB");
    case kIndexSerial:
        return StringOf(SerialText(identity.serial));
    default:
        return std::nullopt;
    }
}

} // namespace peers::quintara
