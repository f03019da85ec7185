// The clip region of a device context, kept in device coordinates.
#include "platform/gui/gdi/dc.h"
#include "platform/gui/gdi/geometry.h"
#include "platform/gui/gdi/wingdi.h"

using namespace platform::gui::gdi;

namespace {

// The whole area a DC can draw on, in device coordinates: used when it has no clip region
// and a rectangle is cut from it.
Region DeviceArea(const DcObject& dc) {
    // DrawableRegion already cuts by the stored clip when there is one, so this result reflects
    // the present clip and not just the size of the surface.
    Region r = dc.DrawableRegion();
    const POINT o = dc.DeviceOrigin();
    // Surface coordinates minus the device origin give device coordinates: with the origin at
    // (100,50), surface pixel (110,60) becomes device (10,10).
    r.Offset(-o.x, -o.y);
    return r;
}

// Judges the part of the clip that can really be drawn on, not the stored region, so a clip lying
// wholly off the surface counts as empty.
int Complexity(const DcObject& dc) {
    Region r = DeviceArea(dc);
    return r.Complexity();
}

// Sorting comes after the mapping, so corners may arrive in any order: x values 30 and 10 with
// equal origins give left 10 and right 30.
RECT DeviceRect(const DcObject& dc, int left, int top, int right, int bottom) {
    return OrderedRect(dc.ToDevice(RECT{left, top, right, bottom}));
}

// Changes the clip region (the whole drawable area when the DC has none) and answers the
// complexity of the result.
template <class Change>
int ChangeClip(HDC hdc, Change change) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return ERROR;
    DcState& state = dc->MutableState();
    // Works on a copy. Without a clip, the present drawable area becomes the base, and line by
    // line it then turns into a stored clip of its own.
    Region clip = state.clip ? *state.clip : DeviceArea(*dc);
    change(*dc, clip);
    // Must happen before Complexity, which reads the clip back from the state. Even an empty
    // result is stored, and it blocks all drawing, whereas an absent clip blocks none.
    state.clip = std::move(clip);
    return Complexity(*dc);
}

} // namespace

int ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return ERROR;
    auto* rgn = Find<RegionObject>(hrgn);
    DcState& state = dc->MutableState();
    if (!hrgn) {
        // Only RGN_COPY may remove the clip region.
        if (mode != RGN_COPY)
            return ERROR;
        state.clip.reset();
        return Complexity(*dc);
    }
    // A handle that is not null but names no region is an error, not a request to remove the clip.
    if (!rgn)
        return ERROR;
    // The region is given in device coordinates and copied.
    const Region current = state.clip ? *state.clip : DeviceArea(*dc);
    Region result = current;
    switch (mode) {
    case RGN_COPY:
        result = rgn->region;
        break;
    case RGN_AND:
        result.Intersect(rgn->region);
        break;
    case RGN_OR:
        result.Union(rgn->region);
        break;
    case RGN_XOR:
        result.Xor(rgn->region);
        break;
    case RGN_DIFF:
        result.Subtract(rgn->region);
        break;
    // Leaves before the assignment below, so an unknown mode keeps the old clip.
    default:
        return ERROR;
    }
    state.clip = std::move(result);
    return Complexity(*dc);
}

int SelectClipRgn(HDC hdc, HRGN hrgn) {
    return ExtSelectClipRgn(hdc, hrgn, RGN_COPY);
}

int GetClipRgn(HDC hdc, HRGN hrgn) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    auto* rgn = Find<RegionObject>(hrgn);
    if (!dc || !rgn)
        return -1;
    // With no clip to report, the caller's region stays untouched.
    if (!dc->State().clip)
        return 0;
    rgn->region = *dc->State().clip;
    return 1;
}

int GetClipBox(HDC hdc, LPRECT lprect) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc || !lprect)
        return ERROR;
    const Region area = DeviceArea(*dc);
    // Device to logical coordinates.
    const POINT zero = dc->ToDevice(POINT{0, 0});
    // An empty area keeps its bounds as they are. Otherwise subtracting the device position of
    // logical (0,0) undoes ToDevice, which only shifts: with that position at (20,10), device left
    // 20 is logical 0.
    RECT box = area.Bounds();
    if (!area.Empty())
        box = RECT{box.left - zero.x, box.top - zero.y, box.right - zero.x, box.bottom - zero.y};
    *lprect = box;
    return area.Complexity();
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return ChangeClip(hdc, [&](const DcObject& dc, Region& clip) {
        clip.Intersect(DeviceRect(dc, left, top, right, bottom));
    });
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return ChangeClip(hdc, [&](const DcObject& dc, Region& clip) {
        clip.Subtract(Region(DeviceRect(dc, left, top, right, bottom)));
    });
}

int OffsetClipRgn(HDC hdc, int x, int y) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return ERROR;
    // The offset is applied in device units directly, since the mapping has no scale. Without a
    // clip nothing moves, but the complexity is still answered.
    if (dc->State().clip)
        dc->MutableState().clip->Offset(x, y);
    return Complexity(*dc);
}

BOOL PtVisible(HDC hdc, int x, int y) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return FALSE;
    // DrawableRegion is in surface coordinates, so the point has to be mapped all the way there
    // before the test.
    const POINT p = dc->ToSurface(POINT{x, y});
    return dc->DrawableRegion().Contains(p.x, p.y) ? TRUE : FALSE;
}

BOOL RectVisible(HDC hdc, const RECT* lprect) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc || !lprect)
        return FALSE;
    RECT r = DeviceRect(*dc, lprect->left, lprect->top, lprect->right, lprect->bottom);
    const POINT o = dc->DeviceOrigin();
    OffsetRect(&r, o.x, o.y);
    return dc->DrawableRegion().Overlaps(r) ? TRUE : FALSE;
}
