// Signals for DSD inputs: a DSD stream is a sequence of bytes in time order, the first bit
// of each byte in its most significant position; a data block carries 8 bytes (64 bits)
// of each DSD port.
#pragma once

#include <cstdint>
#include <span>

namespace peers::quintara {

inline constexpr std::uint8_t kDsdIdle = 0x96;

class DsdSource {
public:
    virtual ~DsdSource() = default;
    // Bytes first, first + 1, ... of the stream; callers ask in increasing order.
    virtual void Render(std::uint64_t first, std::span<std::uint8_t> out) = 0;
};

// The DSD idle pattern 0x96 (a silent, balanced bit stream).
class DsdIdleSource final : public DsdSource {
public:
    void Render(std::uint64_t, std::span<std::uint8_t> out) override;
};

// Byte n = start + n (mod 256): an exact pattern for bit-exact checks.
class DsdPatternSource final : public DsdSource {
public:
    explicit DsdPatternSource(std::uint8_t start) : start_(start) {}
    static std::uint8_t Value(std::uint8_t start, std::uint64_t n) {
        return static_cast<std::uint8_t>(start + n);
    }
    void Render(std::uint64_t first, std::span<std::uint8_t> out) override;

private:
    std::uint8_t start_;
};

// A sine through a first-order delta-sigma modulator at the given bit rate.
class DsdSineSource final : public DsdSource {
public:
    DsdSineSource(double frequencyHz, double amplitude, std::uint32_t bitsPerSecond)
        : frequency_(frequencyHz), amplitude_(amplitude), bitRate_(bitsPerSecond) {}
    void Render(std::uint64_t first, std::span<std::uint8_t> out) override;

private:
    std::uint8_t NextByte();

    double frequency_;
    double amplitude_;
    std::uint32_t bitRate_;
    std::uint64_t nextByte_ = 0;
    std::uint64_t bit_ = 0;
    double integrator_ = 0.0;
};

} // namespace peers::quintara
