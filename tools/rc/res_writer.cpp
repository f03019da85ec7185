// Writing resource files and their C++ form.
#include "tools/rc/res_writer.h"

#include <cstdio>

namespace rc {

void ByteWriter::String(const std::u16string& text) {
    for (char16_t c : text)
        U16(c);
    U16(0);
}

void ByteWriter::IdOrString(const ResourceId& id, bool none) {
    if (none) {
        U16(0);
    } else if (id.IsOrdinal()) {
        U16(0xFFFF);
        U16(id.ordinal);
    } else {
        String(id.name);
    }
}

void ByteWriter::Align(std::size_t unit) {
    while (bytes_.size() % unit != 0)
        bytes_.push_back(0);
}

void ByteWriter::Patch16(std::size_t offset, std::uint32_t v) {
    bytes_[offset] = static_cast<std::uint8_t>(v);
    bytes_[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

namespace {

void WriteEntry(ByteWriter& out, const Resource& r, std::uint16_t memoryFlags) {
    ByteWriter header;
    header.IdOrString(r.type);
    header.IdOrString(r.name);
    header.Align(4);
    header.U32(0); // data version
    header.U16(memoryFlags);
    header.U16(r.language);
    header.U32(r.version);
    header.U32(r.characteristics);
    out.U32(static_cast<std::uint32_t>(r.data.size()));
    out.U32(static_cast<std::uint32_t>(header.Size() + 8));
    out.Append(header.Bytes());
    out.Append(r.data);
    out.Align(4);
}

} // namespace

std::vector<std::uint8_t> WriteResourceFile(const std::vector<Resource>& resources) {
    ByteWriter out;
    WriteEntry(out, Resource{ResourceId{0, {}}, ResourceId{0, {}}}, 0);
    for (const auto& r : resources)
        WriteEntry(out, r, platform::gui::resources::kDefaultMemoryFlags);
    return std::move(out.Bytes());
}

std::string WriteSource(const std::vector<std::uint8_t>& bytes, const std::string& function,
                        const std::string& scriptName) {
    std::string text = "// Compiled from " + scriptName +
                       " by quintara-rc. Do not edit.\n#include <span>\n\nnamespace {\n"
                       "alignas(4) const unsigned char kResources[] = {";
    char hex[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0)
            text += "\n   ";
        std::snprintf(hex, sizeof hex, " 0x%02x,", bytes[i]);
        text += hex;
    }
    text += "\n};\n} // namespace\n\nstd::span<const unsigned char> " + function +
            "() { return kResources; }\n";
    return text;
}

} // namespace rc
