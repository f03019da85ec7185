// Reading a version resource: a tree of nodes, each a 16-bit total length, a 16-bit value
// length (characters for text, bytes for binary), a 16-bit type (1 text, 0 binary), a
// zero-terminated key, the value and the children, each part aligned to 4 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::gui::resources {

struct VersionValue {
    std::span<const std::uint8_t> bytes; // the value's bytes
    unsigned length = 0;                 // as the node states it (characters or bytes)
    bool text = false;
};

// The value at a path of keys separated by backslashes below the root ("" or "\" for the
// root's own value), or nullopt when it is missing or the block is malformed.
std::optional<VersionValue> FindVersionValue(std::span<const std::uint8_t> block,
                                             std::u16string_view path);

} // namespace platform::gui::resources
