// The drawing helpers: the run-time binding of "msimg32.dll" and its own replacements, the lit
// and pyramid backgrounds and triangle gradients, parked bitmaps by version level, blitters.
#include <gtest/gtest.h>

#include "panel/skin/cool_draw.h"
#include "panel/skin/tests/skin_fixture.h"
#include "panel/skin/windows_level.h"
#include "platform/win32/muldiv.h"

namespace {

using skin_test::GradientCalls;
using skin_test::SkinTest;

// A memory context with a 32-bit bitmap of the size, filled with one colour.
class Canvas {
public:
    Canvas(int width, int height, COLORREF fill = RGB(9, 9, 9)) {
        dc.Attach(CreateCompatibleDC(nullptr));
        bitmap = CreateBitmap(width, height, 1, 32, nullptr);
        old = SelectObject(dc.m_hDC, bitmap);
        dc.FillSolidRect(0, 0, width, height, fill);
    }
    ~Canvas() {
        SelectObject(dc.m_hDC, old);
        DeleteObject(bitmap);
        DeleteDC(dc.Detach());
    }
    COLORREF At(int x, int y) const { return GetPixel(dc.m_hDC, x, y); }
    CDC dc;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
};

TEST(WindowsLevelTest, NamesTheSystemFamilies) {
    struct Case {
        DWORD platform, major, minor;
        int level;
    } const cases[] = {
        {VER_PLATFORM_WIN32_NT, 6, 1, 5},
        {VER_PLATFORM_WIN32_NT, 4, 0, 5},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 2},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 1, 3},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 3},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 11, 4},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 4},
        {VER_PLATFORM_WIN32_WINDOWS, 5, 0, 4},
        {0, 3, 11, 1},
        {7, 6, 1, 1},
    };
    for (const Case& c : cases) {
        OSVERSIONINFOW v{};
        v.dwPlatformId = c.platform;
        v.dwMajorVersion = c.major;
        v.dwMinorVersion = c.minor;
        EXPECT_EQ(WindowsLevel(v), c.level) << c.platform << " " << c.major << "." << c.minor;
    }
}

TEST(OwnGradientTest, FillsRowsOrColumnsOfTheMeshRectangles) {
    for (ULONG mode : {ULONG{GRADIENT_FILL_RECT_V}, ULONG{GRADIENT_FILL_RECT_H}}) {
        Canvas canvas(12, 12);
        // Corners given lower-right first: the rectangle is normalised.
        TRIVERTEX v[2] = {{11, 11, 0xFA00, 0x0000, 0x1400, 0}, {1, 1, 0, 0, 0, 0}};
        GRADIENT_RECT mesh{1, 0};
        EXPECT_TRUE(CCoolDC::OwnGradientFill(canvas.dc.m_hDC, v, 2, &mesh, 1, mode));
        for (int n = 0; n < 10; ++n) {
            const COLORREF expected = RGB(MulDiv(n, 250, 10), 0, MulDiv(n, 20, 10));
            const int x = mode == GRADIENT_FILL_RECT_V ? 5 : 1 + n;
            const int y = mode == GRADIENT_FILL_RECT_V ? 1 + n : 5;
            EXPECT_EQ(canvas.At(x, y), expected) << "step " << n << " mode " << mode;
        }
        EXPECT_EQ(canvas.At(1, 1), RGB(0, 0, 0)) << "row 0 black";
        EXPECT_EQ(mode == GRADIENT_FILL_RECT_V ? canvas.At(1, 10) : canvas.At(10, 1),
                  RGB(225, 0, 18))
            << "step 9: MulDiv(9, 250, 10)";
        EXPECT_EQ(canvas.At(0, 0), RGB(9, 9, 9)) << "outside untouched";
        EXPECT_EQ(canvas.At(11, 11), RGB(9, 9, 9)) << "right and bottom edges excluded";
    }
}

