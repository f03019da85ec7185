#include "platform/gui/gdi/user_draw.h"

#include "platform/gui/gdi/raster.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/wingdi.h"

using namespace platform::gui::gdi;

namespace {

// A brush handle, or a system colour index + 1 in its place.
HBRUSH ResolveBrush(HBRUSH hbr) {
    const auto value = reinterpret_cast<std::uintptr_t>(hbr);
    if (value >= 1 && value <= COLOR_MENUBAR + 1)
        return GetSysColorBrush(static_cast<int>(value) - 1);
    return hbr;
}

Region Frame(const RECT& r, int width) {
    Region frame(r);
    frame.Subtract(Region(RECT{r.left + width, r.top + width, r.right - width, r.bottom - width}));
    return frame;
}

template <class Draw>
BOOL WithCanvas(HDC hdc, const RECT* lprc, Draw draw) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc || !lprc)
        return FALSE;
    Canvas canvas(*dc);
    return draw(canvas, dc->ToSurface(*lprc));
}

void Line(Canvas& canvas, const RECT& r, COLORREF color) {
    FillRectArea(canvas, r, Pattern::Solid(canvas.ValueOf(color)), RopIndex(PATCOPY));
}

} // namespace

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    return WithCanvas(hDC, lprc, [&](Canvas& canvas, const RECT& r) {
        HBRUSH brush = ResolveBrush(hbr);
        if (!Find<BrushObject>(brush))
            return FALSE;
        FillRectArea(canvas, r, Pattern::FromBrush(canvas, brush), RopIndex(PATCOPY));
        return TRUE;
    });
}

int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    return WithCanvas(hDC, lprc, [&](Canvas& canvas, const RECT& r) {
        HBRUSH brush = ResolveBrush(hbr);
        if (!Find<BrushObject>(brush))
            return FALSE;
        if (r.right <= r.left || r.bottom <= r.top)
            return TRUE;
        FillArea(canvas, Frame(r, 1), Pattern::FromBrush(canvas, brush), RopIndex(PATCOPY));
        return TRUE;
    });
}

BOOL InvertRect(HDC hDC, const RECT* lprc) {
    return WithCanvas(hDC, lprc, [&](Canvas& canvas, const RECT& r) {
        FillRectArea(canvas, r, Pattern(), RopIndex(DSTINVERT));
        return TRUE;
    });
}

BOOL DrawFocusRect(HDC hDC, const RECT* lprc) {
    return WithCanvas(hDC, lprc, [&](Canvas& canvas, const RECT& r) {
        if (!canvas.Drawable() || r.right <= r.left || r.bottom <= r.top)
            return TRUE;
        Region frame = Frame(r, 1);
        frame.Intersect(canvas.clip);
        // The dots lie on the pixels whose coordinates (relative to the rectangle) add up to
        // an even number.
        for (const RECT& box : frame.Rects()) {
            for (int y = box.top; y < box.bottom; ++y)
                for (int x = box.left; x < box.right; ++x)
                    if (((x - r.left) + (y - r.top)) % 2 == 0)
                        canvas.Write(x, y, ~canvas.Read(x, y));
            canvas.Touch(box);
        }
        return TRUE;
    });
}

BOOL DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT grfFlags) {
    if (!qrc)
        return FALSE;
    RECT logical = *qrc;
    const BOOL ok = WithCanvas(hdc, qrc, [&](Canvas& canvas, const RECT& start) {
        RECT r = start;
        // Each pass: top-left colour on the top and left sides (without their far pixel),
        // bottom-right colour on the bottom and right sides (full length).
        auto pass = [&](COLORREF topLeft, COLORREF bottomRight) {
            if (r.right <= r.left || r.bottom <= r.top)
                return;
            if (grfFlags & BF_TOP)
                Line(canvas, RECT{r.left, r.top, r.right - 1, r.top + 1}, topLeft);
            if (grfFlags & BF_LEFT)
                Line(canvas, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, topLeft);
            if (grfFlags & BF_BOTTOM)
                Line(canvas, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
            if (grfFlags & BF_RIGHT)
                Line(canvas, RECT{r.right - 1, r.top, r.right, r.bottom}, bottomRight);
            if (grfFlags & BF_LEFT)
                ++r.left;
            if (grfFlags & BF_TOP)
                ++r.top;
            if (grfFlags & BF_RIGHT)
                --r.right;
            if (grfFlags & BF_BOTTOM)
                --r.bottom;
        };
        const COLORREF light = GetSysColor(COLOR_3DLIGHT);
        const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
        const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
        const COLORREF dark = GetSysColor(COLOR_3DDKSHADOW);
        const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
        if (grfFlags & BF_MONO) {
            if (edge & BDR_OUTER)
                pass(frame, frame);
            if (edge & BDR_INNER)
                pass(GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOW));
        } else if (grfFlags & BF_FLAT) {
            if (edge & BDR_OUTER)
                pass(shadow, shadow);
            if (edge & BDR_INNER)
                pass(GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNFACE));
        } else {
            // A soft raised edge has its bright line outside, as push buttons do.
            const bool soft = (grfFlags & BF_SOFT) != 0;
            if (edge & BDR_RAISEDOUTER)
                pass(soft ? highlight : light, dark);
            else if (edge & BDR_SUNKENOUTER)
                pass(shadow, highlight);
            if (edge & BDR_RAISEDINNER)
                pass(soft ? light : highlight, shadow);
            else if (edge & BDR_SUNKENINNER)
                pass(dark, light);
        }
        if ((grfFlags & BF_MIDDLE) && r.right > r.left && r.bottom > r.top)
            Line(canvas, r, GetSysColor(COLOR_BTNFACE));
        logical = RECT{logical.left + (r.left - start.left), logical.top + (r.top - start.top),
                       logical.right + (r.right - start.right),
                       logical.bottom + (r.bottom - start.bottom)};
        return TRUE;
    });
    if (ok && (grfFlags & BF_ADJUST))
        *qrc = logical;
    return ok;
}
