// Creating brushes and pens.
#include <cstring>

#include "platform/gui/gdi/objects.h"
#include "platform/gui/gdi/wingdi.h"

using namespace platform::gui::gdi;

namespace {

// Passes ownership of the finished brush to the handle table; callers hold the GDI lock.
HBRUSH EnterBrush(std::unique_ptr<BrushObject> brush) {
    return static_cast<HBRUSH>(InsertObject(std::move(brush)));
}

} // namespace

HBRUSH CreateSolidBrush(COLORREF color) {
    GdiGuard guard(GdiLock());
    auto brush = std::make_unique<BrushObject>();
    // Keeps the red, green and blue bytes and drops the top one, so 0x02112233 is stored as
    // 0x112233.
    brush->color = color & 0xFFFFFF;
    return EnterBrush(std::move(brush));
}

HBRUSH CreateHatchBrush(int iHatch, COLORREF color) {
    // The hatch styles are consecutive, so the range test covers them; anything else fails before
    // an object is made.
    if (iHatch < HS_HORIZONTAL || iHatch > HS_DIAGCROSS)
        return nullptr;
    GdiGuard guard(GdiLock());
    auto brush = std::make_unique<BrushObject>();
    brush->style = BS_HATCHED;
    brush->hatch = iHatch;
    brush->color = color & 0xFFFFFF;
    return EnterBrush(std::move(brush));
}

// The brush keeps a copy of the bitmap, which the caller may delete afterwards.
HBRUSH CreatePatternBrush(HBITMAP hbm) {
    GdiGuard guard(GdiLock());
    auto* bitmap = Find<BitmapObject>(hbm);
    if (!bitmap)
        return nullptr;
    const Surface& s = *bitmap->surface;
    auto copy = std::make_unique<Surface>(s.Width(), s.Height(), s.BitsPerPixel());
    // Copied row by row because the source may be a DIB section, whose row order and padding can
    // differ from the new surface's. The smaller row size bounds each copy on both sides.
    for (int y = 0; y < s.Height(); ++y)
        std::memcpy(copy->Row(y), s.Row(y), std::min(copy->RowBytes(), s.RowBytes()));
    copy->palette = s.palette;
    copy->dib = s.dib;
    auto brush = std::make_unique<BrushObject>();
    brush->style = BS_PATTERN;
    brush->pattern = std::move(copy);
    return EnterBrush(std::move(brush));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* plbrush) {
    if (!plbrush)
        return nullptr;
    // The meaning of lbHatch depends on the style: a hatch index for BS_HATCHED, a bitmap handle
    // for BS_PATTERN, and unused for BS_SOLID and BS_NULL. Styles not listed are refused.
    switch (plbrush->lbStyle) {
    case BS_SOLID:
        return CreateSolidBrush(plbrush->lbColor);
    case BS_HATCHED:
        return CreateHatchBrush(static_cast<int>(plbrush->lbHatch), plbrush->lbColor);
    case BS_PATTERN:
        return CreatePatternBrush(reinterpret_cast<HBITMAP>(plbrush->lbHatch));
    case BS_NULL: {
        GdiGuard guard(GdiLock());
        auto brush = std::make_unique<BrushObject>();
        brush->style = BS_NULL;
        return EnterBrush(std::move(brush));
    }
    default:
        return nullptr;
    }
}

HPEN CreatePen(int iStyle, int cWidth, COLORREF color) {
    // Removes the end cap, join and pen type bits, which would otherwise push a valid style out of
    // the range checked next.
    const int style = iStyle & PS_STYLE_MASK;
    if (style < PS_SOLID || style > PS_INSIDEFRAME)
        return nullptr;
    GdiGuard guard(GdiLock());
    auto pen = std::make_unique<PenObject>();
    pen->style = static_cast<UINT>(style);
    // Width 0 is one pixel; styled (dashed, dotted) pens wider than one pixel are solid.
    pen->width = cWidth < 1 ? 1 : cWidth;
    // A PS_DOT pen of width 3 thus becomes PS_SOLID, while PS_NULL and PS_INSIDEFRAME lie outside
    // the range and keep their style at any width.
    if (pen->width > 1 && style >= PS_DASH && style <= PS_DASHDOTDOT)
        pen->style = PS_SOLID;
    pen->color = color & 0xFFFFFF;
    return static_cast<HPEN>(InsertObject(std::move(pen)));
}

HPEN CreatePenIndirect(const LOGPEN* plpen) {
    if (!plpen)
        return nullptr;
    // The width is a POINT of which only x counts; y is ignored.
    return CreatePen(static_cast<int>(plpen->lopnStyle), plpen->lopnWidth.x, plpen->lopnColor);
}
