// The interface's USB descriptors. Vendor id, product id and serial number are the same at
// every boot stage; what else the device offers depends on the code that runs:
//   - ROM boot stage (1) and the parked firmware (5): one interface without endpoints;
//   - boot loader (2): interface 0 with a bulk OUT endpoint that takes the FPGA bitstream;
//   - application firmware (3, 4): interface 0 with the interrupt OUT and IN endpoints of the
//     device messages, and, at high speed only, interface 1 for the audio streams: alternate
//     setting 0 without endpoints, alternate settings 1-6 (one per rate family) with an
//     isochronous OUT and IN endpoint each, sized by the endpoint configuration the host
//     wrote into the firmware's RAM at 0x0003 (six {u16 IN bytes, u16 OUT bytes}).
// Descriptors are built in the standard layouts; the device class is per interface and
// every interface is vendor-specific (class 0xFF).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/device_model.h"

namespace peers::quintara {

namespace usb_desc {
inline constexpr std::uint8_t kDevice = 1;
inline constexpr std::uint8_t kConfiguration = 2;
inline constexpr std::uint8_t kString = 3;
inline constexpr std::uint8_t kInterface = 4;
inline constexpr std::uint8_t kEndpoint = 5;
inline constexpr std::uint8_t kDeviceQualifier = 6;
inline constexpr std::uint8_t kOtherSpeedConfiguration = 7;

inline constexpr std::size_t kDeviceLength = 18;
inline constexpr std::size_t kConfigurationLength = 9;
inline constexpr std::size_t kInterfaceLength = 9;
inline constexpr std::size_t kEndpointLength = 7;
inline constexpr std::size_t kQualifierLength = 10;
} // namespace usb_desc

inline constexpr std::uint8_t kMessageOutEndpoint = 0x01; // interrupt OUT, interface 0
inline constexpr std::uint8_t kMessageInEndpoint = 0x81;  // interrupt IN, interface 0
inline constexpr std::uint8_t kFpgaEndpoint = 0x02;       // bulk OUT of the boot loader
inline constexpr std::uint8_t kAudioOutEndpoint = 0x02;   // isochronous OUT, interface 1
inline constexpr std::uint8_t kAudioInEndpoint = 0x86;    // isochronous IN, interface 1
inline constexpr std::uint8_t kStreamingInterface = 1;
inline constexpr std::uint8_t kStreamingAlternateSettings = 6;
inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
inline constexpr std::uint16_t kMaxIsoPacketBytes = 1024;

// One rate family's isochronous packet sizes in bytes.
struct EndpointSizes {
    std::uint16_t in = kMaxIsoPacketBytes;
    std::uint16_t out = kMaxIsoPacketBytes;
    bool operator==(const EndpointSizes&) const = default;
};
// Alternate settings 1-6 of interface 1, in order.
using EndpointConfig = std::array<EndpointSizes, kStreamingAlternateSettings>;
inline constexpr std::size_t kEndpointConfigBytes = 24;

// Reads the RAM layout; a size above the largest high-speed packet (1024 bytes) is taken as
// 1024, which is all the endpoint can describe.
EndpointConfig DecodeEndpointConfig(std::span<const std::uint8_t, kEndpointConfigBytes> bytes);
void EncodeEndpointConfig(const EndpointConfig& config,
                          std::span<std::uint8_t, kEndpointConfigBytes> out);

struct DeviceIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    std::array<std::uint8_t, 8> serial{};
};

// The serial number as text: the 8 serial bytes as 16 upper-case hexadecimal digits.
std::u16string SerialText(const std::array<std::uint8_t, 8>& serial);

enum class FirmwareLayout { Rom, BootLoader, Application };
FirmwareLayout LayoutOfStage(std::uint8_t stage);

std::vector<std::uint8_t> BuildDeviceDescriptor(const DeviceIdentity& identity);
// The qualifier describes the device at the speed it does not run at now.
std::vector<std::uint8_t> BuildDeviceQualifier();
// The whole configuration (configuration, interface and endpoint descriptors) for a speed;
// `type` is kConfiguration, or kOtherSpeedConfiguration for the other speed's.
std::vector<std::uint8_t> BuildConfiguration(FirmwareLayout layout, platform::usb::Speed speed,
                                             const EndpointConfig& endpoints,
                                             std::uint8_t type = usb_desc::kConfiguration);
// String descriptors: 0 the language list, 1 manufacturer, 2 product, 3 serial number.
std::optional<std::vector<std::uint8_t>> BuildStringDescriptor(std::uint8_t index,
                                                               const DeviceIdentity& identity);

} // namespace peers::quintara
