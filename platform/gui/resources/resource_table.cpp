// Reading the compiled resource entries.
#include "platform/gui/resources/resource_table.h"

namespace platform::gui::resources {

// Turns an image's compiled resource bytes into a list of entries and answers lookups by scanning
// it. Parsing walks header, data and padding entry by entry, and one malformed entry empties the
// whole table. The entries hold spans into the parsed bytes, so those bytes must outlive the
// table. Lookups return pointers into the list, which a further parse would leave dangling.
bool ResourceTable::Parse(std::span<const std::uint8_t> bytes) {
    entries_.clear();
    ByteReader reader(bytes);
    while (reader.Left() > 0) {
        const std::size_t start = reader.Offset();
        auto dataSize = reader.U32();
        auto headerSize = reader.U32();
        // Both sizes are already consumed but count as part of the header, hence the 8 on each
        // side. With 32 bytes in all, 24 are left here and a header size of up to 32 passes.
        if (!dataSize || !headerSize || *headerSize < 8 || *headerSize > reader.Left() + 8) {
            entries_.clear();
            return false;
        }
        // The type and name are read within the header only.
        ByteReader header(bytes.subspan(start, *headerSize));
        header.Skip(8);
        auto type = header.IdOrString();
        auto name = header.IdOrString();
        const bool aligned = header.Align(4);
        auto dataVersion = header.U32();
        auto memoryFlags = header.U16();
        auto language = header.U16();
        if (!type || !name || !aligned || !dataVersion || !memoryFlags || !language ||
            header.Left() < 8 /* version, characteristics */) {
            entries_.clear();
            return false;
        }
        // The main reader has passed only the two sizes, so it must jump over the header before it
        // takes the data.
        if (!reader.Seek(start + *headerSize)) {
            entries_.clear();
            return false;
        }
        auto data = reader.Bytes(*dataSize);
        if (!data || !reader.Align(4)) {
            entries_.clear();
            return false;
        }
        // The empty entry a resource file starts with (type 0, name 0) carries nothing.
        if (type->IsOrdinal() && type->ordinal == 0)
            continue;
        // Names are stored in upper case because entries are compared with ==; the id looked for
        // must be folded the same way.
        if (!type->IsOrdinal())
            type->name = UpperName(type->name);
        if (!name->IsOrdinal())
            name->name = UpperName(name->name);
        entries_.push_back(ResourceEntry{std::move(*type), std::move(*name), *language, *data});
    }
    return true;
}

const ResourceEntry* ResourceTable::Find(const ResourceId& type, const ResourceId& name,
                                         std::uint16_t language) const {
    for (const auto& entry : entries_)
        if (entry.type == type && entry.name == name && entry.language == language)
            return &entry;
    return nullptr;
}

const ResourceEntry* ResourceTable::FindPreferred(const ResourceId& type, const ResourceId& name,
                                                  std::uint16_t preferred) const {
    // The low 10 bits are the primary language: 0x0407 gives 0x0007.
    const std::uint16_t primary = preferred & 0x3FF;
    for (std::uint16_t language :
         {preferred, primary, std::uint16_t{0}, std::uint16_t{0x0409}, std::uint16_t{0x0009}})
        if (const ResourceEntry* entry = Find(type, name, language))
            return entry;
    for (const auto& entry : entries_)
        if (entry.type == type && entry.name == name)
            return &entry;
    return nullptr;
}

bool ResourceTable::Owns(const ResourceEntry* entry) const {
    // The address range decides, so the entry is not read before it is known to belong here.
    return !entries_.empty() && entry >= entries_.data() &&
           entry < entries_.data() + entries_.size();
}

} // namespace platform::gui::resources
