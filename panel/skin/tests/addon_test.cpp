// The skin add-on: colour scaling and derived shades, the flag mapping, the system scheme, the
// shared fonts and layering entry, and the light points a container hands its children.
#include <gtest/gtest.h>

#include "panel/skin/cool_addon.h"
#include "panel/skin/tests/skin_fixture.h"

namespace {

using skin_test::Libraries;
using skin_test::SkinTest;

// An add-on that counts its scheme changes.
class Counting : public CCoolAddOn {
public:
    int changes = 0;
    void OnSchemeChanged() override { ++changes; }
};

TEST(ScaleColorTest, ScalesEachChannelAndSharesOutTheOverflow) {
    struct Case {
        COLORREF colour;
        float factor;
        COLORREF expected;
    } const cases[] = {
        {RGB(0, 120, 180), 1.5f, RGB(5, 185, 255)},   // excess 15, share 5
        {RGB(0, 120, 180), 0.5f, RGB(0, 60, 90)},     //
        {RGB(0, 120, 180), 3.0f, RGB(130, 255, 255)}, // excess 390, share 130
        {RGB(55, 68, 89), 1.7f, RGB(94, 116, 151)},   // rounding half up
        {RGB(55, 68, 89), 0.5f, RGB(28, 34, 45)},     //
        {RGB(250, 182, 107), 2.0f, RGB(255, 255, 255)},
        {RGB(250, 182, 107), 0.5f, RGB(125, 91, 54)},
        {RGB(0, 0, 0), 6.0f, RGB(0, 0, 0)},
        {RGB(255, 0, 0), 2.0f, RGB(255, 85, 85)}, // the overflowing channel stays 255
        {RGB(200, 200, 200), 0.0f, RGB(0, 0, 0)},
        {0x12000000 | RGB(1, 2, 3), 1.0f, RGB(1, 2, 3)}, // the top byte is dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCoolAddOn::ScaleColor(c.colour, c.factor), c.expected)
            << std::hex << c.colour << " x " << c.factor;
}

TEST(AddOnTest, AFreshAddOnHasTheDefaultSchemeAndFlags) {
    CCoolAddOn addOn;
    EXPECT_EQ(addOn.GetFlags(), 0x09u);
    const COLORREF expected[COOL_COLORS] = {
        RGB(55, 68, 89),    RGB(94, 116, 151), RGB(28, 34, 45),    RGB(0, 60, 90),
        RGB(0, 120, 180),   RGB(5, 185, 255),  RGB(130, 255, 255), RGB(255, 255, 255),
        RGB(250, 182, 107), RGB(125, 91, 54),  RGB(0, 255, 0),     RGB(255, 0, 0)};
    for (int i = 0; i < COOL_COLORS; ++i) {
        COLORREF c = 1;
        addOn.GetColor(i, &c);
        EXPECT_EQ(c, expected[i]) << "slot " << i;
    }
    POINT light{7, 7};
    addOn.GetLightPoint(&light);
    EXPECT_EQ(light.x, 0);
    EXPECT_EQ(light.y, 0);
    EXPECT_EQ(addOn.GetBlend(), 255);
    EXPECT_EQ(addOn.GetAlpha(), 255);
    EXPECT_EQ(static_cast<DWORD>(addOn.GetAnchor().flags), 0x80000033u);
    EXPECT_EQ(addOn.GetAnchor().left, -1);
    EXPECT_EQ(addOn.GetAnchor().height, -1);
    EXPECT_FALSE(addOn.SetLook(1)) << "the base add-on has no looks";
}

TEST(AddOnTest, SettingAColourDerivesItsShadesOnlyWhileDeriving) {
    struct Case {
        int index;
        COLORREF colour;
        std::vector<std::pair<int, COLORREF>> derived;
    } const cases[] = {
        {COOL_ACCENT,
         RGB(0, 120, 180),
         {{COOL_ACCENT_DARK, RGB(0, 60, 90)},
          {COOL_ACCENT_LIGHT, RGB(5, 185, 255)},
          {COOL_ACCENT_BRIGHT, RGB(130, 255, 255)}}},
        {COOL_FACE,
         RGB(100, 0, 200),
         {{COOL_DARK, RGB(50, 0, 100)}, {COOL_LIGHT, RGB(198, 28, 255)}}},
        {COOL_TEXT,
         RGB(10, 20, 30),
         {{COOL_TEXT_DIM, RGB(5, 10, 15)}, {COOL_TEXT_HIGHLIGHT, RGB(20, 40, 60)}}},
        {COOL_SIGNAL1, RGB(1, 2, 3), {}},
    };
    for (const Case& c : cases) {
        for (bool derive : {true, false}) {
            Counting addOn;
            addOn.SetFlags(derive ? 0x09 : 0x01);
            addOn.SetColor(COOL_ACCENT, RGB(9, 9, 9)); // something to change
            COLORREF old[COOL_COLORS];
            for (int i = 0; i < COOL_COLORS; ++i)
                addOn.GetColor(i, &old[i]);
            addOn.changes = 0;
            addOn.SetColor(c.index, c.colour);
            EXPECT_EQ(addOn.changes, 1) << "one scheme change after the derivation";
            for (int i = 0; i < COOL_COLORS; ++i) {
                COLORREF expected = i == c.index ? c.colour : old[i];
                if (derive)
                    for (const auto& [slot, colour] : c.derived)
                        if (slot == i)
                            expected = colour;
                COLORREF now = 0;
                addOn.GetColor(i, &now);
                EXPECT_EQ(now, expected) << "index " << c.index << " slot " << i
                                         << (derive ? " deriving" : " not deriving");
            }
        }
    }
}

TEST(AddOnTest, AColourIndexOutOfRangeStoresNothingButStillTellsTheChange) {
    Counting addOn;
    COLORREF before[COOL_COLORS];
    for (int i = 0; i < COOL_COLORS; ++i)
        addOn.GetColor(i, &before[i]);
    addOn.changes = 0;
    addOn.SetColor(12, RGB(1, 1, 1));
    addOn.SetColor(-1, RGB(1, 1, 1));
    EXPECT_EQ(addOn.changes, 2);
    for (int i = 0; i < COOL_COLORS; ++i)
        EXPECT_EQ(addOn.Color(i), before[i]);
    COLORREF out = 77;
    addOn.GetColor(12, &out);
    EXPECT_EQ(out, 77u);
    addOn.GetColor(0, nullptr); // writes nothing, does not fail
    EXPECT_EQ(addOn.Color(12), 0u);
}

TEST(AddOnTest, TheFlagsMapBetweenTheirExternalAndInternalForms) {
    struct Case {
        DWORD set, readBack;
    } const cases[] = {
        {0x00, 0x00}, {0x01, 0x01},       {0x02, 0x00}, {0x03, 0x01}, {0x04, 0x04},
        {0x08, 0x08}, {0x09, 0x09},       {0x10, 0x10}, {0x20, 0x20}, {0x3D, 0x3D},
        {0x3F, 0x3D}, {0xFFFFFFFF, 0x3D}, {0x40, 0x00}, {0x2C, 0x2C},
    };
    for (const Case& c : cases) {
        Counting addOn;
        addOn.changes = 0;
        addOn.SetFlags(c.set);
        EXPECT_EQ(addOn.GetFlags(), c.readBack) << std::hex << c.set;
        EXPECT_EQ(addOn.changes, 1);
    }
}

// A class with looks 0-2 keeps its look across flag changes.
class Looks : public CCoolAddOn {
public:
    BOOL SetLook(int nLook) override {
        if (nLook == GetLook())
            return TRUE;
        if (nLook < 0 || nLook > 2)
            return FALSE;
        StoreLook(nLook);
        OnSchemeChanged();
        return TRUE;
    }
};

TEST(AddOnTest, FlagsKeepTheLookState) {
    Looks addOn;
    EXPECT_TRUE(addOn.SetLook(2));
    addOn.SetFlags(0x00);
    EXPECT_EQ(addOn.GetLook(), 2);
    EXPECT_EQ(addOn.GetFlags(), 0x00u);
    EXPECT_FALSE(addOn.SetLook(3));
    EXPECT_EQ(addOn.GetLook(), 2);
}

TEST(AddOnTest, DerivingLeavesTheStoredColourAsGiven) {
    CCoolAddOn addOn;
    addOn.SetColor(COOL_FACE, RGB(0, 0, 0));
    EXPECT_EQ(addOn.Color(COOL_FACE), RGB(0, 0, 0));
    EXPECT_EQ(addOn.Color(COOL_LIGHT), RGB(0, 0, 0)) << "black x 1.7 is black";
}

TEST_F(SkinTest, TheSystemSchemeTakesTheSystemColoursWithoutDerivingAndKeepsTheDeriveFlag) {
    RunSkin([] {
        for (DWORD flags : {0x09u, 0x01u}) {
            Counting addOn;
            addOn.SetFlags(flags);
            addOn.SetColor(COOL_SIGNAL1, RGB(1, 2, 3));
            addOn.SetColor(COOL_SIGNAL2, RGB(4, 5, 6));
            addOn.changes = 0;
            addOn.SetSystemScheme();
            EXPECT_EQ(addOn.GetFlags(), flags);
            const COLORREF caption = GetSysColor(COLOR_ACTIVECAPTION);
            const COLORREF expected[COOL_COLORS] = {GetSysColor(COLOR_BTNFACE),
                                                    GetSysColor(COLOR_BTNHIGHLIGHT),
                                                    GetSysColor(COLOR_BTNSHADOW),
                                                    CCoolAddOn::ScaleColor(caption, 0.75f),
                                                    CCoolAddOn::ScaleColor(caption, 1.5f),
                                                    CCoolAddOn::ScaleColor(caption, 3.0f),
                                                    CCoolAddOn::ScaleColor(caption, 6.0f),
                                                    GetSysColor(COLOR_HIGHLIGHTTEXT),
                                                    GetSysColor(COLOR_BTNTEXT),
                                                    GetSysColor(COLOR_GRAYTEXT),
                                                    RGB(1, 2, 3),
                                                    RGB(4, 5, 6)};
            for (int i = 0; i < COOL_COLORS; ++i)
                EXPECT_EQ(addOn.Color(i), expected[i]) << "slot " << i;
            EXPECT_GE(addOn.changes, 1);
        }
    });
}

TEST_F(SkinTest, TheFirstAddOnMakesTheSharedFontsAndTheLastOneFreesThem) {
    UseLibraries({});
    RunSkin([] {
        ASSERT_EQ(CCoolAddOn::GetInstanceCount(), 0);
        CFont* bold = nullptr;
        {
            CCoolAddOn first;
            bold = CCoolAddOn::GetBoldFont();
            ASSERT_NE(bold, nullptr);
            ASSERT_NE(CCoolAddOn::GetNormalFont(), nullptr);
            LOGFONTW log{};
            bold->GetLogFont(&log);
            EXPECT_EQ(log.lfWeight, FW_BOLD);
            EXPECT_EQ(log.lfHeight, -14);
            EXPECT_EQ(log.lfQuality, NONANTIALIASED_QUALITY);
            EXPECT_EQ(std::u16string(log.lfFaceName), u"MS Shell Dlg 2");
            CCoolAddOn::GetNormalFont()->GetLogFont(&log);
            EXPECT_EQ(log.lfWeight, FW_NORMAL);
            EXPECT_EQ(log.lfHeight, -11);
            {
                CCoolAddOn second;
                EXPECT_EQ(CCoolAddOn::GetBoldFont(), bold) << "the second does not make fonts";
                EXPECT_EQ(CCoolAddOn::GetInstanceCount(), 2);
            }
            EXPECT_EQ(CCoolAddOn::GetBoldFont(), bold);
            EXPECT_NE(GetModuleHandleW(u"user32.dll"), nullptr);
        }
        EXPECT_EQ(CCoolAddOn::GetInstanceCount(), 0);
        EXPECT_EQ(CCoolAddOn::GetBoldFont(), nullptr);
        EXPECT_EQ(CCoolAddOn::GetNormalFont(), nullptr);
        EXPECT_EQ(CCoolAddOn::GetLayeredEntry(), nullptr);
        EXPECT_EQ(GetModuleHandleW(u"user32.dll"), nullptr) << "freed with the last add-on";
        CCoolAddOn again;
        EXPECT_NE(CCoolAddOn::GetBoldFont(), nullptr) << "made anew";
        EXPECT_NE(CCoolAddOn::GetLayeredEntry(), nullptr);
    });
}

// Layering needs the system's entry and an alpha below opaque.
void ExpectLayering(bool user32) {
    for (BYTE alpha : {BYTE{200}, BYTE{255}, BYTE{0}}) {
        CCoolAddOn addOn;
        EXPECT_FALSE(addOn.SetAlpha(alpha)) << "the base only stores it";
        EXPECT_EQ(addOn.GetAlpha(), alpha);
        EXPECT_EQ(addOn.IsLayeredAlpha() != FALSE, user32 && alpha != 255)
            << "alpha " << int(alpha);
        EXPECT_EQ(CCoolAddOn::GetLayeredEntry() != nullptr, user32);
    }
}

TEST_F(SkinTest, AnAlphaBelowOpaqueLayersWhereTheSystemCan) {
    UseLibraries({});
    RunSkin([] { ExpectLayering(true); });
}

TEST_F(SkinTest, WithoutTheLayeringEntryNothingIsLayered) {
    UseLibraries({.msimg32 = true, .user32 = false});
    RunSkin([] { ExpectLayering(false); });
}

TEST(ChildLightPointTest, KeepsTheContainersDirectionScaledToTheChild) {
    struct Case {
        RECT child;
        POINT light;
        int width, height;
        POINT expected;
    } const cases[] = {
        // Centre (60, 30), size 40 x 20: x = 60 - 40 * (60 - 0) / 400 - 40 = 14.
        {{40, 20, 80, 40}, {0, 0}, 400, 200, {14, 7}},
        // The light at the child's centre stays at its centre.
        {{40, 20, 80, 40}, {60, 30}, 400, 200, {20, 10}},
        // Light right of and below the child: truncating toward zero.
        {{0, 0, 10, 10}, {399, 199}, 400, 200, {14, 14}},
        {{100, 50, 150, 70}, {-50, -20}, 300, 100, {-4, -6}},
        // An empty container: the light point moved into the child's coordinates, unscaled.
        {{40, 20, 80, 40}, {0, 0}, 0, 200, {-40, -20}},
        {{40, 20, 80, 40}, {100, 50}, 400, 0, {60, 30}},
        {{0, 0, 0, 0}, {5, 5}, 0, 0, {5, 5}},
    };
    for (const Case& c : cases) {
        const POINT p = CCoolAddOn::ChildLightPoint(c.child, c.light, c.width, c.height);
        EXPECT_EQ(p.x, c.expected.x) << c.child.left << "," << c.child.top << " in " << c.width;
        EXPECT_EQ(p.y, c.expected.y) << c.child.left << "," << c.child.top << " in " << c.height;
    }
}

} // namespace