TEST(OwnGradientTest, DrawsNoTrianglesNorTooFewVertices) {
    Canvas canvas(8, 8);
    TRIVERTEX v[3] = {{0, 0, 0xFF00, 0, 0, 0}, {8, 0, 0xFF00, 0, 0, 0}, {0, 8, 0xFF00, 0, 0, 0}};
    GRADIENT_TRIANGLE triangle{0, 1, 2};
    EXPECT_TRUE(
        CCoolDC::OwnGradientFill(canvas.dc.m_hDC, v, 3, &triangle, 1, GRADIENT_FILL_TRIANGLE));
    GRADIENT_RECT rect{0, 0};
    EXPECT_TRUE(CCoolDC::OwnGradientFill(canvas.dc.m_hDC, v, 1, &rect, 1, GRADIENT_FILL_RECT_H));
    GRADIENT_RECT outside{0, 7}; // names a vertex that is not there
    EXPECT_TRUE(CCoolDC::OwnGradientFill(canvas.dc.m_hDC, v, 3, &outside, 1, GRADIENT_FILL_RECT_H));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(canvas.At(x, y), RGB(9, 9, 9));
}

TEST(OwnBlitTest, TheColourKeyLetsTheDestinationThroughAndBlendingCopies) {
    Canvas source(4, 2, RGB(5, 0, 5));
    source.dc.SetPixel(1, 0, RGB(200, 10, 10));
    source.dc.SetPixel(3, 1, RGB(10, 200, 10));
    Canvas target(6, 4, RGB(0, 0, 250));
    SetBkColor(source.dc.m_hDC, RGB(77, 77, 77));
    EXPECT_TRUE(CCoolDC::OwnTransparentBlt(target.dc.m_hDC, 1, 1, 4, 2, source.dc.m_hDC, 0, 0, 99,
                                           99, RGB(5, 0, 5)));
    EXPECT_EQ(target.At(2, 1), RGB(200, 10, 10));
    EXPECT_EQ(target.At(4, 2), RGB(10, 200, 10));
    for (POINT key : {POINT{1, 1}, POINT{3, 1}, POINT{1, 2}, POINT{0, 0}, POINT{5, 3}})
        EXPECT_EQ(target.At(key.x, key.y), RGB(0, 0, 250)) << key.x << "," << key.y;
    EXPECT_EQ(GetBkColor(source.dc.m_hDC), RGB(77, 77, 77)) << "the source's colour restored";

    Canvas blended(4, 2, RGB(0, 0, 0));
    const BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
    EXPECT_TRUE(
        CCoolDC::OwnAlphaBlend(blended.dc.m_hDC, 0, 0, 4, 2, source.dc.m_hDC, 0, 0, 1, 1, half));
    EXPECT_EQ(blended.At(1, 0), RGB(200, 10, 10)) << "copied, not blended";
}

struct Binding {
    bool msimg32;
    DWORD platform, major, minor;
    bool ownGradient, ownBlend, ownTransparent;
};

class BindingTest : public SkinTest, public testing::WithParamInterface<Binding> {};

TEST_P(BindingTest, TheEntriesComeFromTheLibraryOrTheOwnVersions) {
    const Binding b = GetParam();
    UseLibraries({.msimg32 = b.msimg32, .user32 = true});
    UseSystem(b.platform, b.major, b.minor);
    RunSkin([&] {
        EXPECT_EQ(CCoolDC::GradientEntry(), nullptr) << "nothing bound before a context lives";
        {
            CCoolDC first;
            EXPECT_EQ(CCoolDC::UsesOwnGradient(), b.ownGradient);
            EXPECT_EQ(CCoolDC::AlphaBlendEntry() == &CCoolDC::OwnAlphaBlend, b.ownBlend);
            EXPECT_EQ(CCoolDC::TransparentEntry() == &CCoolDC::OwnTransparentBlt, b.ownTransparent);
            EXPECT_EQ(GetModuleHandleW(u"msimg32.dll") != nullptr, b.msimg32);
            const GradientFillProc bound = CCoolDC::GradientEntry();
            {
                CCoolDC second;
                EXPECT_EQ(CCoolDC::GetLiveCount(), 2);
                EXPECT_EQ(CCoolDC::GradientEntry(), bound) << "not bound again";
            }
            EXPECT_EQ(GetModuleHandleW(u"msimg32.dll") != nullptr, b.msimg32)
                << "kept while one context lives";
        }
        EXPECT_EQ(CCoolDC::GetLiveCount(), 0);
        EXPECT_EQ(CCoolDC::GradientEntry(), nullptr);
        EXPECT_EQ(GetModuleHandleW(u"msimg32.dll"), nullptr) << "freed with the last context";
    });
}

