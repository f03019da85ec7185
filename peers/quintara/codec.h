// The audio codec on the interface's SPI bus: three-byte frames {chip address, register,
// value}; address 0x9E writes a register, 0x9F reads one back in the frame's third byte.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "peers/quintara/bus_time.h"

namespace peers::quintara {

class CodecModel {
public:
    static constexpr std::uint8_t kChipWrite = 0x9E;
    static constexpr std::uint8_t kChipRead = 0x9F;
    static constexpr unsigned kFrameBits = 24;

    struct Write {
        BusMicroframe time;
        std::uint8_t reg;
        std::uint8_t value;
        bool operator==(const Write&) const = default;
    };

    // Whether a frame with this first byte selects the codec.
    static bool Selects(std::uint8_t firstByte) { return (firstByte & 0xFE) == kChipWrite; }

    // One SPI frame addressed to the codec; `in` receives what the codec shifts out (same
    // length as `out`). Frames that are not exactly 24 bits are ignored (nothing shifted out).
    void Transfer(BusMicroframe now, unsigned bits, std::span<const std::uint8_t> out,
                  std::span<std::uint8_t> in);

    std::uint8_t Register(std::uint8_t reg) const { return regs_[reg]; }
    const std::vector<Write>& Writes() const { return writes_; }
    void ClearLog() { writes_.clear(); }
    void Reset();

private:
    std::array<std::uint8_t, 256> regs_{};
    std::vector<Write> writes_;
};

} // namespace peers::quintara
