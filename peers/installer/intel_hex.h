// Intel HEX text as common tools write it for one contiguous block of bytes: data records of
// up to 16 bytes, each ending at a 64 KiB boundary at the latest; an extended segment address
// record (type 02) before the first record of each new 64 KiB region below 1 MiB, an extended
// linear address record (type 04) above (after setting the segment back to 0 if one was
// set); upper-case digits; CR LF line ends; the end-of-file record. Output for bytes at
// address 0 is identical to `objcopy -I binary -O ihex`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace peers::installer {

std::string WriteIntelHex(std::span<const std::uint8_t> bytes, std::uint32_t address = 0);
// One record as a line (":" ... CR LF) with its checksum.
std::string HexRecordLine(std::uint8_t type, std::uint16_t address,
                          std::span<const std::uint8_t> data);

struct HexRecord {
    std::uint8_t type = 0;
    std::uint16_t address = 0;
    std::vector<std::uint8_t> data;
};

// The records of a HEX text up to and including the end-of-file record; nullopt when a line
// is malformed or a checksum is wrong.
std::optional<std::vector<HexRecord>> ReadIntelHex(std::string_view text);

} // namespace peers::installer
