// Pixel sets of the figures GDI draws: rounded rectangles and ellipses, polygons and
// lines with the pen's width and style. Coordinates are surface pixels; right and bottom
// edges are exclusive.
#pragma once

#include <vector>

#include "platform/gui/gdi/region.h"

namespace platform::gui::gdi {

// The rectangle between two corners given in any order.
RECT OrderedRect(int x1, int y1, int x2, int y2);
inline RECT OrderedRect(const RECT& r) {
    return OrderedRect(r.left, r.top, r.right, r.bottom);
}

// A rectangle with corners cut by an ellipse of `ellipseWidth` x `ellipseHeight` (clamped to
// the rectangle); the ellipse itself when they equal the rectangle's size.
Region RoundRectRegion(const RECT& rect, int ellipseWidth, int ellipseHeight);
Region EllipseRegion(const RECT& rect);
// Pixels whose centres lie inside the polygon, by the even-odd (ALTERNATE) or non-zero
// (WINDING) rule.
Region PolygonRegion(const POINT* points, int count, int fillMode);

// The pixels of a pen stroke along connected segments: `on` gets the pen's pixels, `off`
// the gaps of a dashed or dotted pen. The last point is not drawn; each pixel appears once.
struct Stroke {
    Region on;
    Region off;
};
Stroke StrokePolyline(const POINT* points, int count, int width, int style);

} // namespace platform::gui::gdi
