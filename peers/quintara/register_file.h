// The interface's 16-bit hardware registers 0-127 as the host reaches them with register
// commands. Register 7 (FPGA id) is read-only and set by whoever loads the FPGA image.
#pragma once

#include <array>
#include <cstdint>

namespace peers::quintara {

namespace reg {
inline constexpr unsigned kControl = 0;      // streaming, S/PDIF through, compact S/PDIF input
inline constexpr unsigned kClocks = 1;       // divider codes, 48 kHz family bit
inline constexpr unsigned kPortEnables = 2;  // bits 0-7 inputs, 8-15 outputs (I2S or DSD)
inline constexpr unsigned kSpdifEnables = 3; // bit 0 S/PDIF input 0, bit 1 S/PDIF output 0
inline constexpr unsigned kDsdPorts = 4;     // bits 0-7: ports that carry DSD
inline constexpr unsigned kFpgaId = 7;       // low byte design/version, high byte customer
inline constexpr unsigned kStart = 9;        // bit 0 set by the host at start and rate set-up

inline constexpr std::uint16_t kControlStreaming = 1u << 0;
inline constexpr std::uint16_t kControlSpdifThrough = 1u << 3;
inline constexpr std::uint16_t kControlCompactSpdifIn = 1u << 5;
inline constexpr std::uint16_t kClocks48kFamily = 1u << 8;
inline constexpr std::uint16_t kSpdifInput0 = 1u << 0;
inline constexpr std::uint16_t kSpdifOutput0 = 1u << 1;
} // namespace reg

class RegisterFile {
public:
    static constexpr unsigned kCount = 128;

    RegisterFile() { Reset(); }

    // Power-on state: every register 0 except the FPGA id, which survives a reset.
    void Reset();

    // Reads and writes use the register number modulo 128 (the command's bit 7 is the read flag).
    std::uint16_t Read(unsigned number) const;
    void Write(unsigned number, std::uint16_t value);

    void SetFpgaId(std::uint16_t id) { fpgaId_ = id; }
    std::uint16_t FpgaId() const { return fpgaId_; }

    // Fault switch: the bits of `mask` read back as `value` whatever is written (0 clears).
    void ForceBits(unsigned number, std::uint16_t mask, std::uint16_t value);

    // Number of writes since the last reset, for tests that check what the host did.
    std::uint32_t WriteCount(unsigned number) const { return writes_[number % kCount]; }

private:
    std::array<std::uint16_t, kCount> values_{};
    std::array<std::uint16_t, kCount> forcedMask_{};
    std::array<std::uint16_t, kCount> forcedValue_{};
    std::array<std::uint32_t, kCount> writes_{};
    std::uint16_t fpgaId_ = 0;
};

} // namespace peers::quintara
