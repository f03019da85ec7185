#include "peers/quintara/descriptor_faults.h"

#include <algorithm>

#include "peers/quintara/byte_order.h"
#include "peers/quintara/usb_descriptors.h"

namespace peers::quintara {
namespace {

// The offset of the first descriptor of `type` inside a configuration, or nullopt.
std::optional<std::size_t> FindFirst(const std::vector<std::uint8_t>& bytes, std::uint8_t type) {
    std::size_t at = 0;
    while (at + 2 <= bytes.size() && bytes[at] >= 2 && at + bytes[at] <= bytes.size()) {
        if (bytes[at + 1] == type)
            return at;
        at += bytes[at];
    }
    return std::nullopt;
}

} // namespace

void DescriptorFaults::Set(DescriptorFaultKind kind, std::uint32_t value) {
    if (kind < DescriptorFaultKind::Count)
        values_[static_cast<std::size_t>(kind)] = value;
}

void DescriptorFaults::Clear(DescriptorFaultKind kind) {
    if (kind < DescriptorFaultKind::Count)
        values_[static_cast<std::size_t>(kind)] = std::nullopt;
}

std::optional<std::uint32_t> DescriptorFaults::Get(DescriptorFaultKind kind) const {
    if (kind >= DescriptorFaultKind::Count)
        return std::nullopt;
    return values_[static_cast<std::size_t>(kind)];
}

std::vector<std::uint8_t> DescriptorFaults::Apply(std::uint8_t type, std::uint8_t index,
                                                  std::vector<std::uint8_t> bytes) const {
    auto cut = [&](DescriptorFaultKind kind) {
        if (const auto v = Get(kind))
            bytes.resize(std::min<std::size_t>(bytes.size(), *v));
    };
    switch (type) {
    case usb_desc::kDevice:
        cut(DescriptorFaultKind::DeviceShort);
        break;
    case usb_desc::kConfiguration:
    case usb_desc::kOtherSpeedConfiguration: {
        // Locate the first interface and endpoint before any length is changed.
        const auto interface = FindFirst(bytes, usb_desc::kInterface);
        const auto endpoint = FindFirst(bytes, usb_desc::kEndpoint);
        if (const auto v = Get(DescriptorFaultKind::TotalLength)) {
            PutLe16(&bytes[2], static_cast<std::uint16_t>(*v));
        }
        if (const auto v = Get(DescriptorFaultKind::InterfaceCount))
            bytes[4] = static_cast<std::uint8_t>(*v);
        if (const auto v = Get(DescriptorFaultKind::EndpointCount); v && interface)
            bytes[*interface + 4] = static_cast<std::uint8_t>(*v);
        if (const auto v = Get(DescriptorFaultKind::EndpointLength); v && endpoint)
            bytes[*endpoint] = static_cast<std::uint8_t>(*v);
        cut(DescriptorFaultKind::ConfigurationShort);
        break;
    }
    case usb_desc::kString:
        if (index == 0 && Get(DescriptorFaultKind::NoLanguages))
            bytes = {2, usb_desc::kString};
        break;
    default:
        break;
    }
    return bytes;
}

} // namespace peers::quintara
