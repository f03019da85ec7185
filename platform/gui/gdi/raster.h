// The pixel engine under every drawing call: raster operations of pattern, source and
// destination, brushes realised for a destination, and the loops that apply them over a
// region of a surface.
//
// Values: on a 32-bit surface a value is the pixel itself; on a 1-bit surface it is the bit
// repeated over all 32 bits (0 or 0xFFFFFFFF), so the same bitwise operations serve both.
#pragma once

#include <optional>

#include "platform/gui/gdi/dc.h"

namespace platform::gui::gdi {

// The raster-operation index (bits 16-23 of a ROP code) applied bitwise.
std::uint32_t Rop3(BYTE index, std::uint32_t p, std::uint32_t s, std::uint32_t d);
constexpr BYTE RopIndex(DWORD rop) {
    return static_cast<BYTE>((rop >> 16) & 0xFF);
}
// The mix of a pen or brush with the destination (R2_*) as a raster-operation index.
BYTE Rop2Index(int rop2);
constexpr bool RopUsesSource(BYTE index) {
    return ((index >> 2) ^ index) & 0x33;
}
constexpr bool RopUsesPattern(BYTE index) {
    return ((index >> 4) ^ index) & 0x0F;
}

// What a drawing call draws into: the DC's surface and the pixels it may touch.
struct Canvas {
    DcObject* dc = nullptr;
    Surface* surface = nullptr;
    Region clip; // surface coordinates
    // Surface pixels changed by the call, reported to the DC's target at the end.
    RECT changed{0, 0, 0, 0};

    explicit Canvas(DcObject& dc);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool Drawable() const { return surface && !clip.Empty(); }
    std::uint32_t Read(int x, int y) const;
    void Write(int x, int y, std::uint32_t value);
    // A colour as a value of this surface.
    std::uint32_t ValueOf(COLORREF color) const;
    void Touch(const RECT& r);
};

// A brush realised for one canvas: solid, tiled (8 x 8 hatch or a pattern bitmap) or null.
class Pattern {
public:
    // Null brush (draws nothing).
    Pattern() = default;
    static Pattern Solid(std::uint32_t value);
    // The DC's selected brush for its canvas (its DC brush colour, text and background
    // colours and background mode apply).
    static Pattern FromBrush(const Canvas& canvas, HBRUSH brush);

    bool Null() const { return kind_ == Kind::Null; }
    // False where the pattern leaves the pixel alone (a hatch's background in transparent
    // mode).
    bool At(int x, int y, std::uint32_t& value) const;

private:
    enum class Kind { Null, Solid, Tile };
    Kind kind_ = Kind::Null;
    std::uint32_t solid_ = 0;
    int tileWidth_ = 0;
    int tileHeight_ = 0;
    std::vector<std::uint32_t> tile_;
    std::vector<bool> tileOpaque_;
    POINT origin_{};
};

// Applies `rop` (an index) with the pattern over the part of `area` (surface coordinates)
// inside the canvas clip.
void FillArea(Canvas& canvas, const Region& area, const Pattern& pattern, BYTE rop);
void FillRectArea(Canvas& canvas, const RECT& area, const Pattern& pattern, BYTE rop);

// A source pixel as a value for the destination canvas: mono sources take the destination's
// text colour (bit 0) and background colour (bit 1); a colour source on a mono destination
// gives 1 where it equals the source DC's background colour.
class SourceReader {
public:
    SourceReader(const Canvas& destination, const Surface& source, COLORREF sourceBkColor);
    std::uint32_t At(int x, int y) const;

private:
    const Surface& source_;
    bool destMono_;
    std::uint32_t mono_[2];
    Pixel sourceBk_;
};

} // namespace platform::gui::gdi
