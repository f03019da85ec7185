#include "platform/gui/gdi/region.h"

#include <algorithm>

namespace platform::gui::gdi {
namespace {

// GDI coordinates are 32-bit; pixman boxes are too, but an empty or inverted rectangle makes
// no box.
bool Valid(const RECT& r) {
    return r.right > r.left && r.bottom > r.top;
}

} // namespace

Region::Region() {
    pixman_region32_init(&region_);
}

Region::Region(const RECT& rect) : Region() {
    SetRect(rect);
}

Region::Region(const Region& other) : Region() {
    pixman_region32_copy(&region_, const_cast<pixman_region32_t*>(&other.region_));
}

Region& Region::operator=(const Region& other) {
    if (this != &other)
        pixman_region32_copy(&region_, const_cast<pixman_region32_t*>(&other.region_));
    return *this;
}

Region::~Region() {
    pixman_region32_fini(&region_);
}

Region Region::FromRects(const std::vector<RECT>& rects) {
    std::vector<pixman_box32_t> boxes;
    boxes.reserve(rects.size());
    for (const RECT& r : rects)
        if (Valid(r))
            boxes.push_back(pixman_box32_t{r.left, r.top, r.right, r.bottom});
    Region result;
    if (!boxes.empty()) {
        pixman_region32_fini(&result.region_);
        pixman_region32_init_rects(&result.region_, boxes.data(), static_cast<int>(boxes.size()));
    }
    return result;
}

bool Region::Empty() const {
    return !pixman_region32_not_empty(const_cast<pixman_region32_t*>(&region_));
}

int Region::Complexity() const {
    if (Empty())
        return 1;
    int count = 0;
    pixman_region32_rectangles(const_cast<pixman_region32_t*>(&region_), &count);
    return count == 1 ? 2 : 3;
}

RECT Region::Bounds() const {
    if (Empty())
        return RECT{0, 0, 0, 0};
    const pixman_box32_t* b = pixman_region32_extents(const_cast<pixman_region32_t*>(&region_));
    return RECT{b->x1, b->y1, b->x2, b->y2};
}

std::vector<RECT> Region::Rects() const {
    int count = 0;
    const pixman_box32_t* boxes =
        pixman_region32_rectangles(const_cast<pixman_region32_t*>(&region_), &count);
    std::vector<RECT> rects;
    rects.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        rects.push_back(RECT{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
    return rects;
}

bool Region::Contains(int x, int y) const {
    return pixman_region32_contains_point(const_cast<pixman_region32_t*>(&region_), x, y, nullptr);
}

bool Region::Overlaps(const RECT& rect) const {
    if (!Valid(rect))
        return false;
    pixman_box32_t box{rect.left, rect.top, rect.right, rect.bottom};
    return pixman_region32_contains_rectangle(const_cast<pixman_region32_t*>(&region_), &box) !=
           PIXMAN_REGION_OUT;
}

bool Region::operator==(const Region& other) const {
    return pixman_region32_equal(const_cast<pixman_region32_t*>(&region_),
                                 const_cast<pixman_region32_t*>(&other.region_));
}

void Region::SetRect(const RECT& rect) {
    pixman_region32_fini(&region_);
    if (Valid(rect))
        pixman_region32_init_rect(&region_, rect.left, rect.top,
                                  static_cast<unsigned>(rect.right - rect.left),
                                  static_cast<unsigned>(rect.bottom - rect.top));
    else
        pixman_region32_init(&region_);
}

void Region::SetEmpty() {
    pixman_region32_clear(&region_);
}

void Region::Offset(int dx, int dy) {
    pixman_region32_translate(&region_, dx, dy);
}

void Region::Intersect(const Region& other) {
    pixman_region32_intersect(&region_, &region_, const_cast<pixman_region32_t*>(&other.region_));
}

void Region::Intersect(const RECT& rect) {
    Intersect(Region(rect));
}

void Region::Union(const Region& other) {
    pixman_region32_union(&region_, &region_, const_cast<pixman_region32_t*>(&other.region_));
}

void Region::Union(const RECT& rect) {
    Union(Region(rect));
}

void Region::Subtract(const Region& other) {
    pixman_region32_subtract(&region_, &region_, const_cast<pixman_region32_t*>(&other.region_));
}

void Region::Xor(const Region& other) {
    Region both(*this);
    both.Intersect(other);
    Union(other);
    Subtract(both);
}

} // namespace platform::gui::gdi
