// What the interface streams, derived the way its FPGA does from the alternate setting of
// interface 1 and the registers: the rate (the alternate setting picks the rate family,
// register 1 bit 8 the 48 kHz member), which ports are on (register 2: inputs in bits 0-7,
// outputs in bits 8-15; register 4: which of them carry DSD; register 3: S/PDIF input and
// output), and how a data block is laid out: the enabled I2S/DSD ports in port order, two
// quadlets each, then the S/PDIF port, whose input takes two subframe pairs per block, or
// one in the compact layout (register 0 bit 5). Register 0 bit 0 gates the audio data.
#pragma once

#include <cstdint>
#include <vector>

#include "peers/quintara/register_file.h"

namespace peers::quintara {

enum class PortKind : std::uint8_t { I2s, Dsd, Spdif };

struct PortSlot {
    PortKind kind = PortKind::I2s;
    std::uint8_t index = 0;   // port number
    std::uint32_t offset = 0; // first quadlet inside the data block
    std::uint32_t quadlets = 2;
    bool operator==(const PortSlot&) const = default;
};

struct StreamFormat {
    std::uint8_t alternateSetting = 0;
    std::uint32_t rate = 0;            // Hz as in the rate table (DSD rates included)
    std::uint32_t framesPerSecond = 0; // data blocks per second
    std::uint32_t maxFramesPerMicroframe = 0;
    bool dataOn = false;
    bool spdifThrough = false;
    bool compactSpdifIn = false;
    std::vector<PortSlot> inputs;
    std::vector<PortSlot> outputs;
    std::uint32_t inBlockQuadlets = 0;
    std::uint32_t outBlockQuadlets = 0;

    bool Streaming() const { return rate != 0; }
    bool HasOutputs() const { return !outputs.empty(); }
    bool operator==(const StreamFormat&) const = default;
};

inline constexpr unsigned kPortsPerDirection = 8;
inline constexpr std::uint32_t kSpdifPairsPerBlock = 2;

// The rate of an alternate setting (0 for alternate setting 0 and unknown ones).
std::uint32_t RateOfAlternateSetting(std::uint8_t alternateSetting, bool family48k);

StreamFormat DeriveStreamFormat(std::uint8_t alternateSetting, const RegisterFile& registers);

} // namespace peers::quintara