INSTANTIATE_TEST_SUITE_P(
    LibraryAndLevel, BindingTest,
    testing::Values(Binding{true, VER_PLATFORM_WIN32_NT, 6, 1, false, false, false},
                    Binding{true, VER_PLATFORM_WIN32_WINDOWS, 4, 10, false, false, true},
                    Binding{true, VER_PLATFORM_WIN32_WINDOWS, 4, 90, false, false, true},
                    Binding{false, VER_PLATFORM_WIN32_NT, 6, 1, true, true, true},
                    Binding{false, VER_PLATFORM_WIN32_WINDOWS, 4, 0, true, true, true}));

TEST_F(SkinTest, ALibraryWithoutAnEntryLeavesTheOwnVersionInItsPlace) {
    UseLibraries({.msimg32 = true, .user32 = true, .msimg32GradientOnly = true});
    RunSkin([] {
        CCoolDC dc;
        EXPECT_FALSE(CCoolDC::UsesOwnGradient());
        EXPECT_EQ(CCoolDC::AlphaBlendEntry(), &CCoolDC::OwnAlphaBlend);
        EXPECT_EQ(CCoolDC::TransparentEntry(), &CCoolDC::OwnTransparentBlt);
    });
}

// The lit look with the light at the centre of an 80 x 60 rectangle (half diagonal 50).
TEST_F(SkinTest, TheLitBackgroundShadesTheBorderByItsDistanceFromTheLight) {
    UseLibraries({});
    RunSkin([] {
        Canvas canvas(100, 80);
        POINT light{50, 40};
        ASSERT_TRUE(FillLitBackground(&canvas.dc, RECT{10, 10, 90, 70}, RGB(200, 100, 0),
                                      RGB(0, 0, 0), &light, COOL_LIT));
        ASSERT_EQ(GradientCalls().size(), 1u);
        const auto& call = GradientCalls()[0];
        EXPECT_EQ(call.mode, ULONG{GRADIENT_FILL_TRIANGLE});
        struct Expected {
            LONG x, y;
            COLORREF colour;
        } const vertices[9] = {
            {10, 10, RGB(200, 100, 0)}, {50, 10, RGB(120, 60, 0)},  {90, 10, RGB(200, 100, 0)},
            {90, 40, RGB(160, 80, 0)},  {90, 70, RGB(200, 100, 0)}, {50, 70, RGB(120, 60, 0)},
            {10, 70, RGB(200, 100, 0)}, {10, 40, RGB(160, 80, 0)},  {50, 40, RGB(0, 0, 0)}};
        ASSERT_EQ(call.vertices.size(), 9u);
        for (int i = 0; i < 9; ++i) {
            const TRIVERTEX& v = call.vertices[i];
            EXPECT_EQ(v.x, vertices[i].x) << i;
            EXPECT_EQ(v.y, vertices[i].y) << i;
            EXPECT_EQ(RGB(v.Red >> 8, v.Green >> 8, v.Blue >> 8), vertices[i].colour) << i;
            EXPECT_EQ(v.Red & 0xFF, 0) << "the colour in the high byte";
            EXPECT_EQ(v.Alpha, 0);
        }
        const std::vector<ULONG> mesh = {8, 0, 1, 8, 1, 2, 8, 2, 3, 8, 3, 4,
                                         8, 4, 5, 8, 5, 6, 8, 6, 7, 8, 7, 0};
        EXPECT_EQ(call.mesh, mesh);
        const COLORREF lit = canvas.At(50, 40);
        EXPECT_LE(GetRValue(lit) + GetGValue(lit) + GetBValue(lit), 6) << "drawn: near the light";
        EXPECT_EQ(canvas.At(5, 5), RGB(9, 9, 9));
    });
}

