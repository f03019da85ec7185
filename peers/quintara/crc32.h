// CRC-32 as firmware images are checked with: reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final complement (Crc32 of "123456789" is 0xCBF43926).
#pragma once

#include <cstdint>
#include <span>

namespace peers::quintara {

// The CRC of `bytes`; pass a previous result as `crc` to continue over more bytes.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

} // namespace peers::quintara
