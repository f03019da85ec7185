// Lines and filled shapes: the pen draws the outline, the brush the interior, each mixed
// with the destination by the DC's ROP2 mode.
#include <vector>

#include "platform/gui/gdi/geometry.h"
#include "platform/gui/gdi/raster.h"
#include "platform/gui/gdi/wingdi.h"

using namespace platform::gui::gdi;

namespace {

struct PenInfo {
    int style = PS_NULL;
    int width = 1;
    COLORREF color = 0;
};

PenInfo CurrentPen(const DcObject& dc) {
    PenInfo info;
    if (auto* pen = Find<PenObject>(dc.State().pen)) {
        info.style = static_cast<int>(pen->style);
        info.width = pen->width;
        info.color = pen->dcPen ? dc.State().dcPenColor : pen->color;
    }
    return info;
}

void PaintStroke(Canvas& canvas, const Stroke& stroke, const PenInfo& pen) {
    const DcState& state = canvas.dc->State();
    const BYTE rop = Rop2Index(state.rop2);
    FillArea(canvas, stroke.on, Pattern::Solid(canvas.ValueOf(pen.color)), rop);
    // The gaps of a styled pen take the background colour in opaque mode.
    if (state.bkMode == OPAQUE && !stroke.off.Empty())
        FillArea(canvas, stroke.off, Pattern::Solid(canvas.ValueOf(state.bkColor)), rop);
}

std::vector<POINT> ToSurface(const DcObject& dc, const POINT* points, int count) {
    std::vector<POINT> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out.push_back(dc.ToSurface(points[i]));
    return out;
}

RECT Inset(const RECT& r, int by) {
    return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by};
}

// A closed figure: `outer` is the figure's pixel set for the given rectangle and corner
// sizes; the pen's outline is the outer set less the set inset by the pen's width, the
// brush fills what lies inside the outline. Without a pen the figure is one pixel smaller
// on the right and bottom.
template <class Shape>
BOOL DrawFigure(HDC hdc, int left, int top, int right, int bottom, Shape shape) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return FALSE;
    Canvas canvas(*dc);
    if (!canvas.Drawable())
        return TRUE;
    RECT r = OrderedRect(dc->ToSurface(RECT{left, top, right, bottom}));
    const PenInfo pen = CurrentPen(*dc);
    const Pattern brush = Pattern::FromBrush(canvas, dc->State().brush);
    const BYTE rop = Rop2Index(dc->State().rop2);
    if (pen.style == PS_NULL) {
        FillArea(canvas, shape(RECT{r.left, r.top, r.right - 1, r.bottom - 1}, 0), brush, rop);
        return TRUE;
    }
    // A wide pen straddles the figure's edge unless it is an inside-frame pen.
    if (pen.width > 1 && pen.style != PS_INSIDEFRAME)
        r = Inset(r, -((pen.width - 1) / 2));
    Region outer = shape(r, 0);
    Region inner = shape(Inset(r, pen.width), pen.width);
    outer.Subtract(inner);
    FillArea(canvas, inner, brush, rop);
    FillArea(canvas, outer, Pattern::Solid(canvas.ValueOf(pen.color)), rop);
    return TRUE;
}

} // namespace

BOOL LineTo(HDC hdc, int x, int y) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return FALSE;
    const POINT points[2] = {dc->State().position, POINT{x, y}};
    dc->MutableState().position = POINT{x, y};
    return Polyline(hdc, points, 2);
}

BOOL Polyline(HDC hdc, const POINT* apt, int cpt) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc || !apt || cpt < 2)
        return FALSE;
    Canvas canvas(*dc);
    const PenInfo pen = CurrentPen(*dc);
    const std::vector<POINT> points = ToSurface(*dc, apt, cpt);
    PaintStroke(canvas, StrokePolyline(points.data(), cpt, pen.width, pen.style), pen);
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    return DrawFigure(hdc, left, top, right, bottom, [](const RECT& r, int) { return Region(r); });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    return DrawFigure(hdc, left, top, right, bottom,
                      [](const RECT& r, int) { return EllipseRegion(r); });
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    return DrawFigure(hdc, left, top, right, bottom, [&](const RECT& r, int inset) {
        return RoundRectRegion(r, width - 2 * inset, height - 2 * inset);
    });
}

BOOL Polygon(HDC hdc, const POINT* apt, int cpt) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc || !apt || cpt < 2)
        return FALSE;
    Canvas canvas(*dc);
    std::vector<POINT> points = ToSurface(*dc, apt, cpt);
    const BYTE rop = Rop2Index(dc->State().rop2);
    FillArea(canvas, PolygonRegion(points.data(), cpt, dc->State().polyFillMode),
             Pattern::FromBrush(canvas, dc->State().brush), rop);
    const PenInfo pen = CurrentPen(*dc);
    points.push_back(points.front());
    // The closing segment ends where the outline started, so every outline pixel is drawn.
    Stroke stroke =
        StrokePolyline(points.data(), static_cast<int>(points.size()), pen.width, pen.style);
    PaintStroke(canvas, stroke, pen);
    return TRUE;
}
