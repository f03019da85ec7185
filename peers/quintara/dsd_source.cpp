#include "peers/quintara/dsd_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace peers::quintara {

void DsdIdleSource::Render(std::uint64_t, std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), kDsdIdle);
}

void DsdPatternSource::Render(std::uint64_t first, std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = Value(start_, first + i);
}

std::uint8_t DsdSineSource::NextByte() {
    std::uint8_t byte = 0;
    for (int i = 0; i < 8; ++i, ++bit_) {
        const double cycles =
            std::fmod(static_cast<double>(bit_) * frequency_, static_cast<double>(bitRate_)) /
            bitRate_;
        const double x = amplitude_ * std::sin(2.0 * std::numbers::pi * cycles);
        const bool one = integrator_ >= 0.0;
        integrator_ += x - (one ? 1.0 : -1.0);
        byte = static_cast<std::uint8_t>(byte << 1 | (one ? 1 : 0));
    }
    ++nextByte_;
    return byte;
}

void DsdSineSource::Render(std::uint64_t first, std::span<std::uint8_t> out) {
    if (bitRate_ == 0) {
        std::fill(out.begin(), out.end(), kDsdIdle);
        return;
    }
    if (first < nextByte_) { // asked again from the start: begin anew
        nextByte_ = 0;
        bit_ = 0;
        integrator_ = 0.0;
    }
    while (nextByte_ < first)
        NextByte();
    for (auto& b : out)
        b = NextByte();
}

} // namespace peers::quintara
