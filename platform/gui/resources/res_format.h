// The compiled resource format shared by the resource compiler (which writes it) and the
// resource loader (which reads it): a sequence of entries as in a 32-bit ".res" file, each a
// header (data size, header size, type, name, data version, memory flags, language, version,
// characteristics) followed by its data, both aligned to 4 bytes. Types and names are either
// an ordinal (0xFFFF, then the 16-bit id) or a zero-terminated UTF-16 string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::gui::resources {

// Resource type ordinals.
inline constexpr std::uint16_t kTypeCursor = 1;
inline constexpr std::uint16_t kTypeBitmap = 2;
inline constexpr std::uint16_t kTypeIcon = 3;
inline constexpr std::uint16_t kTypeMenu = 4;
inline constexpr std::uint16_t kTypeDialog = 5;
inline constexpr std::uint16_t kTypeString = 6;
inline constexpr std::uint16_t kTypeAccelerator = 9;
inline constexpr std::uint16_t kTypeRcData = 10;
inline constexpr std::uint16_t kTypeGroupCursor = 12;
inline constexpr std::uint16_t kTypeGroupIcon = 14;
inline constexpr std::uint16_t kTypeVersion = 16;
inline constexpr std::uint16_t kTypeToolbar = 241;

// Memory flags the compiler writes (moveable, pure, discardable): kept for the format's sake.
inline constexpr std::uint16_t kDefaultMemoryFlags = 0x1030;

// The type or the name of a resource: an ordinal, or a name (kept upper-case, as names are
// compared without case).
struct ResourceId {
    std::uint16_t ordinal = 0;
    std::u16string name; // empty for an ordinal

    bool IsOrdinal() const { return name.empty(); }
    bool operator==(const ResourceId&) const = default;
};

// A little-endian reader over bytes that refuses, rather than reads past, the end.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t Offset() const { return offset_; }
    std::size_t Left() const { return bytes_.size() - offset_; }
    bool Seek(std::size_t offset);
    bool Skip(std::size_t count) { return count <= Left() && Seek(offset_ + count); }
    // Moves to the next multiple of `unit` from the start (false past the end).
    bool Align(std::size_t unit);
    std::optional<std::uint8_t> U8();
    std::optional<std::uint16_t> U16();
    std::optional<std::uint32_t> U32();
    std::optional<std::int16_t> S16() {
        auto v = U16();
        return v ? std::optional<std::int16_t>(static_cast<std::int16_t>(*v)) : std::nullopt;
    }
    // A zero-terminated UTF-16 string (the terminator is read, not returned).
    std::optional<std::u16string> String();
    // An ordinal (0xFFFF then the id) or a zero-terminated string; a lone zero is the empty
    // name.
    std::optional<ResourceId> IdOrString();
    std::optional<std::span<const std::uint8_t>> Bytes(std::size_t count);

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

// Upper-cases ASCII letters, as resource names are matched.
std::u16string UpperName(std::u16string_view name);

} // namespace platform::gui::resources
