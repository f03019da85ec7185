// A dialog template read into its parts: the short form (DLGTEMPLATE) and the extended one
// (a version word of 1 and the signature 0xFFFF), with every field read within its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gui/resources/res_format.h"

namespace platform::gui::dialogs {

using resources::ResourceId;

struct DialogItem {
    std::uint32_t helpId = 0;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::uint32_t id = 0;
    ResourceId windowClass; // ordinals 0x80-0x85 are the predefined classes
    ResourceId text;        // an ordinal for an image's resource
    bool hasText = false;
    std::span<const std::uint8_t> creationData;
};

struct DialogTemplate {
    bool extended = false;
    std::uint32_t helpId = 0;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    std::int16_t x = 0, y = 0, cx = 0, cy = 0;
    ResourceId menu;
    bool hasMenu = false;
    ResourceId windowClass;
    bool hasClass = false;
    std::u16string title;
    bool hasFont = false;
    std::uint16_t pointSize = 0;
    std::uint16_t weight = 0;
    bool italic = false;
    std::uint8_t charset = 0;
    std::u16string face;
    std::vector<DialogItem> items;
};

// Nullopt for bytes that end before the template does or hold an unknown version.
std::optional<DialogTemplate> ParseDialogTemplate(std::span<const std::uint8_t> bytes);
// The class name of a predefined class ordinal ("Button" for 0x80 ...), or empty.
const char16_t* PredefinedClassName(std::uint16_t ordinal);

} // namespace platform::gui::dialogs
