/*
 * Combines pattern, source and destination pixels by raster operation codes and fills regions with
 * brushes. A Canvas ties a DC to its surface and clip region, collects the changed area and
 * reports it to the DC when destroyed. Brushes are first resolved to a Pattern holding values
 * ready for that canvas, which FillArea then looks up pixel by pixel. Monochrome pixels travel as
 * all zeros or all ones, so the same bitwise operations serve both surface formats.
 */
#include "platform/gui/gdi/raster.h"

#include <algorithm>

namespace platform::gui::gdi {

// The listed codes are shortcuts for common operations and give the same results as the general
// loop below.
std::uint32_t Rop3(BYTE index, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
    switch (index) {
    case 0x00:
        return 0;
    case 0xFF:
        return 0xFFFFFFFF;
    case 0xCC:
        return s;
    case 0xF0:
        return p;
    case 0xAA:
        return d;
    case 0x88:
        return s & d;
    case 0xEE:
        return s | d;
    case 0x66:
        return s ^ d;
    case 0x33:
        return ~s;
    case 0x55:
        return ~d;
    case 0x5A:
        return p ^ d;
    default:
        break;
    }
    // Bit k of the index is the result for pattern bit (k >> 2), source bit (k >> 1) & 1 and
    // destination bit k & 1.
    std::uint32_t result = 0;
    for (int k = 0; k < 8; ++k) {
        if (!((index >> k) & 1))
            continue;
        // Each set bit adds one combination of inputs. For 0xB8, bits 3 and 7 add up to s & d, and
        // bits 4 and 5 to p & ~s.
        result |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
    }
    return result;
}

// Turns a pen mix into a Rop3 index that ignores the source, so lines and fills can share one
// evaluator. An unknown mix acts as R2_COPYPEN.
BYTE Rop2Index(int rop2) {
    if (rop2 < R2_BLACK || rop2 > R2_WHITE)
        rop2 = R2_COPYPEN;
    // The four-bit table of a mix (bit 2 * pen + destination) spread over the source bit.
    const int table = rop2 - 1;
    // R2_XORPEN is 7, so the table is 6 (binary 0110). Its entries 1 and 2 set bits 1, 3, 4 and 6,
    // giving 0x5A, which is p ^ d.
    BYTE index = 0;
    for (int k = 0; k < 8; ++k) {
        const int j = ((k >> 2) & 1) * 2 + (k & 1);
        if ((table >> j) & 1)
            index = static_cast<BYTE>(index | (1 << k));
    }
    return index;
}

// The surface may be null, so drawing code checks before it calls Read or Write. The DC must
// outlive the canvas, whose destructor calls it.
Canvas::Canvas(DcObject& d) : dc(&d), surface(d.DrawSurface()), clip(d.DrawableRegion()) {}

Canvas::~Canvas() {
    dc->Drawn(changed);
}

std::uint32_t Canvas::Read(int x, int y) const {
    if (surface->Mono())
        return surface->GetBit(x, y) ? 0xFFFFFFFF : 0;
    return surface->Get(x, y);
}

void Canvas::Write(int x, int y, std::uint32_t value) {
    // The lowest bit is enough, because mono values have all their bits equal.
    if (surface->Mono())
        surface->SetBit(x, y, static_cast<int>(value & 1));
    else
        surface->Set(x, y, value);
}

// Gives the value to write for a colour. On a mono surface this is the nearer of its two palette
// entries, widened to all zeros or all ones.
std::uint32_t Canvas::ValueOf(COLORREF color) const {
    const Pixel p = PixelOf(color & 0xFFFFFF);
    if (surface && surface->Mono())
        return surface->NearestIndex(p) ? 0xFFFFFFFF : 0;
    return p;
}

void Canvas::Touch(const RECT& r) {
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    // The first real rectangle replaces the empty one; merging them would stretch the area to the
    // empty one's corner.
    if (changed.right <= changed.left || changed.bottom <= changed.top) {
        changed = r;
        return;
    }
    changed.left = std::min(changed.left, r.left);
    changed.top = std::min(changed.top, r.top);
    changed.right = std::max(changed.right, r.right);
    changed.bottom = std::max(changed.bottom, r.bottom);
}

Pattern Pattern::Solid(std::uint32_t value) {
    Pattern p;
    p.kind_ = Kind::Solid;
    p.solid_ = value;
    return p;
}

namespace {

// Rows of the six hatches, most significant bit leftmost; set bits are the hatch lines.
constexpr BYTE kHatches[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08}, // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, // forward diagonal (top-left down)
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0xFF}, // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, // diagonal cross
};

// C++ remainders take the sign of the dividend. Here -1 modulo 8 gives 7, so tiles continue evenly
// to the left of and above their origin.
int Mod(int a, int m) {
    const int r = a % m;
    return r < 0 ? r + m : r;
}

} // namespace

