// GradientFill: rectangles shaded across or down, and triangles shaded between their
// corners. Vertex colours are 16 bits per channel; the high byte lands in the pixel, alpha
// included.
#include <algorithm>
#include <cmath>

#include "platform/gui/gdi/geometry.h"
#include "platform/gui/gdi/raster.h"
#include "platform/gui/gdi/wingdi.h"

using namespace platform::gui::gdi;

namespace {

// Signed 64-bit channels let Step take negative differences and multiply them by a pixel distance
// without overflow.
struct Color16 {
    std::int64_t c[4]; // red, green, blue, alpha
};

Color16 ColorOfVertex(const TRIVERTEX& v) {
    return Color16{{v.Red, v.Green, v.Blue, v.Alpha}};
}

// a + (b - a) * n / length, rounded as MulDiv rounds.
std::int64_t Step(std::int64_t a, std::int64_t b, std::int64_t n, std::int64_t length) {
    const std::int64_t num = n * (b - a);
    // Adding half the divisor, with the sign of the product, rounds halves away from zero. From 0
    // to 10 at 1 of 4, (20 + 4) / 8 gives 3; from 10 to 0 the change is (-20 - 4) / 8, or -3. The
    // length must be above zero.
    const std::int64_t q = (2 * num + (num >= 0 ? length : -length)) / (2 * length);
    return a + q;
}

std::uint32_t ValueOf16(const Canvas& canvas, const std::int64_t c[4]) {
    auto byte = [](std::int64_t v) {
        // Rounded weights can push a channel slightly out of range, so it is clamped before the
        // high byte is taken.
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF) >> 8);
    };
    const Pixel p = (byte(c[3]) << 24) | (byte(c[0]) << 16) | (byte(c[1]) << 8) | byte(c[2]);
    // A monochrome surface gets all bits set or none, chosen by the palette index nearest to the
    // colour.
    if (canvas.surface->Mono())
        return canvas.surface->NearestIndex(p) ? 0xFFFFFFFF : 0;
    return p;
}

void FillRectGradient(Canvas& canvas, const DcObject& dc, const TRIVERTEX& a, const TRIVERTEX& b,
                      bool vertical) {
    const POINT pa = dc.ToSurface(POINT{a.x, a.y});
    const POINT pb = dc.ToSurface(POINT{b.x, b.y});
    const RECT r{std::min(pa.x, pb.x), std::min(pa.y, pb.y), std::max(pa.x, pb.x),
                 std::max(pa.y, pb.y)};
    // Besides skipping invisible work, this keeps a zero length away from Step.
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    // The start colour is the one of the vertex on the low side of the shading axis.
    const bool aFirst = vertical ? pa.y <= pb.y : pa.x <= pb.x;
    // Corners may come in any order, and only the shading axis decides: with a at x 90 and b at x
    // 10, a horizontal gradient starts with b's colour.
    const Color16 start = ColorOfVertex(aFirst ? a : b);
    const Color16 end = ColorOfVertex(aFirst ? b : a);
    const std::int64_t length = vertical ? r.bottom - r.top : r.right - r.left;
    Region area(r);
    area.Intersect(canvas.clip);
    for (const RECT& box : area.Rects()) {
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                // The distance counts from the whole rectangle and not from the clipped box, so
                // clipping never shifts the shades. It stops at length - 1, so the last pixel
                // falls one step short of the end colour.
                const std::int64_t n = vertical ? y - r.top : x - r.left;
                std::int64_t c[4];
                for (int i = 0; i < 4; ++i)
                    c[i] = Step(start.c[i], end.c[i], n, length);
                canvas.Write(x, y, ValueOf16(canvas, c));
            }
        canvas.Touch(box);
    }
}

