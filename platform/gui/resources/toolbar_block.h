// A toolbar resource (RT_TOOLBAR): the image size of its bitmap and the command of each
// button, 0 for a separator; read with bounds checks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/gui/gdi/windef.h"

namespace platform::gui::resources {

struct ToolbarLayout {
    int width = 0, height = 0; // of one image
    std::vector<std::uint16_t> commands;
};

// Nullopt for bytes that are not a version-1 toolbar resource, too short for the count they
// give, or with an image size of 0 or above 256.
std::optional<ToolbarLayout> ToolbarOfBlock(std::span<const std::uint8_t> bytes);

// The toolbar resource `id` of a module of the calling program (null: its image).
std::optional<ToolbarLayout> LoadToolbarLayout(HMODULE module, UINT id);

} // namespace platform::gui::resources