TEST_F(SkinTest, ThePyramidRunsFromTheCornersToTheLightAndTheLightIsClampedInPlace) {
    UseLibraries({});
    RunSkin([] {
        Canvas canvas(40, 40);
        struct Case {
            POINT given, clamped;
        } const cases[] = {{{-5, 100}, {2, 28}}, {{2, 2}, {2, 2}},   {{3, 27}, {3, 27}},
                           {{28, 28}, {28, 28}}, {{30, 1}, {28, 2}}, {{15, 15}, {15, 15}}};
        for (const Case& c : cases) {
            GradientCalls().clear();
            POINT light = c.given;
            FillLitBackground(&canvas.dc, RECT{0, 0, 30, 30}, RGB(10, 20, 30), RGB(40, 50, 60),
                              &light, COOL_PYRAMID);
            EXPECT_EQ(light.x, c.clamped.x) << "the caller sees the moved point";
            EXPECT_EQ(light.y, c.clamped.y);
            ASSERT_EQ(GradientCalls().size(), 1u);
            const auto& call = GradientCalls()[0];
            ASSERT_EQ(call.vertices.size(), 5u);
            const POINT corners[4] = {{0, 0}, {30, 0}, {30, 30}, {0, 30}};
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(call.vertices[i].x, corners[i].x);
                EXPECT_EQ(call.vertices[i].y, corners[i].y);
                EXPECT_EQ(call.vertices[i].Green, 20 << 8);
            }
            EXPECT_EQ(call.vertices[4].x, c.clamped.x);
            EXPECT_EQ(call.vertices[4].y, c.clamped.y);
            EXPECT_EQ(call.vertices[4].Blue, 60 << 8);
            EXPECT_EQ(call.mesh, (std::vector<ULONG>{4, 0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0}));
        }
        // Without a light point the light sits a sixteenth in from the top-left corner.
        GradientCalls().clear();
        FillLitBackground(&canvas.dc, RECT{4, 4, 36, 36}, 0, RGB(255, 255, 255), nullptr,
                          COOL_PYRAMID);
        ASSERT_EQ(GradientCalls().size(), 1u);
        EXPECT_EQ(GradientCalls()[0].vertices[4].x, 4 + 32 / 16 + 1);
        EXPECT_EQ(GradientCalls()[0].vertices[4].y, 7);
        // An empty rectangle draws nothing.
        GradientCalls().clear();
        EXPECT_EQ(FillLitBackground(&canvas.dc, RECT{5, 5, 5, 20}, 0, 0, nullptr, COOL_LIT), 0);
        EXPECT_TRUE(GradientCalls().empty());
    });
}

TEST_F(SkinTest, TriangleGradientsShadeToTheLastVertexOrTheCentre) {
    UseLibraries({});
    RunSkin([] {
        Canvas canvas(20, 20);
        const POINT corners[3] = {{2, 2}, {18, 2}, {10, 16}};
        FillTriangleGradient(&canvas.dc, corners, RGB(1, 2, 3), RGB(7, 8, 9), nullptr);
        const POINT centre{10, 8};
        FillTriangleGradient(&canvas.dc, corners, RGB(1, 2, 3), RGB(7, 8, 9), &centre);
        ASSERT_EQ(GradientCalls().size(), 2u);
        const auto& single = GradientCalls()[0];
        ASSERT_EQ(single.vertices.size(), 3u);
        EXPECT_EQ(single.vertices[0].Red, 1 << 8);
        EXPECT_EQ(single.vertices[1].Red, 1 << 8);
        EXPECT_EQ(single.vertices[2].Red, 7 << 8);
        EXPECT_EQ(single.mesh, (std::vector<ULONG>{0, 1, 2}));
        const auto& centred = GradientCalls()[1];
        ASSERT_EQ(centred.vertices.size(), 4u);
        EXPECT_EQ(centred.vertices[2].Red, 1 << 8);
        EXPECT_EQ(centred.vertices[3].Red, 7 << 8);
        EXPECT_EQ(centred.vertices[3].x, 10);
        EXPECT_EQ(centred.mesh, (std::vector<ULONG>{0, 1, 3, 1, 2, 3, 2, 0, 3}));
        const COLORREF centreColour = canvas.At(10, 8);
        EXPECT_NEAR(GetRValue(centreColour), 7, 2) << "drawn, shading to the centre";
        EXPECT_NEAR(GetBValue(centreColour), 9, 2);
    });
}

