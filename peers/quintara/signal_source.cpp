#include "peers/quintara/signal_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "peers/quintara/wav_file.h"

namespace peers::quintara {

namespace {

std::int32_t Scale(double value) {
    const double scaled = std::round(value * kSampleMax);
    return static_cast<std::int32_t>(std::clamp(scaled, double{kSampleMin}, double{kSampleMax}));
}

std::uint64_t SplitMix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

void SilenceSource::Render(std::uint64_t, std::uint32_t, std::span<std::int32_t> out) {
    std::fill(out.begin(), out.end(), 0);
}

double SineSource::DbfsToAmplitude(double dbfs) {
    return std::pow(10.0, dbfs / 20.0);
}

void SineSource::Render(std::uint64_t first, std::uint32_t framesPerSecond,
                        std::span<std::int32_t> out) {
    if (framesPerSecond == 0) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The phase in whole cycles, reduced before the sine so that long runs stay exact.
        const long double cycles = std::fmod(static_cast<long double>(first + i) * frequency_,
                                             static_cast<long double>(framesPerSecond)) /
                                   framesPerSecond;
        out[i] = Scale(amplitude_ * std::sin(2.0 * std::numbers::pi * static_cast<double>(cycles)));
    }
}

void RampSource::Render(std::uint64_t first, std::uint32_t, std::span<std::int32_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = Value(start_, step_, first + i);
}

void CounterSource::Render(std::uint64_t first, std::uint32_t, std::span<std::int32_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = Value(tag_, first + i);
}

void NoiseSource::Render(std::uint64_t first, std::uint32_t, std::span<std::int32_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto bits = static_cast<std::int64_t>(SplitMix64(seed_ ^ (first + i)) >> 40);
        out[i] = Scale(amplitude_ * static_cast<double>(Wrap24(bits)) / 8388608.0);
    }
}

void WavSource::Render(std::uint64_t first, std::uint32_t, std::span<std::int32_t> out) {
    const std::uint64_t frames = data_ ? data_->Frames() : 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint64_t n = first + i;
        if (frames == 0 || channel_ >= data_->channels || (n >= frames && !loop_)) {
            out[i] = 0;
            continue;
        }
        n %= frames;
        out[i] = data_->samples[n * data_->channels + channel_];
    }
}

} // namespace peers::quintara
