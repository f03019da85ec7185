// The strings of one string-table block, read with bounds checks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::gui::resources {

// String `index` (0-15) of a block, or nullopt when the block is malformed. The view points
// into the block's bytes, which must be 2-byte aligned.
std::optional<std::u16string_view> StringOfBlock(std::span<const std::uint8_t> block,
                                                 unsigned index);

} // namespace platform::gui::resources
