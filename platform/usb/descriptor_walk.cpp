#include "platform/usb/descriptor_walk.h"

namespace platform::usb {

const USB_COMMON_DESCRIPTOR* DescriptorWalk::Next() {
    if (position_ >= bytes_.size() || bytes_.size() - position_ < 2)
        return nullptr;
    const std::uint8_t length = bytes_[position_];
    if (length < 2 || length > bytes_.size() - position_)
        return nullptr;
    const auto* descriptor = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(&bytes_[position_]);
    position_ += length;
    return descriptor;
}

const USB_COMMON_DESCRIPTOR* DescriptorWalk::NextOfType(std::uint8_t type) {
    while (const USB_COMMON_DESCRIPTOR* d = Next())
        if (d->bDescriptorType == type)
            return d;
    return nullptr;
}

const USB_INTERFACE_DESCRIPTOR* DescriptorWalk::NextInterface() {
    while (const USB_COMMON_DESCRIPTOR* d = NextOfType(USB_INTERFACE_DESCRIPTOR_TYPE))
        if (d->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR))
            return reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(d);
    return nullptr;
}

const USB_ENDPOINT_DESCRIPTOR* DescriptorWalk::NextEndpointOfInterface() {
    while (true) {
        const std::size_t before = position_;
        const USB_COMMON_DESCRIPTOR* d = Next();
        if (d == nullptr)
            return nullptr;
        if (d->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE) {
            position_ = before; // the next interface begins: no more endpoints here
            return nullptr;
        }
        if (d->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE &&
            d->bLength >= sizeof(USB_ENDPOINT_DESCRIPTOR))
            return reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(d);
    }
}

std::span<const std::uint8_t> ConfigurationBytes(const USB_CONFIGURATION_DESCRIPTOR* descriptor,
                                                 std::size_t available) {
    if (descriptor == nullptr || available < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        descriptor->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        descriptor->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return {};
    const std::size_t total =
        descriptor->wTotalLength < available ? descriptor->wTotalLength : available;
    return {reinterpret_cast<const std::uint8_t*>(descriptor), total};
}

const USB_INTERFACE_DESCRIPTOR* FindInterface(std::span<const std::uint8_t> configuration,
                                              std::uint8_t number, std::uint8_t alternate) {
    DescriptorWalk walk(configuration);
    while (const USB_INTERFACE_DESCRIPTOR* i = walk.NextInterface())
        if (i->bInterfaceNumber == number && i->bAlternateSetting == alternate)
            return i;
    return nullptr;
}

std::uint32_t PacketCapacity(std::uint16_t wMaxPacketSize, bool highSpeed) {
    const std::uint32_t size = wMaxPacketSize & 0x7FFu;
    const std::uint32_t transactions = highSpeed ? 1u + ((wMaxPacketSize >> 11) & 3u) : 1u;
    return size * (transactions > 3 ? 3 : transactions);
}

} // namespace platform::usb