void FillTriangleGradient(Canvas& canvas, const DcObject& dc, const TRIVERTEX* v[3]) {
    POINT p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = dc.ToSurface(POINT{v[i]->x, v[i]->y});
    // Twice the signed area of the triangle. It is zero when the corners lie on one line, and the
    // weights below divide by it. The casts make the products floating point before they can
    // overflow.
    const double det = static_cast<double>(p[1].y - p[2].y) * (p[0].x - p[2].x) +
                       static_cast<double>(p[2].x - p[1].x) * (p[0].y - p[2].y);
    if (det == 0)
        return;
    // The polygon picks pixels by the same centres that the weights use, so inside it the weights
    // stay between 0 and 1 apart from rounding.
    Region area = PolygonRegion(p, 3, ALTERNATE);
    area.Intersect(canvas.clip);
    const Color16 c0 = ColorOfVertex(*v[0]), c1 = ColorOfVertex(*v[1]), c2 = ColorOfVertex(*v[2]);
    for (const RECT& box : area.Rects()) {
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                // Barycentric weights of the pixel centre.
                const double px = x + 0.5, py = y + 0.5;
                // For corners (0,0), (4,0) and (0,4), det is 16. Pixel (0,0) has its centre at
                // (0.5,0.5), so w0 is (-2 + 14) / 16 = 0.75 and the other two are 0.125 each.
                const double w0 =
                    ((p[1].y - p[2].y) * (px - p[2].x) + (p[2].x - p[1].x) * (py - p[2].y)) / det;
                const double w1 =
                    ((p[2].y - p[0].y) * (px - p[2].x) + (p[0].x - p[2].x) * (py - p[2].y)) / det;
                // Taken as the remainder, so the three weights add up to 1.
                const double w2 = 1.0 - w0 - w1;
                std::int64_t c[4];
                for (int i = 0; i < 4; ++i)
                    c[i] = std::llround(w0 * static_cast<double>(c0.c[i]) +
                                        w1 * static_cast<double>(c1.c[i]) +
                                        w2 * static_cast<double>(c2.c[i]));
                canvas.Write(x, y, ValueOf16(canvas, c));
            }
        canvas.Touch(box);
    }
}

} // namespace

BOOL GradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh, ULONG nMesh,
                  ULONG ulMode) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    // An empty mesh is no error: nMesh of 0 passes, draws nothing and returns TRUE.
    if (!dc || !pVertex || !pMesh || nVertex == 0 || ulMode > GRADIENT_FILL_TRIANGLE)
        return FALSE;
    // Every vertex index of the mesh is checked before anything is drawn.
    if (ulMode == GRADIENT_FILL_TRIANGLE) {
        const auto* mesh = static_cast<const GRADIENT_TRIANGLE*>(pMesh);
        for (ULONG i = 0; i < nMesh; ++i)
            if (mesh[i].Vertex1 >= nVertex || mesh[i].Vertex2 >= nVertex ||
                mesh[i].Vertex3 >= nVertex)
                return FALSE;
    } else {
        const auto* mesh = static_cast<const GRADIENT_RECT*>(pMesh);
        for (ULONG i = 0; i < nMesh; ++i)
            if (mesh[i].UpperLeft >= nVertex || mesh[i].LowerRight >= nVertex)
                return FALSE;
    }
    Canvas canvas(*dc);
    // This comes after the index checks, so a bad mesh fails even when there is nothing to draw
    // on.
    if (!canvas.Drawable())
        return TRUE;
    if (ulMode == GRADIENT_FILL_TRIANGLE) {
        const auto* mesh = static_cast<const GRADIENT_TRIANGLE*>(pMesh);
        // One canvas serves the whole mesh, and entries are drawn in order, so a later one
        // overwrites an earlier one where they overlap.
        for (ULONG i = 0; i < nMesh; ++i) {
            const TRIVERTEX* v[3] = {&pVertex[mesh[i].Vertex1], &pVertex[mesh[i].Vertex2],
                                     &pVertex[mesh[i].Vertex3]};
            FillTriangleGradient(canvas, *dc, v);
        }
    } else {
        const auto* mesh = static_cast<const GRADIENT_RECT*>(pMesh);
        for (ULONG i = 0; i < nMesh; ++i)
            FillRectGradient(canvas, *dc, pVertex[mesh[i].UpperLeft], pVertex[mesh[i].LowerRight],
                             ulMode == GRADIENT_FILL_RECT_V);
    }
    return TRUE;
}
