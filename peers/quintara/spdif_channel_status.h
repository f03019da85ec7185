// The 192-bit channel status block of the IEC 60958 consumer format, one bit per frame and
// channel; bit k of the block is bit k % 8 of byte k / 8. Consumer fields used here: bit 0
// professional (0), bit 1 non-audio, bit 2 copying permitted, bits 3-5 emphasis, bits 8-15
// category, bits 16-19 source number, bits 20-23 channel number, bits 24-27 sampling
// frequency, bits 28-29 clock accuracy, bit 32 maximum word length 24 bits, bits 33-35
// word length. Multi-bit fields are sent least significant bit first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace peers::quintara {

inline constexpr unsigned kChannelStatusFrames = 192;
using ChannelStatusBlock = std::array<std::uint8_t, kChannelStatusFrames / 8>;

bool StatusBit(const ChannelStatusBlock& block, unsigned bit);
void SetStatusBit(ChannelStatusBlock& block, unsigned bit, bool value);

struct ConsumerStatus {
    bool nonAudio = false;
    bool copyPermitted = true;
    std::uint8_t emphasis = 0;      // 3 bits
    std::uint8_t category = 0;      // 8 bits
    std::uint8_t source = 0;        // 4 bits
    std::uint8_t channel = 0;       // 4 bits, 0 = not given
    std::uint32_t sampleRate = 0;   // Hz; 0 = not indicated
    std::uint8_t clockAccuracy = 0; // 2 bits
    std::uint8_t wordLength = 24;   // 16-24 bits, 0 = not indicated

    bool operator==(const ConsumerStatus&) const = default;
};

// The sampling-frequency code of bits 24-27 as a value whose bit i is status bit 24 + i;
// nullopt for a rate the table lacks.
std::optional<std::uint8_t> FsCode(std::uint32_t sampleRate);
// The rate of a code; 0 for "not indicated" and unassigned codes.
std::uint32_t RateFromFsCode(std::uint8_t code);

ChannelStatusBlock BuildConsumerStatus(const ConsumerStatus& status);
// nullopt when the block is in the professional format (bit 0 set).
std::optional<ConsumerStatus> ParseConsumerStatus(const ChannelStatusBlock& block);

} // namespace peers::quintara