TEST_F(SkinTest, WithoutMsimg32TheBackgroundIsTwoBandsAndTrianglesDrawNothing) {
    UseLibraries({.msimg32 = false, .user32 = true});
    RunSkin([] {
        Canvas canvas(20, 24);
        POINT light{-50, -50};
        ASSERT_TRUE(FillLitBackground(&canvas.dc, RECT{0, 2, 20, 22}, RGB(0, 0, 0),
                                      RGB(200, 100, 50), &light, COOL_LIT));
        EXPECT_EQ(light.x, -50) << "the light point is not used";
        EXPECT_EQ(canvas.At(5, 2), RGB(0, 0, 0)) << "far at the top edge";
        EXPECT_EQ(canvas.At(5, 12), RGB(200, 100, 50)) << "near at the middle row";
        EXPECT_EQ(canvas.At(5, 7), RGB(MulDiv(5, 200, 10), MulDiv(5, 100, 10), MulDiv(5, 50, 10)));
        EXPECT_EQ(canvas.At(5, 21),
                  RGB(200 - MulDiv(9, 200, 10), 100 - MulDiv(9, 100, 10), 50 - MulDiv(9, 50, 10)))
            << "toward far at the bottom";
        EXPECT_EQ(canvas.At(5, 1), RGB(9, 9, 9));
        const POINT corners[3] = {{0, 0}, {19, 0}, {10, 19}};
        Canvas blank(20, 20);
        FillTriangleGradient(&blank.dc, corners, RGB(255, 0, 0), RGB(255, 0, 0), nullptr);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(blank.At(x, y), RGB(9, 9, 9));
    });
}

// A 6 x 4 bitmap with a pattern, made in the program's screen format.
CCoolBitmap* PatternBitmap() {
    auto bitmap = new CCoolBitmap;
    Canvas canvas(1, 1);
    bitmap->CreateCompatibleBitmap(&canvas.dc, 6, 4);
    CDC dc;
    dc.CreateCompatibleDC(&canvas.dc);
    HGDIOBJ old = SelectObject(dc.m_hDC, bitmap->m_hObject);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            dc.SetPixel(x, y, RGB(40 * x, 60 * y, 5));
    SelectObject(dc.m_hDC, old);
    return bitmap;
}

struct Level {
    DWORD platform, major, minor;
    bool parks;
};

class ParkTest : public SkinTest, public testing::WithParamInterface<Level> {};

