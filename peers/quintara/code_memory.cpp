#include "peers/quintara/code_memory.h"

#include <algorithm>

namespace peers::quintara {

CodeMemory::CodeMemory() : ram_(kRamBytes, 0) {}

CodeMemory::Write CodeMemory::SetCpuHeld(bool held) {
    if (held == held_)
        return Write::CpuUnchanged;
    held_ = held;
    if (held) {
        written_.reset();
        writes_ = 0;
        return Write::CpuHeld;
    }
    return Write::CpuReleased;
}

CodeMemory::Write CodeMemory::Take(std::uint16_t address, std::span<const std::uint8_t> data) {
    if (address == kCpuControl)
        return data.size() == 1 ? SetCpuHeld((data[0] & 1) != 0) : Write::Refused;
    if (!held_ || data.empty() || std::size_t(address) + data.size() > kRamBytes)
        return Write::Refused;
    std::copy(data.begin(), data.end(), ram_.begin() + address);
    for (std::size_t i = 0; i < data.size(); ++i)
        written_.set(address + i);
    ++writes_;
    return Write::Stored;
}

CodeMemory::Download CodeMemory::Examine() const {
    Download d;
    d.written = written_.any();
    for (std::uint32_t a = 0; a + kImageMarkerSize <= kRamBytes; a += kMarkerAlignment) {
        if (!written_.test(a))
            continue;
        const auto bytes = std::span<const std::uint8_t>(ram_).subspan(a);
        const auto marker = ReadImageMarker(bytes);
        if (!marker)
            continue;
        d.address = static_cast<std::uint16_t>(a);
        d.marker = *marker;
        // The whole image must have come in this download before its contents count.
        d.check = ImageCheck::Truncated;
        if (marker->length < kImageMarkerSize || marker->length > bytes.size())
            return d;
        for (std::uint32_t i = a; i < a + marker->length; ++i)
            if (!written_.test(i))
                return d;
        d.check = CheckImage(bytes, &d.marker);
        return d;
    }
    return d;
}

EndpointConfig CodeMemory::ReadEndpointConfig() const {
    return DecodeEndpointConfig(std::span<const std::uint8_t>(ram_)
                                    .subspan(kEndpointConfigAddress)
                                    .first<kEndpointConfigBytes>());
}

void CodeMemory::Clear() {
    std::fill(ram_.begin(), ram_.end(), std::uint8_t{0});
    written_.reset();
    held_ = false;
    writes_ = 0;
}

} // namespace peers::quintara
