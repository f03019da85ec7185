// Logical fonts realised with FreeType: the face file chosen for the LOGFONTW, its size in
// pixels at 96 DPI, the Windows metrics derived from the font's tables, and the glyphs
// rendered so far. Realised fonts are cached and shared by every DC; all of it runs under
// the GDI lock.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/gui/text/face_table.h"
#include "platform/gui/text/text_types.h"

namespace platform::gui::text {

struct Glyph {
    int advance = 0; // pixels to the next glyph's origin
    int left = 0;    // bitmap's left edge from the origin
    int top = 0;     // bitmap's top row above the baseline
    int width = 0;
    int height = 0;
    bool mono = false;
    // Coverage 0-255 per pixel (mono glyphs hold 0 or 255), row after row.
    std::vector<BYTE> coverage;
};

class RealFont {
public:
    ~RealFont();
    RealFont(const RealFont&) = delete;
    RealFont& operator=(const RealFont&) = delete;

    const TEXTMETRICW& Metrics() const { return metrics_; }
    const LOGFONTW& Logical() const { return logical_; }
    // The glyph of a character (a UTF-32 code point).
    const Glyph& GlyphOf(char32_t c);
    int Advance(char32_t c) { return GlyphOf(c).advance; }
    // Underline and strike-out lines: offset of the top row from the baseline (positive
    // downwards) and thickness.
    int UnderlineOffset() const { return underlineOffset_; }
    int StrikeOffset() const { return strikeOffset_; }
    int LineThickness() const { return lineThickness_; }
    // The face's family name as the programs asked for it (GetTextFaceW).
    std::u16string FaceName() const;

private:
    friend RealFont* Realize(const LOGFONTW& lf);
    RealFont() = default;
    bool Load(const LOGFONTW& lf);

    struct Face;
    std::unique_ptr<Face> face_;
    LOGFONTW logical_{};
    TEXTMETRICW metrics_{};
    bool mono_ = false;
    bool oblique_ = false; // italic slanted from the upright face
    int underlineOffset_ = 1;
    int strikeOffset_ = -3;
    int lineThickness_ = 1;
    std::unordered_map<char32_t, Glyph> glyphs_;
};

// The realised font for a logical font, or null when no face file can be loaded. Callers
// hold the GDI lock; the font lives as long as the process.
RealFont* Realize(const LOGFONTW& lf);
// The realised font selected into a DC (its stock font when none), or null for a bad DC.
RealFont* DcFont(HDC hdc);

} // namespace platform::gui::text
