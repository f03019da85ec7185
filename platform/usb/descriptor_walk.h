// Walks a block of USB descriptors safely: a descriptor is taken only when at least two bytes
// remain, its bLength is at least 2 and it fits in what remains; the walk ends at the first
// descriptor that does not. Used by the driver library's parsers and by the host controller
// for every descriptor block a driver or a device hands it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/usb/usbspec.h"

namespace platform::usb {

class DescriptorWalk {
public:
    explicit DescriptorWalk(std::span<const std::uint8_t> bytes, std::size_t start = 0)
        : bytes_(bytes), position_(start) {}

    // The next valid descriptor, or null at the end of the walk.
    const USB_COMMON_DESCRIPTOR* Next();
    // The next descriptor of a type, or null.
    const USB_COMMON_DESCRIPTOR* NextOfType(std::uint8_t type);
    // The next interface or endpoint descriptor that is long enough for its record; stops
    // (null) at the next interface descriptor when looking for an endpoint.
    const USB_INTERFACE_DESCRIPTOR* NextInterface();
    const USB_ENDPOINT_DESCRIPTOR* NextEndpointOfInterface();

    std::size_t Position() const { return position_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_;
};

// The configuration descriptor's bytes as far as its wTotalLength (at most `available` when
// the caller knows how many bytes it holds); empty when the header itself is invalid.
std::span<const std::uint8_t> ConfigurationBytes(const USB_CONFIGURATION_DESCRIPTOR* descriptor,
                                                 std::size_t available = 0xFFFF);

// The interface descriptor with this number and alternate setting, or null.
const USB_INTERFACE_DESCRIPTOR* FindInterface(std::span<const std::uint8_t> configuration,
                                              std::uint8_t number, std::uint8_t alternate);

// Bytes one (micro)frame of an isochronous or interrupt endpoint carries: wMaxPacketSize
// bits 0-10, times 1 + bits 11-12 at high speed.
std::uint32_t PacketCapacity(std::uint16_t wMaxPacketSize, bool highSpeed);

} // namespace platform::usb
