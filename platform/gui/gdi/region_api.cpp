// Region objects: creation, combination, queries, and painting them.
#include "platform/gui/gdi/geometry.h"
#include "platform/gui/gdi/raster.h"
#include "platform/gui/gdi/wingdi.h"

using namespace platform::gui::gdi;

namespace {

HRGN Enter(Region region) {
    GdiGuard guard(GdiLock());
    auto object = std::make_unique<RegionObject>();
    object->region = std::move(region);
    return static_cast<HRGN>(InsertObject(std::move(object)));
}

// A region object's pixels moved into the DC's surface coordinates.
bool SurfaceRegion(const DcObject& dc, HRGN hrgn, Region& out) {
    auto* rgn = Find<RegionObject>(hrgn);
    if (!rgn)
        return false;
    out = rgn->region;
    const POINT o = dc.ToSurface(POINT{0, 0});
    out.Offset(o.x, o.y);
    return true;
}

BOOL PaintWith(HDC hdc, HRGN hrgn, HBRUSH brush, BYTE rop) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    Region area;
    if (!dc || !SurfaceRegion(*dc, hrgn, area))
        return FALSE;
    Canvas canvas(*dc);
    FillArea(canvas, area, brush ? Pattern::FromBrush(canvas, brush) : Pattern(), rop);
    return TRUE;
}

} // namespace

HRGN CreateRectRgn(int x1, int y1, int x2, int y2) {
    return Enter(Region(OrderedRect(x1, y1, x2, y2)));
}

HRGN CreateRectRgnIndirect(const RECT* lprect) {
    return lprect ? CreateRectRgn(lprect->left, lprect->top, lprect->right, lprect->bottom)
                  : nullptr;
}

HRGN CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h) {
    return Enter(RoundRectRegion(OrderedRect(x1, y1, x2, y2), w, h));
}

HRGN CreateEllipticRgn(int x1, int y1, int x2, int y2) {
    return Enter(EllipseRegion(OrderedRect(x1, y1, x2, y2)));
}

HRGN CreateEllipticRgnIndirect(const RECT* lprect) {
    return lprect ? CreateEllipticRgn(lprect->left, lprect->top, lprect->right, lprect->bottom)
                  : nullptr;
}

HRGN CreatePolygonRgn(const POINT* pptl, int cPoint, int iMode) {
    if (!pptl || cPoint < 0 || (iMode != ALTERNATE && iMode != WINDING))
        return nullptr;
    return Enter(PolygonRegion(pptl, cPoint, iMode));
}

BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) {
    GdiGuard guard(GdiLock());
    auto* rgn = Find<RegionObject>(hrgn);
    if (!rgn)
        return FALSE;
    rgn->region.SetRect(OrderedRect(left, top, right, bottom));
    return TRUE;
}

int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
    GdiGuard guard(GdiLock());
    auto* dst = Find<RegionObject>(hrgnDst);
    auto* a = Find<RegionObject>(hrgnSrc1);
    auto* b = iMode == RGN_COPY ? a : Find<RegionObject>(hrgnSrc2);
    if (!dst || !a || !b)
        return ERROR;
    Region result = a->region;
    switch (iMode) {
    case RGN_AND:
        result.Intersect(b->region);
        break;
    case RGN_OR:
        result.Union(b->region);
        break;
    case RGN_XOR:
        result.Xor(b->region);
        break;
    case RGN_DIFF:
        result.Subtract(b->region);
        break;
    case RGN_COPY:
        break;
    default:
        return ERROR;
    }
    dst->region = std::move(result);
    return dst->region.Complexity();
}

int OffsetRgn(HRGN hrgn, int x, int y) {
    GdiGuard guard(GdiLock());
    auto* rgn = Find<RegionObject>(hrgn);
    if (!rgn)
        return ERROR;
    rgn->region.Offset(x, y);
    return rgn->region.Complexity();
}

int GetRgnBox(HRGN hrgn, LPRECT lprc) {
    GdiGuard guard(GdiLock());
    auto* rgn = Find<RegionObject>(hrgn);
    if (!rgn || !lprc)
        return ERROR;
    *lprc = rgn->region.Bounds();
    return rgn->region.Complexity();
}

BOOL PtInRegion(HRGN hrgn, int x, int y) {
    GdiGuard guard(GdiLock());
    auto* rgn = Find<RegionObject>(hrgn);
    return rgn && rgn->region.Contains(x, y) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN hrgn, const RECT* lprect) {
    GdiGuard guard(GdiLock());
    auto* rgn = Find<RegionObject>(hrgn);
    if (!rgn || !lprect)
        return FALSE;
    return rgn->region.Overlaps(
               OrderedRect(lprect->left, lprect->top, lprect->right, lprect->bottom))
               ? TRUE
               : FALSE;
}

BOOL EqualRgn(HRGN hrgn1, HRGN hrgn2) {
    GdiGuard guard(GdiLock());
    auto* a = Find<RegionObject>(hrgn1);
    auto* b = Find<RegionObject>(hrgn2);
    return a && b && a->region == b->region ? TRUE : FALSE;
}

BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
    GdiGuard guard(GdiLock());
    if (!Find<BrushObject>(hbr))
        return FALSE;
    return PaintWith(hdc, hrgn, hbr, RopIndex(PATCOPY));
}

BOOL PaintRgn(HDC hdc, HRGN hrgn) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return FALSE;
    return PaintWith(hdc, hrgn, dc->State().brush, Rop2Index(dc->State().rop2));
}

BOOL InvertRgn(HDC hdc, HRGN hrgn) {
    return PaintWith(hdc, hrgn, nullptr, RopIndex(DSTINVERT));
}

// The frame is the region less its erosion: the pixels within `w` columns or `h` rows of
// its outside.
BOOL FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    Region area;
    if (!dc || !Find<BrushObject>(hbr) || !SurfaceRegion(*dc, hrgn, area) || w < 0 || h < 0)
        return FALSE;
    Region inner = area;
    for (const POINT shift : {POINT{w, 0}, POINT{-w, 0}, POINT{0, h}, POINT{0, -h}}) {
        Region moved = area;
        moved.Offset(shift.x, shift.y);
        inner.Intersect(moved);
    }
    area.Subtract(inner);
    Canvas canvas(*dc);
    FillArea(canvas, area, Pattern::FromBrush(canvas, hbr), RopIndex(PATCOPY));
    return TRUE;
}
