// How DrawText lays a string out, independent of drawing: mnemonic prefixes taken out,
// lines split at line ends and (with word break) at spaces to fit a width, and lines that
// are still too wide shortened with an ellipsis.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/gdi/windef.h"

namespace platform::gui::text {

inline constexpr std::size_t kNoPrefix = static_cast<std::size_t>(-1);

struct LaidLine {
    std::u16string text;
    int width = 0;
    // The character shown with the mnemonic underline, or kNoPrefix.
    std::size_t prefix = kNoPrefix;
};

// Width of a line of text in pixels (tabs already expanded by the measure).
using Measure = std::function<int(std::u16string_view)>;

// The text without its mnemonic markers: "&x" shows x underlined (the last such wins),
// "&&" shows one '&', a final lone '&' shows nothing.
std::u16string StripPrefixes(std::u16string_view text, std::size_t& prefix);

// Lays the text out for `format` (DT_* flags) in `width` pixels.
std::vector<LaidLine> LayoutText(std::u16string_view text, UINT format, int width,
                                 const Measure& measure);

} // namespace platform::gui::text