// Colours are resolved now from the DC state, so a pattern does not follow later colour changes. A
// brush that cannot be used gives a null pattern.
Pattern Pattern::FromBrush(const Canvas& canvas, HBRUSH handle) {
    auto* brush = Find<BrushObject>(handle);
    if (!brush || !canvas.surface)
        return Pattern();
    const DcState& state = canvas.dc->State();
    if (brush->dcBrush)
        return Solid(canvas.ValueOf(state.dcBrushColor));
    Pattern p;
    const POINT org = canvas.dc->DeviceOrigin();
    // The brush origin is relative to the DC, while At is given surface coordinates.
    p.origin_ = POINT{state.brushOrg.x + org.x, state.brushOrg.y + org.y};
    switch (brush->style) {
    case BS_SOLID:
        return Solid(canvas.ValueOf(brush->color));
    case BS_HATCHED: {
        p.kind_ = Kind::Tile;
        p.tileWidth_ = p.tileHeight_ = 8;
        // Keeps the index within the six rows of kHatches.
        const int hatch = std::clamp(brush->hatch, 0, 5);
        const std::uint32_t fg = canvas.ValueOf(brush->color);
        const std::uint32_t bg = canvas.ValueOf(state.bkColor);
        const bool opaque = state.bkMode == OPAQUE;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool line = (kHatches[hatch][y] >> (7 - x)) & 1;
                p.tile_.push_back(line ? fg : bg);
                // In transparent mode the gaps between lines are marked so that At reports nothing
                // to paint there.
                p.tileOpaque_.push_back(line || opaque);
            }
        return p;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN: {
        const Surface* tile = brush->pattern.get();
        if (!tile || tile->Width() <= 0 || tile->Height() <= 0)
            return Pattern();
        p.kind_ = Kind::Tile;
        p.tileWidth_ = tile->Width();
        p.tileHeight_ = tile->Height();
        // A monochrome pattern takes the DC's text colour for 0 bits and background colour
        // for 1 bits, unless it is a DIB with its own colours.
        const std::uint32_t text = canvas.ValueOf(state.textColor);
        const std::uint32_t back = canvas.ValueOf(state.bkColor);
        for (int y = 0; y < tile->Height(); ++y)
            for (int x = 0; x < tile->Width(); ++x) {
                std::uint32_t v;
                if (tile->Mono()) {
                    const int bit = tile->GetBit(x, y);
                    // A DIB's own palette comes first. Otherwise bits are copied unchanged to a
                    // mono surface and become text or background colour on a colour one.
                    if (tile->dib)
                        v = canvas.ValueOf(ColorOf(tile->palette[static_cast<std::size_t>(bit)]));
                    else if (canvas.surface->Mono())
                        v = bit ? 0xFFFFFFFF : 0;
                    else
                        v = bit ? back : text;
                } else {
                    v = canvas.surface->Mono() ? canvas.ValueOf(ColorOf(tile->Get(x, y)))
                                               : tile->Get(x, y);
                }
                p.tile_.push_back(v);
                p.tileOpaque_.push_back(true);
            }
        return p;
    }
    default:
        return Pattern();
    }
}

// False means that the pattern leaves this pixel alone. The value may have been set even so, for a
// gap in a hatch.
bool Pattern::At(int x, int y, std::uint32_t& value) const {
    switch (kind_) {
    case Kind::Null:
        return false;
    case Kind::Solid:
        value = solid_;
        return true;
    case Kind::Tile: {
        const auto i = static_cast<std::size_t>(Mod(y - origin_.y, tileHeight_) * tileWidth_ +
                                                Mod(x - origin_.x, tileWidth_));
        value = tile_[i];
        return tileOpaque_[i];
    }
    }
    return false;
}

void FillArea(Canvas& canvas, const Region& area, const Pattern& pattern, BYTE rop) {
    // A null pattern stops only operations that need one; 0x55, which inverts the destination,
    // still runs.
    if (!canvas.Drawable() || (pattern.Null() && RopUsesPattern(rop)))
        return;
    // Work on a copy, because Intersect changes the region in place.
    Region r = area;
    r.Intersect(canvas.clip);
    for (const RECT& box : r.Rects()) {
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                std::uint32_t p = 0;
                if (!pattern.At(x, y, p) && RopUsesPattern(rop))
                    continue;
                canvas.Write(x, y, Rop3(rop, p, 0, canvas.Read(x, y)));
            }
        // The whole box counts as changed, even if transparent gaps were skipped.
        canvas.Touch(box);
    }
}

void FillRectArea(Canvas& canvas, const RECT& area, const Pattern& pattern, BYTE rop) {
    FillArea(canvas, Region(area), pattern, rop);
}

// Settles beforehand what the two bit values of a mono source mean on this destination, which must
// have a surface.
SourceReader::SourceReader(const Canvas& destination, const Surface& source, COLORREF sourceBkColor)
    : source_(source), destMono_(destination.surface->Mono()),
      sourceBk_(PixelOf(sourceBkColor & 0xFFFFFF)) {
    const DcState& state = destination.dc->State();
    if (source.Mono() && source.dib && !destMono_) {
        mono_[0] = source.palette[0];
        mono_[1] = source.palette[1];
    } else if (source.Mono() && !destMono_) {
        mono_[0] = destination.ValueOf(state.textColor);
        mono_[1] = destination.ValueOf(state.bkColor);
    } else {
        mono_[0] = 0;
        mono_[1] = 0xFFFFFFFF;
    }
}

std::uint32_t SourceReader::At(int x, int y) const {
    if (source_.Mono())
        return mono_[source_.GetBit(x, y)];
    const Pixel p = source_.Get(x, y);
    // When colour is reduced to mono, pixels equal to the source background become 1 and all
    // others 0. Alpha is masked off so that it cannot spoil the comparison.
    if (destMono_)
        return (p & 0xFFFFFF) == sourceBk_ ? 0xFFFFFFFF : 0;
    return p;
}

} // namespace platform::gui::gdi
