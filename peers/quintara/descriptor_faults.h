// The descriptor fault switches: each malformed descriptor the device can be told to send.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "peers/quintara/quintara_config.h"

namespace peers::quintara {

class DescriptorFaults {
public:
    void Set(DescriptorFaultKind kind, std::uint32_t value);
    void Clear(DescriptorFaultKind kind);
    void ClearAll() { values_.fill(std::nullopt); }
    std::optional<std::uint32_t> Get(DescriptorFaultKind kind) const;

    // The bytes the device sends for a GET_DESCRIPTOR of (type, index), given the descriptor
    // as built; the caller sends at most wLength of them.
    std::vector<std::uint8_t> Apply(std::uint8_t type, std::uint8_t index,
                                    std::vector<std::uint8_t> bytes) const;

private:
    std::array<std::optional<std::uint32_t>, static_cast<std::size_t>(DescriptorFaultKind::Count)>
        values_{};
};

} // namespace peers::quintara
