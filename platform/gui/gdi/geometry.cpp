/*
 * Turns figures into sets of pixels, collected as rectangles and joined by Region::FromRects.
 * Areas are scanned row by row, and a pixel belongs to a figure when its centre, half a unit in
 * from its edges, lies inside. Ellipses are rounded rectangles whose corners meet, and they also
 * supply the round brush for wide pens. Lines are walked point by point, with each point sent to
 * the drawn part or to the gaps of the dash pattern. The functions keep no state between calls
 * other than constant dash tables.
 */
#include "platform/gui/gdi/geometry.h"

#include <algorithm>
#include <cmath>

#include "platform/gui/gdi/gdi_types.h"

namespace platform::gui::gdi {
namespace {

// Horizontal extent of row `y` of an ellipse with continuous centre (cx, cy) and radii a, b:
// the pixels whose centres lie inside. False when the row misses it.
bool EllipseRow(double cx, double cy, double a, double b, int y, int& x0, int& x1) {
    const double dy = (y + 0.5) - cy;
    if (a <= 0 || b <= 0 || std::fabs(dy) > b)
        return false;
    // The maximum keeps rounding errors from putting a negative number under the root.
    const double dx = a * std::sqrt(std::max(0.0, 1.0 - (dy * dy) / (b * b)));
    // Finds the first and last pixels whose centres lie within the row, both inclusive. For a 4 x
    // 4 ellipse at 0 the centre is 2 and the radii 1.75: row 0 has dx of about 0.90 and spans
    // pixels 1 to 2, row 1 has about 1.68 and spans 0 to 3.
    x0 = static_cast<int>(std::ceil(cx - dx - 0.5));
    x1 = static_cast<int>(std::floor(cx + dx - 0.5));
    return x1 >= x0;
}

} // namespace

RECT OrderedRect(int x1, int y1, int x2, int y2) {
    return RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

Region RoundRectRegion(const RECT& rect, int ellipseWidth, int ellipseHeight) {
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    if (w <= 0 || h <= 0)
        return Region();
    const int ew = std::clamp(std::abs(ellipseWidth), 0, w);
    const int eh = std::clamp(std::abs(ellipseHeight), 0, h);
    // An ellipse less than two pixels wide or high cuts nothing off, so the plain rectangle is
    // returned.
    if (ew < 2 || eh < 2)
        return Region(rect);
    // The corner ellipse's radii are a quarter pixel short of half its box, so that small
    // corners still lose their outermost pixel and an ellipse's ends stay a few pixels wide.
    const double a = ew / 2.0 - 0.25;
    const double b = eh / 2.0 - 0.25;
    const double leftCx = rect.left + ew / 2.0;
    const double rightCx = rect.right - ew / 2.0;
    const double topCy = rect.top + eh / 2.0;
    const double bottomCy = rect.bottom - eh / 2.0;
    std::vector<RECT> rows;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const double yc = y + 0.5;
        // Rows between the upper and lower corner centres keep the full width. In an ellipse of
        // odd height the two centres coincide and only the middle row qualifies.
        if (yc >= topCy && yc <= bottomCy) {
            rows.push_back(RECT{rect.left, y, rect.right, y + 1});
            continue;
        }
        const double cy = yc < topCy ? topCy : bottomCy;
        int l0, l1, r0, r1;
        // The left end comes from the left corner's ellipse and the right end from the right
        // one's. Adding 1 to r1 below makes the inclusive end exclusive.
        if (!EllipseRow(leftCx, cy, a, b, y, l0, l1) || !EllipseRow(rightCx, cy, a, b, y, r0, r1))
            continue;
        rows.push_back(
            RECT{std::max<LONG>(l0, rect.left), y, std::min<LONG>(r1 + 1, rect.right), y + 1});
    }
    return Region::FromRects(rows);
}

Region EllipseRegion(const RECT& rect) {
    return RoundRectRegion(rect, rect.right - rect.left, rect.bottom - rect.top);
}

Region PolygonRegion(const POINT* points, int count, int fillMode) {
    if (!points || count < 3)
        return Region();
    LONG top = points[0].y, bottom = points[0].y;
    for (int i = 1; i < count; ++i) {
        top = std::min(top, points[i].y);
        bottom = std::max(bottom, points[i].y);
    }
    std::vector<RECT> rows;
    struct Crossing {
        double x;
        int direction;
    };
    std::vector<Crossing> crossings;
    for (LONG y = top; y < bottom; ++y) {
        const double yc = y + 0.5;
        crossings.clear();
        for (int i = 0; i < count; ++i) {
            const POINT& p = points[i];
            // The remainder joins the last point to the first, so the caller need not close the
            // polygon.
            const POINT& q = points[(i + 1) % count];
            // A horizontal edge crosses no row centre, and it would make the slope below divide by
            // zero.
            if (p.y == q.y)
                continue;
            const bool down = q.y > p.y;
            const double y0 = down ? p.y : q.y;
            const double y1 = down ? q.y : p.y;
            // Points have whole coordinates and yc ends in .5, so a row never passes exactly
            // through a corner and no crossing is counted twice there.
            if (yc < y0 || yc >= y1)
                continue;
            // On the edge from (0,0) to (10,4), row 1 has yc 1.5 and crosses at x 3.75.
            const double x = p.x + (yc - p.y) * static_cast<double>(q.x - p.x) / (q.y - p.y);
            crossings.push_back(Crossing{x, down ? 1 : -1});
        }
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        int winding = 0;
        for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
            winding += crossings[i].direction;
            // Each gap between neighbouring crossings is judged by itself: the winding rule needs
            // a nonzero sum of directions so far, the even-odd rule takes gaps 0, 2, 4 and so on.
            const bool inside = fillMode == WINDING ? winding != 0 : (i % 2) == 0;
            if (!inside)
                continue;
            // Both ends round alike, so figures sharing an edge neither overlap nor leave a gap. A
            // crossing at 3.75 gives 4, as the centre of pixel 3 lies left of it.
            const int x0 = static_cast<int>(std::ceil(crossings[i].x - 0.5));
            const int x1 = static_cast<int>(std::ceil(crossings[i + 1].x - 0.5));
            if (x1 > x0)
                rows.push_back(RECT{x0, y, x1, y + 1});
        }
    }
    return Region::FromRects(rows);
}

