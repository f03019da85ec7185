// The resources of one image, read from its compiled resource bytes: every entry checked
// against the bytes before it is kept, and found by type, name and language.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/gui/resources/res_format.h"

namespace platform::gui::resources {

struct ResourceEntry {
    ResourceId type;
    ResourceId name;
    std::uint16_t language = 0;
    std::span<const std::uint8_t> data;
};

class ResourceTable {
public:
    // False (and an empty table) when the bytes are not a well-formed sequence of entries.
    bool Parse(std::span<const std::uint8_t> bytes);

    const std::vector<ResourceEntry>& Entries() const { return entries_; }
    // The entry of exactly this type, name and language, or null.
    const ResourceEntry* Find(const ResourceId& type, const ResourceId& name,
                              std::uint16_t language) const;
    // The entry a program gets without naming a language: the preferred language, then its
    // primary language's neutral form, then language neutral, then US English, then primary
    // English, then the first entry of that type and name.
    const ResourceEntry* FindPreferred(const ResourceId& type, const ResourceId& name,
                                       std::uint16_t preferred) const;
    // Whether `entry` points at one of this table's entries.
    bool Owns(const ResourceEntry* entry) const;

private:
    std::vector<ResourceEntry> entries_;
};

} // namespace platform::gui::resources
