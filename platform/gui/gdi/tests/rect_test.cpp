// The rectangle helpers.
#include <gtest/gtest.h>

#include "platform/gui/gdi/rect_api.h"

namespace {

// Checks the rectangle functions against a table of worked cases and a few edge conditions, with
// EqualRect as the means of comparison. Rectangles are half-open: left and top belong to them,
// right and bottom do not.
bool Same(const RECT& a, const RECT& b) {
    return EqualRect(&a, &b) != FALSE;
}

TEST(RectTest, IntersectUnionAndSubtractFollowTheirRules) {
    struct Case {
        const char* name;
        RECT a, b;
        BOOL intersects;
        RECT intersection, unionRect, difference;
    };
    // Subtraction trims `a` only where `b` spans it fully in one direction and reaches one of its
    // edges. In "cut the whole top", `b` covers x from -1 to 11 and y up to 4, so the top of `a`
    // moves from 0 to 4. In "overlap" `b` spans neither direction, and `a` stays whole because the
    // rest would not be a rectangle.
    const Case cases[] = {
        {"overlap",
         {0, 0, 10, 10},
         {5, 5, 15, 15},
         TRUE,
         {5, 5, 10, 10},
         {0, 0, 15, 15},
         {0, 0, 10, 10}},
        {"disjoint", {0, 0, 4, 4}, {6, 6, 8, 8}, FALSE, {0, 0, 0, 0}, {0, 0, 8, 8}, {0, 0, 4, 4}},
        {"touching edges do not intersect",
         {0, 0, 5, 5},
         {5, 0, 10, 5},
         FALSE,
         {0, 0, 0, 0},
         {0, 0, 10, 5},
         {0, 0, 5, 5}},
        {"cut the whole top",
         {0, 0, 10, 10},
         {-1, -1, 11, 4},
         TRUE,
         {0, 0, 10, 4},
         {-1, -1, 11, 10},
         {0, 4, 10, 10}},
        {"cut the whole right",
         {0, 0, 10, 10},
         {7, -5, 20, 20},
         TRUE,
         {7, 0, 10, 10},
         {0, -5, 20, 20},
         {0, 0, 7, 10}},
        {"a hole keeps the rectangle",
         {0, 0, 10, 10},
         {3, 3, 6, 6},
         TRUE,
         {3, 3, 6, 6},
         {0, 0, 10, 10},
         {0, 0, 10, 10}},
        {"empty second is ignored by union",
         {1, 1, 3, 3},
         {5, 5, 5, 9},
         FALSE,
         {0, 0, 0, 0},
         {1, 1, 3, 3},
         {1, 1, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RECT r;
        EXPECT_EQ(IntersectRect(&r, &c.a, &c.b), c.intersects);
        EXPECT_TRUE(Same(r, c.intersection));
        // At least one input is non-empty in each case, so the union always succeeds, even where
        // the intersection is empty.
        EXPECT_TRUE(UnionRect(&r, &c.a, &c.b));
        EXPECT_TRUE(Same(r, c.unionRect));
        SubtractRect(&r, &c.a, &c.b);
        EXPECT_TRUE(Same(r, c.difference));
    }
}

TEST(RectTest, PointsOnTheRightAndBottomEdgesAreOutside) {
    const RECT r{0, 0, 10, 5};
    EXPECT_TRUE(PtInRect(&r, POINT{0, 0}));
    // (9, 4) is the last point inside a rectangle whose right is 10 and bottom is 5.
    EXPECT_TRUE(PtInRect(&r, POINT{9, 4}));
    EXPECT_FALSE(PtInRect(&r, POINT{10, 4}));
    EXPECT_FALSE(PtInRect(&r, POINT{9, 5}));
    EXPECT_FALSE(PtInRect(nullptr, POINT{1, 1}));
}

TEST(RectTest, InflateOffsetAndEmptiness) {
    RECT r{10, 10, 20, 20};
    // A negative amount shrinks: left becomes 10 + 5 = 15 and right 20 - 5 = 15. The width is then
    // zero, which makes the rectangle empty although it is 14 high.
    InflateRect(&r, -5, 2);
    EXPECT_TRUE(Same(r, RECT{15, 8, 15, 22}));
    EXPECT_TRUE(IsRectEmpty(&r));
    OffsetRect(&r, -15, 2);
    EXPECT_TRUE(Same(r, RECT{0, 10, 0, 24}));
    // A null rectangle counts as empty, whereas the functions that must write a result answer
    // FALSE for a null destination.
    EXPECT_TRUE(IsRectEmpty(nullptr));
    EXPECT_FALSE(SetRect(nullptr, 0, 0, 1, 1));
    EXPECT_FALSE(IntersectRect(nullptr, &r, &r));
}

} // namespace