namespace {

// Dash patterns of the styled one-pixel pens: alternating on and off runs.
const std::vector<int>& DashPattern(int style) {
    // An empty pattern means an unbroken line, which is also what styles not listed in the switch
    // get.
    static const std::vector<int> kSolid;
    static const std::vector<int> kDash{18, 6};
    static const std::vector<int> kDot{3, 3};
    static const std::vector<int> kDashDot{9, 6, 3, 6};
    static const std::vector<int> kDashDotDot{9, 3, 3, 3, 3, 3};
    switch (style) {
    case PS_DASH:
        return kDash;
    case PS_DOT:
        return kDot;
    case PS_DASHDOT:
        return kDashDot;
    case PS_DASHDOTDOT:
        return kDashDotDot;
    default:
        return kSolid;
    }
}

} // namespace

Stroke StrokePolyline(const POINT* points, int count, int width, int style) {
    Stroke stroke;
    if (!points || count < 2 || style == PS_NULL)
        return stroke;
    const std::vector<int>& dashes = DashPattern(style);
    std::size_t dash = 0;
    int left = dashes.empty() ? 0 : dashes[0];
    std::vector<RECT> on, off;
    // A wide pen stamps a round brush of its width at every point of the line.
    const Region stamp =
        width > 1
            ? EllipseRegion(RECT{-(width / 2), -(width / 2), width - width / 2, width - width / 2})
            : Region(RECT{0, 0, 1, 1});
    // For width 3 the stamp covers -1 to 1 around the point, for width 4 it covers -2 to 1. Widths
    // of 1 or less use a single pixel.
    const std::vector<RECT> stampRects = stamp.Rects();
    auto plot = [&](int x, int y) {
        bool draw = true;
        if (!dashes.empty()) {
            draw = (dash % 2) == 0;
            // The run counter lives outside the segment loop, so a pattern continues around
            // corners. PS_DOT draws points 0 to 2, skips 3 to 5 and starts again.
            if (--left == 0) {
                dash = (dash + 1) % dashes.size();
                left = dashes[dash];
            }
        }
        auto& into = draw ? on : off;
        for (const RECT& r : stampRects)
            into.push_back(RECT{r.left + x, r.top + y, r.right + x, r.bottom + y});
    };
    for (int i = 0; i + 1 < count; ++i) {
        // Bresenham from p to q, without q (the next segment starts there).
        int x = points[i].x, y = points[i].y;
        const int x1 = points[i + 1].x, y1 = points[i + 1].y;
        const int dx = std::abs(x1 - x), dy = -std::abs(y1 - y);
        const int sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
        int err = dx + dy;
        // From (0,0) to (3,1) this plots (0,0), (1,0) and (2,1). A segment whose ends coincide
        // plots nothing.
        while (x != x1 || y != y1) {
            plot(x, y);
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
        }
    }
    stroke.on = Region::FromRects(on);
    stroke.off = Region::FromRects(off);
    // Wide stamps and crossing lines can put one pixel in both sets; the pen's pixel wins over the
    // gap.
    stroke.off.Subtract(stroke.on);
    return stroke;
}

} // namespace platform::gui::gdi
