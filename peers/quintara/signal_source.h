// Signals fed into the interface's inputs, one source per channel. A source is a function of
// the frame index: the device asks for any run of frames, in order, and a pattern source
// gives the same integers every time, so captured quadlets can be checked bit for bit.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "peers/quintara/sample_format.h"

namespace peers::quintara {

struct WavData;

class ChannelSource {
public:
    virtual ~ChannelSource() = default;
    // Samples of frames first, first + 1, ... at the given frame rate.
    virtual void Render(std::uint64_t first, std::uint32_t framesPerSecond,
                        std::span<std::int32_t> out) = 0;
};

class SilenceSource final : public ChannelSource {
public:
    void Render(std::uint64_t, std::uint32_t, std::span<std::int32_t> out) override;
};

// amplitude x full scale x sin(2 pi f n / rate), rounded.
class SineSource final : public ChannelSource {
public:
    SineSource(double frequencyHz, double amplitude)
        : frequency_(frequencyHz), amplitude_(amplitude) {}
    static double DbfsToAmplitude(double dbfs);
    void Render(std::uint64_t first, std::uint32_t framesPerSecond,
                std::span<std::int32_t> out) override;

private:
    double frequency_;
    double amplitude_;
};

// Wrap24(start + n x step): an exact integer ramp.
class RampSource final : public ChannelSource {
public:
    RampSource(std::int32_t start, std::int32_t step) : start_(start), step_(step) {}
    static std::int32_t Value(std::int32_t start, std::int32_t step, std::uint64_t n) {
        return Wrap24(static_cast<std::int64_t>(start) +
                      static_cast<std::int64_t>(n & 0xFFFFFF) * step);
    }
    void Render(std::uint64_t first, std::uint32_t, std::span<std::int32_t> out) override;

private:
    std::int32_t start_;
    std::int32_t step_;
};

// Wrap24(tag << 16 | low 16 bits of n): names the channel and the frame in every sample.
class CounterSource final : public ChannelSource {
public:
    explicit CounterSource(std::uint8_t tag) : tag_(tag) {}
    static std::int32_t Value(std::uint8_t tag, std::uint64_t n) {
        return Wrap24(static_cast<std::int64_t>(tag) << 16 | static_cast<std::int64_t>(n & 0xFFFF));
    }
    void Render(std::uint64_t first, std::uint32_t, std::span<std::int32_t> out) override;

private:
    std::uint8_t tag_;
};

// White noise from a seed: frame n always gives the same value.
class NoiseSource final : public ChannelSource {
public:
    NoiseSource(std::uint64_t seed, double amplitude) : seed_(seed), amplitude_(amplitude) {}
    void Render(std::uint64_t first, std::uint32_t, std::span<std::int32_t> out) override;

private:
    std::uint64_t seed_;
    double amplitude_;
};

// One channel of a WAV file, played at the device's rate; after the end it loops or is silent.
class WavSource final : public ChannelSource {
public:
    WavSource(std::shared_ptr<const WavData> data, unsigned channel, bool loop)
        : data_(std::move(data)), channel_(channel), loop_(loop) {}
    void Render(std::uint64_t first, std::uint32_t, std::span<std::int32_t> out) override;

private:
    std::shared_ptr<const WavData> data_;
    unsigned channel_;
    bool loop_;
};

} // namespace peers::quintara
