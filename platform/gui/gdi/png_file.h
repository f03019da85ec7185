// PNG files of surfaces: writing a 32-bit or monochrome surface as 8-bit RGB, and reading a
// PNG back into a 32-bit surface (for comparing captures with reference images).
#pragma once

#include <memory>
#include <string>

#include "platform/gui/gdi/surface.h"

namespace platform::gui::gdi {

// False when the file cannot be written.
bool WritePng(const Surface& surface, const std::string& path);
// Null when the file is missing or is no PNG; any PNG format is converted to 32 bits.
std::unique_ptr<Surface> ReadPng(const std::string& path);
// A bitmap's pixels as a PNG (false for a handle that is no bitmap).
bool WriteBitmapPng(HBITMAP bitmap, const std::string& path);

} // namespace platform::gui::gdi
