// Sample values and the quadlets of PCM ports: samples are 24-bit signed values held in an
// int32; an I2S quadlet carries the sample in bits 0-23 with bit 30 set and bits 24-29 and
// 31 clear, in both directions.
#pragma once

#include <cstdint>

namespace peers::quintara {

inline constexpr std::int32_t kSampleMax = 0x7FFFFF;
inline constexpr std::int32_t kSampleMin = -0x800000;

// The low 24 bits of v as a signed 24-bit value.
constexpr std::int32_t Wrap24(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8) >> 8;
}

inline constexpr std::uint32_t kI2sMarker = 0x40000000;
inline constexpr std::uint32_t kI2sMarkerMask = 0xFF000000;

constexpr std::uint32_t I2sQuadlet(std::int32_t sample) {
    return (static_cast<std::uint32_t>(sample) & 0xFFFFFF) | kI2sMarker;
}
constexpr std::int32_t I2sSample(std::uint32_t quadlet) {
    return Wrap24(quadlet);
}
// A marked sample, or an all-zero quadlet: a slot the host left clear plays silence.
constexpr bool I2sQuadletWellFormed(std::uint32_t quadlet) {
    return (quadlet & kI2sMarkerMask) == kI2sMarker || quadlet == 0;
}

} // namespace peers::quintara
