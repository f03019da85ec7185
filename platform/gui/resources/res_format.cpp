// The little-endian reader of compiled resources.
#include "platform/gui/resources/res_format.h"

namespace platform::gui::resources {

bool ByteReader::Seek(std::size_t offset) {
    if (offset > bytes_.size())
        return false;
    offset_ = offset;
    return true;
}

bool ByteReader::Align(std::size_t unit) {
    const std::size_t rest = offset_ % unit;
    return rest == 0 || Skip(unit - rest);
}

std::optional<std::uint8_t> ByteReader::U8() {
    if (Left() < 1)
        return std::nullopt;
    return bytes_[offset_++];
}

std::optional<std::uint16_t> ByteReader::U16() {
    if (Left() < 2)
        return std::nullopt;
    const auto v = static_cast<std::uint16_t>(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
    offset_ += 2;
    return v;
}

std::optional<std::uint32_t> ByteReader::U32() {
    if (Left() < 4)
        return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | bytes_[offset_ + static_cast<std::size_t>(i)];
    offset_ += 4;
    return v;
}

std::optional<std::u16string> ByteReader::String() {
    std::u16string text;
    for (;;) {
        auto c = U16();
        if (!c)
            return std::nullopt;
        if (*c == 0)
            return text;
        text.push_back(static_cast<char16_t>(*c));
    }
}

std::optional<ResourceId> ByteReader::IdOrString() {
    const std::size_t start = offset_;
    auto first = U16();
    if (!first)
        return std::nullopt;
    if (*first == 0xFFFF) {
        auto ordinal = U16();
        if (!ordinal)
            return std::nullopt;
        return ResourceId{*ordinal, {}};
    }
    offset_ = start;
    auto text = String();
    if (!text)
        return std::nullopt;
    return ResourceId{0, std::move(*text)};
}

std::optional<std::span<const std::uint8_t>> ByteReader::Bytes(std::size_t count) {
    if (count > Left())
        return std::nullopt;
    auto part = bytes_.subspan(offset_, count);
    offset_ += count;
    return part;
}

std::u16string UpperName(std::u16string_view name) {
    std::u16string upper(name);
    for (auto& c : upper)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return upper;
}

} // namespace platform::gui::resources
