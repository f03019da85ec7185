// The compiled form of a script: resource entries written as a 32-bit resource file, and
// that file as a C++ source that an image links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/resources/res_format.h"

namespace rc {

using platform::gui::resources::ResourceId;

// Little-endian bytes as resources hold them.
class ByteWriter {
public:
    void U8(std::uint32_t v) { bytes_.push_back(static_cast<std::uint8_t>(v)); }
    void U16(std::uint32_t v) {
        U8(v & 0xFF);
        U8((v >> 8) & 0xFF);
    }
    void U32(std::uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    // A string with its terminating zero.
    void String(const std::u16string& text);
    // An ordinal (0xFFFF, id) or a string; `none` writes a lone zero for an empty name.
    void IdOrString(const ResourceId& id, bool none = false);
    void Align(std::size_t unit);
    void Append(const std::vector<std::uint8_t>& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
    }
    void Patch16(std::size_t offset, std::uint32_t v);
    std::size_t Size() const { return bytes_.size(); }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

struct Resource {
    ResourceId type;
    ResourceId name;
    std::uint16_t language = 0;
    std::uint32_t version = 0;
    std::uint32_t characteristics = 0;
    std::vector<std::uint8_t> data;
};

// A resource file: the empty first entry, then each resource.
std::vector<std::uint8_t> WriteResourceFile(const std::vector<Resource>& resources);
// C++ source defining `std::span<const unsigned char> <function>()` over the bytes.
std::string WriteSource(const std::vector<std::uint8_t>& bytes, const std::string& function,
                        const std::string& scriptName);

} // namespace rc
