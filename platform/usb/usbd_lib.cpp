// The USB driver library: the configuration-request builder and the descriptor parsers.
#include <cstring>

#include "platform/kernel/pool.h"
#include "platform/usb/descriptor_walk.h"
#include "platform/usb/usbdlib.h"

namespace {

constexpr ULONG kUsbdTag = 0x44425355; // "USBD"

// The configuration's bytes: the descriptor trusted up to its wTotalLength, as the stack does
// with what a client hands it.
std::span<const std::uint8_t> Bytes(PUSB_CONFIGURATION_DESCRIPTOR descriptor) {
    return platform::usb::ConfigurationBytes(descriptor);
}

} // namespace

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
    if (Bytes(ConfigurationDescriptor).empty() || InterfaceList == nullptr)
        return nullptr;
    std::size_t interfaces = 0;
    std::size_t size = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    for (auto* entry = InterfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
        ++interfaces;
        size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
    }
    if (interfaces == 0 || size > 0xFFFF)
        return nullptr;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kUsbdTag));
    if (urb == nullptr)
        return nullptr;
    std::memset(urb, 0, size);
    auto* record = reinterpret_cast<std::uint8_t*>(&urb->UrbSelectConfiguration.Interface);
    for (auto* entry = InterfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
        const PUSB_INTERFACE_DESCRIPTOR descriptor = entry->InterfaceDescriptor;
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(record);
        info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints));
        info->InterfaceNumber = descriptor->bInterfaceNumber;
        info->AlternateSetting = descriptor->bAlternateSetting;
        info->NumberOfPipes = descriptor->bNumEndpoints;
        for (ULONG p = 0; p < info->NumberOfPipes; ++p)
            info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        entry->Interface = info;
        record += info->Length;
    }
    UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), ConfigurationDescriptor);
    return urb;
}

PUSB_INTERFACE_DESCRIPTOR
USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                    PVOID StartPosition, LONG InterfaceNumber,
                                    LONG AlternateSetting, LONG InterfaceClass,
                                    LONG InterfaceSubClass, LONG InterfaceProtocol) {
    const auto bytes = Bytes(ConfigurationDescriptor);
    const auto* start = static_cast<const std::uint8_t*>(StartPosition);
    if (bytes.empty() || start < bytes.data() || start >= bytes.data() + bytes.size())
        return nullptr;
    auto matches = [](LONG wanted, UCHAR value) { return wanted == -1 || wanted == value; };
    platform::usb::DescriptorWalk walk(bytes, static_cast<std::size_t>(start - bytes.data()));
    while (const USB_INTERFACE_DESCRIPTOR* i = walk.NextInterface()) {
        if (matches(InterfaceNumber, i->bInterfaceNumber) &&
            matches(AlternateSetting, i->bAlternateSetting) &&
            matches(InterfaceClass, i->bInterfaceClass) &&
            matches(InterfaceSubClass, i->bInterfaceSubClass) &&
            matches(InterfaceProtocol, i->bInterfaceProtocol))
            return const_cast<PUSB_INTERFACE_DESCRIPTOR>(i);
    }
    return nullptr;
}

PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                             PVOID StartPosition, LONG DescriptorType) {
    const auto* base = static_cast<const std::uint8_t*>(DescriptorBuffer);
    const auto* start = static_cast<const std::uint8_t*>(StartPosition);
    if (base == nullptr || start < base || start >= base + TotalLength)
        return nullptr;
    platform::usb::DescriptorWalk walk({base, TotalLength}, static_cast<std::size_t>(start - base));
    return const_cast<PUSB_COMMON_DESCRIPTOR>(
        walk.NextOfType(static_cast<std::uint8_t>(DescriptorType)));
}
