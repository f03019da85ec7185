// A set of pixels as bands of rectangles (pixman's region), the form of GDI regions, clip
// regions and the window manager's update and visible regions.
#pragma once

#include <pixman.h>

#include <vector>

#include "platform/gui/gdi/windef.h"

namespace platform::gui::gdi {

class Region {
public:
    Region();
    explicit Region(const RECT& rect);
    Region(const Region& other);
    Region& operator=(const Region& other);
    ~Region();

    static Region FromRects(const std::vector<RECT>& rects);

    bool Empty() const;
    // NULLREGION, SIMPLEREGION or COMPLEXREGION, as the region routines answer.
    int Complexity() const;
    RECT Bounds() const; // all zero when empty
    std::vector<RECT> Rects() const;
    bool Contains(int x, int y) const;
    // True when any pixel of the rectangle is in the region.
    bool Overlaps(const RECT& rect) const;
    bool operator==(const Region& other) const;

    void SetRect(const RECT& rect);
    void SetEmpty();
    void Offset(int dx, int dy);
    void Intersect(const Region& other);
    void Intersect(const RECT& rect);
    void Union(const Region& other);
    void Union(const RECT& rect);
    void Subtract(const Region& other);
    void Xor(const Region& other);

    const pixman_region32_t* Raw() const { return &region_; }

private:
    pixman_region32_t region_;
};

} // namespace platform::gui::gdi
