// A line of text laid out in one font: its characters (code points) with the advance of
// each, and drawing it onto a DC with the DC's colours and background mode.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/gdi/dc.h"
#include "platform/gui/text/font_cache.h"
#include "platform/gui/text/tab_stops.h"

namespace platform::gui::text {

struct Run {
    std::u32string chars;
    std::vector<int> advances;
    // The UTF-16 index each character starts at.
    std::vector<std::size_t> units;
    int Width() const;
    // Width of the first `count` characters.
    int WidthOf(std::size_t count) const;
};

// Decodes UTF-16 (a lone surrogate stands for itself) and measures. `dx`, when given, holds
// one advance per UTF-16 unit and replaces the font's; `extra` is added to every advance.
Run MakeRun(RealFont& font, std::u16string_view text, int extra = 0, const INT* dx = nullptr);

// Widens each tab of the run to the next stop (drawn as a space); `x` is where the run
// starts, measured from the tab origin.
void ExpandTabs(Run& run, const TabStops& stops, int x);

struct PaintOptions {
    // Fill the text's cell (width x height) with the background colour first.
    bool fillCell = false;
    // Fill this rectangle (logical) with the background colour first.
    const RECT* opaque = nullptr;
    // Draw only inside this rectangle (logical).
    const RECT* clip = nullptr;
    // Characters [underlineFirst, underlineLast) get an underline (a mnemonic).
    std::size_t underlineFirst = 0;
    std::size_t underlineLast = 0;
    // Draw the glyphs (false: only the mnemonic underline).
    bool glyphs = true;
};

// Draws the run with its cell's top-left corner at `origin` (logical coordinates) in the
// DC's text colour, with the font's own underline and strike-out.
void PaintRun(gdi::DcObject& dc, RealFont& font, const Run& run, POINT origin,
              const PaintOptions& options);

} // namespace platform::gui::text