TEST_P(ParkTest, Windows9xBitmapsGiveUpTheirHandleBetweenBlitsAndNtOnesNever) {
    const Level level = GetParam();
    UseLibraries({});
    UseSystem(level.platform, level.major, level.minor);
    RunSkin([&] {
        std::unique_ptr<CCoolBitmap> bitmap(PatternBitmap());
        EXPECT_TRUE(bitmap->Park(FALSE));
        EXPECT_EQ(bitmap->IsParked(), level.parks);
        EXPECT_EQ(bitmap->m_hObject == nullptr, level.parks);
        EXPECT_EQ(bitmap->GetWidth(), 6) << "read from the kept header or the handle";
        EXPECT_EQ(bitmap->GetHeight(), 4);
        EXPECT_EQ(bitmap->GetBitsPixel(), 32);
        EXPECT_TRUE(bitmap->Realize());
        EXPECT_NE(bitmap->m_hObject, nullptr);
        // The blitters realize and park around each blit; the pixels survive.
        Canvas target(8, 6);
        DrawBitmap(bitmap.get(), &target.dc, 1, 1);
        EXPECT_EQ(bitmap->IsParked(), level.parks);
        EXPECT_EQ(target.At(1 + 5, 1 + 3), RGB(200, 180, 5));
        EXPECT_EQ(target.At(1, 1), RGB(0, 0, 5));
        EXPECT_EQ(target.At(7, 5), RGB(9, 9, 9));
        // Drawing into a realized bitmap is kept by a refreshing park.
        bitmap->Realize();
        {
            CDC dc;
            dc.CreateCompatibleDC(&target.dc);
            HGDIOBJ old = SelectObject(dc.m_hDC, bitmap->m_hObject);
            dc.SetPixel(0, 0, RGB(1, 2, 3));
            SelectObject(dc.m_hDC, old);
        }
        bitmap->Park(TRUE);
        DrawBitmap(bitmap.get(), &target.dc, 0, 0);
        EXPECT_EQ(target.At(0, 0), RGB(1, 2, 3));
        // A bitmap told to keep its handle never parks.
        CCoolBitmap kept(1);
        kept.CreateCompatibleBitmap(&target.dc, 2, 2);
        EXPECT_TRUE(kept.Park(TRUE));
        EXPECT_NE(kept.m_hObject, nullptr);
        EXPECT_TRUE(bitmap->DeleteBitmap());
        EXPECT_FALSE(bitmap->DeleteBitmap()) << "nothing left to delete";
        EXPECT_EQ(bitmap->GetWidth(), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(EachLevel, ParkTest,
                         testing::Values(Level{7, 3, 1, true},
                                         Level{VER_PLATFORM_WIN32_WINDOWS, 4, 0, true},
                                         Level{VER_PLATFORM_WIN32_WINDOWS, 4, 10, true},
                                         Level{VER_PLATFORM_WIN32_WINDOWS, 4, 90, true},
                                         Level{VER_PLATFORM_WIN32_NT, 5, 1, false}));

TEST_F(SkinTest, BlittersCopyStretchBlendAndKeyTheirBitmap) {
    UseLibraries({});
    RunSkin([] {
        std::unique_ptr<CCoolBitmap> bitmap(PatternBitmap());
        {
            Canvas target(12, 8);
            DrawBitmap(bitmap.get(), &target.dc, 0, 0, 12, 8, 0, 0, 6, 4);
            EXPECT_EQ(target.At(0, 0), RGB(0, 0, 5));
            EXPECT_EQ(target.At(11, 7), RGB(200, 180, 5)) << "stretched to twice the size";
            EXPECT_EQ(target.At(3, 1), RGB(40, 0, 5));
        }
        {
            Canvas target(8, 8);
            // Zero sizes default to what lies right of and below the origins.
            DrawBitmap(bitmap.get(), &target.dc, 2, 1, 0, 0, 2, 1);
            EXPECT_EQ(target.At(2, 1), RGB(80, 60, 5));
            EXPECT_EQ(target.At(5, 3), RGB(200, 180, 5));
            EXPECT_EQ(target.At(6, 1), RGB(9, 9, 9)) << "width 6 - 2";
            Canvas rects(8, 8);
            DrawBitmapRect(bitmap.get(), &rects.dc, RECT{2, 1, 6, 4}, RECT{2, 1, 6, 4});
            EXPECT_EQ(rects.At(2, 1), RGB(80, 60, 5));
            EXPECT_EQ(rects.At(5, 3), RGB(200, 180, 5));
        }
        {
            Canvas target(6, 4, RGB(0, 0, 0));
            DrawBitmapAlpha(bitmap.get(), &target.dc, 128, 0, 0);
            const COLORREF c = target.At(5, 3);
            EXPECT_NEAR(GetRValue(c), 100, 1) << "half of 200 over black";
            EXPECT_NEAR(GetGValue(c), 90, 1);
        }
        {
            Canvas target(6, 4, RGB(0, 0, 250));
            DrawBitmapTransparent(bitmap.get(), &target.dc, 0, 0, RGB(40, 60, 5));
            EXPECT_EQ(target.At(1, 1), RGB(0, 0, 250)) << "the key's pixel lets through";
            EXPECT_EQ(target.At(2, 1), RGB(80, 60, 5));
        }
        CCoolBitmap none;
        Canvas target(4, 4);
        DrawBitmap(&none, &target.dc, 0, 0); // nothing selected: nothing drawn
        EXPECT_EQ(target.At(0, 0), RGB(9, 9, 9));
        EXPECT_FALSE(none.LoadFromImage(u"C:\\Nowhere\\missing.bmp", LR_LOADFROMFILE));
        EXPECT_EQ(none.m_hObject, nullptr);
    });
}

} // namespace
