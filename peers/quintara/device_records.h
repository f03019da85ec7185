// The two records the interface answers at every boot stage.
//
// Device info record (128 bytes, vendor request 0x03), little-endian:
//   0   2  record length (128)     2  2  record format (1)
//   8   6  three identity words    16 8  serial bytes
//   24  4  running code: stage, major, minor, build
//   88  4  board id
//   every other byte 0.
// Boot status record (8 bytes, vendor request 0x01): magic 0xEB 0xAA 0x55, the stage, the
// firmware protocol version and the running code's major, minor and build.
#pragma once

#include <array>
#include <cstdint>

#include "peers/quintara/firmware_image.h"

namespace peers::quintara {

inline constexpr std::size_t kDeviceInfoBytes = 128;
inline constexpr std::size_t kBootStatusBytes = 8;
inline constexpr std::array<std::uint8_t, 3> kBootMagic = {0xEB, 0xAA, 0x55};

struct DeviceInfo {
    std::array<std::uint16_t, 3> identityWords{};
    std::array<std::uint8_t, 8> serial{};
    std::uint32_t boardId = 0;
};

std::array<std::uint8_t, kDeviceInfoBytes>
BuildDeviceInfoRecord(const DeviceInfo& info, std::uint8_t stage, const FirmwareVersion& running);

// `wrongMagic` flips the last magic byte (a device whose boot code is not the expected one).
std::array<std::uint8_t, kBootStatusBytes> BuildBootStatusRecord(std::uint8_t stage,
                                                                 std::uint8_t protocol,
                                                                 const FirmwareVersion& running,
                                                                 bool wrongMagic);

} // namespace peers::quintara
