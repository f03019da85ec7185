// Regions and clipping.
#include <gtest/gtest.h>

#include "platform/gui/gdi/tests/gdi_fixture.h"

namespace {

// Builds regions, combines them and uses them as clips, then checks the answers by hit tests and
// by pictures of what was painted. The first tests look at regions alone, the later ones at their
// effect on a canvas. Return codes tell an empty region, a single rectangle and a more complex
// shape apart. A clip belongs to the state of its DC, so SaveDC and RestoreDC carry it along.
TEST(RegionTest, CombineAnswersTheComplexityOfTheResult) {
    struct Case {
        const char* name;
        int mode;
        int complexity;
        RECT box;
        POINT inside, outside;
    };
    // Two overlapping squares: a (0,0)-(10,10) and b (5,5)-(15,15).
    const Case cases[] = {
        {"and", RGN_AND, SIMPLEREGION, {5, 5, 10, 10}, {7, 7}, {2, 2}},
        {"or", RGN_OR, COMPLEXREGION, {0, 0, 15, 15}, {12, 12}, {12, 2}},
        {"xor", RGN_XOR, COMPLEXREGION, {0, 0, 15, 15}, {2, 2}, {7, 7}},
        {"diff", RGN_DIFF, COMPLEXREGION, {0, 0, 10, 10}, {2, 7}, {7, 7}},
        {"copy", RGN_COPY, SIMPLEREGION, {0, 0, 10, 10}, {9, 9}, {10, 10}},
    };
    HRGN a = CreateRectRgn(0, 0, 10, 10);
    HRGN b = CreateRectRgn(5, 5, 15, 15);
    // CombineRgn writes into a region that already exists, so an empty one is made first and
    // reused for each mode.
    HRGN result = CreateRectRgn(0, 0, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CombineRgn(result, a, b, c.mode), c.complexity);
        RECT box;
        GetRgnBox(result, &box);
        EXPECT_TRUE(EqualRect(&box, &c.box));
        EXPECT_TRUE(PtInRegion(result, c.inside.x, c.inside.y));
        // The outside points of "or", "xor" and "diff" lie within the bounding box, so they test
        // the shape itself and not just its box.
        EXPECT_FALSE(PtInRegion(result, c.outside.x, c.outside.y));
    }
    EXPECT_EQ(CombineRgn(result, a, b, 9), ERROR);
    // A region minus itself leaves nothing, which gives NULLREGION.
    CombineRgn(result, a, a, RGN_DIFF);
    RECT box;
    EXPECT_EQ(GetRgnBox(result, &box), NULLREGION);
    EXPECT_TRUE(OffsetRgn(a, 100, 0) == SIMPLEREGION && PtInRegion(a, 105, 5));
    for (HRGN r : {a, b, result})
        DeleteObject(r);
}

TEST(RegionTest, RoundRectanglesLoseTheirCorners) {
    // A 3 x 3 corner ellipse removes just the corner pixel: (0, 0) is out while its neighbours (1,
    // 0) and (0, 1) are in. The opposite corner pixel is (19, 9), as right and bottom are
    // exclusive.
    HRGN round = CreateRoundRectRgn(0, 0, 20, 10, 3, 3);
    EXPECT_FALSE(PtInRegion(round, 0, 0));
    EXPECT_FALSE(PtInRegion(round, 19, 9));
    EXPECT_TRUE(PtInRegion(round, 1, 0));
    EXPECT_TRUE(PtInRegion(round, 0, 1));
    EXPECT_TRUE(PtInRegion(round, 10, 5));
    HRGN ellipse = CreateEllipticRgn(0, 0, 20, 20);
    // The centre is (10, 10) and the radius 10. The point (2, 2) is 8 away in both directions, a
    // distance of about 11.3, so it falls outside.
    EXPECT_FALSE(PtInRegion(ellipse, 2, 2));
    EXPECT_TRUE(PtInRegion(ellipse, 10, 0));
    EXPECT_TRUE(PtInRegion(ellipse, 0, 10));
    EXPECT_FALSE(PtInRegion(ellipse, 20, 10));
    DeleteObject(round);
    DeleteObject(ellipse);
}

TEST(RegionTest, FrameRgnPaintsABandOfTheGivenWidthAndHeight) {
    gdi_test::Canvas canvas(8, 6);
    HRGN r = CreateRectRgn(1, 1, 7, 6);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // The width 2 applies to the left and right sides, the height 1 to the top and bottom.
    ASSERT_TRUE(FrameRgn(canvas.dc(), r, black, 2, 1));
    EXPECT_EQ(canvas.Picture(RGB(0, 0, 0)), "........\n"
                                            ".######.\n"
                                            ".##..##.\n"
                                            ".##..##.\n"
                                            ".##..##.\n"
                                            ".######.\n");
    DeleteObject(r);
}

TEST(RegionTest, ClippingLimitsDrawingAndSaveDcKeepsTheClip) {
    gdi_test::Canvas canvas(6, 1);
    const int saved = SaveDC(canvas.dc());
    EXPECT_EQ(IntersectClipRect(canvas.dc(), 1, 0, 5, 1), SIMPLEREGION);
    // Taking out column 2 leaves column 1 and columns 3 to 4. Two pieces make the clip complex,
    // but its box still runs from 1 to 5.
    EXPECT_EQ(ExcludeClipRect(canvas.dc(), 2, 0, 3, 1), COMPLEXREGION);
    RECT box;
    EXPECT_EQ(GetClipBox(canvas.dc(), &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 1);
    EXPECT_EQ(box.right, 5);
    PatBlt(canvas.dc(), 0, 0, 6, 1, BLACKNESS);
    EXPECT_EQ(canvas.Picture(RGB(0, 0, 0)), ".#.##.\n");
    EXPECT_FALSE(PtVisible(canvas.dc(), 2, 0));
    RestoreDC(canvas.dc(), saved);
    // GetClipRgn needs an existing region to fill. It answers 0 here because the state was saved
    // before a clip was set.
    HRGN none = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetClipRgn(canvas.dc(), none), 0);
    PatBlt(canvas.dc(), 0, 0, 6, 1, BLACKNESS);
    EXPECT_EQ(canvas.Picture(RGB(0, 0, 0)), "######\n");
    DeleteObject(none);
}

TEST(RegionTest, ClipRegionsAreInDeviceCoordinates) {
    gdi_test::Canvas canvas(6, 1);
    HRGN clip = CreateRectRgn(2, 0, 4, 1);
    // The viewport is shifted before the clip is selected, so a clip taken in logical coordinates
    // would land on columns 3 and 4 instead of 2 and 3.
    SetViewportOrgEx(canvas.dc(), 1, 0, nullptr);
    EXPECT_EQ(SelectClipRgn(canvas.dc(), clip), SIMPLEREGION);
    DeleteObject(clip); // the DC keeps a copy
    // Logical -1 is device 0, so the fill covers the whole canvas and only the clip limits it.
    PatBlt(canvas.dc(), -1, 0, 6, 1, BLACKNESS);
    SetViewportOrgEx(canvas.dc(), 0, 0, nullptr); // read back in device coordinates
    EXPECT_EQ(canvas.Picture(RGB(0, 0, 0)), "..##..\n");
    // A null region removes the clip altogether.
    SelectClipRgn(canvas.dc(), nullptr);
    PatBlt(canvas.dc(), 0, 0, 6, 1, BLACKNESS);
    EXPECT_EQ(canvas.Picture(RGB(0, 0, 0)), "######\n");
}

} // namespace
