// The skinned button on a skinned container: its faces after every state change, the cached
// faces, the glyph colours, the flat and blended looks over the container's background, the
// BS_NOTIFY mouse commands, hover, the skin messages it answers and a container recolouring it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "panel/skin/cool_button.h"
#include "panel/skin/tests/backdrop.h"
#include "panel/skin/tests/skin_fixture.h"
#include "platform/gui/capture/input_script.h"

namespace {

using platform::gui::capture::InputScript;
using skin_test::Backdrop;
using skin_test::CapturedPixel;
using skin_test::GradientCalls;
using skin_test::Settle;
using skin_test::SkinTest;

// A button whose blend a test sets.
class BlendedButton : public CCoolButton {
public:
    void SetBlend(BYTE blend) { m_nBlend = blend; }
};

BOOL MakeButton(CCoolButton& button, Backdrop& parent, LPCWSTR text, DWORD style, RECT rect,
                UINT id) {
    if (!button.Create(u"Button", text, WS_CHILD | WS_VISIBLE | style, rect, &parent, id))
        return FALSE;
    if (CCoolAddOn::GetNormalFont() != nullptr)
        button.SetFont(*CCoolAddOn::GetNormalFont(), FALSE);
    return TRUE;
}

// The pixels of a child's client area in the top-level window's capture.
std::vector<COLORREF> Pixels(HWND top, HWND child) {
    RECT r{};
    GetClientRect(child, &r);
    const auto capture = platform::gui::capture::CaptureWindow(top);
    POINT origin{0, 0};
    MapWindowPoints(child, top, &origin, 1);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < r.bottom; ++y)
        for (int x = 0; x < r.right; ++x)
            pixels.push_back(platform::gui::gdi::ColorOf(capture->Get(origin.x + x, origin.y + y)));
    return pixels;
}

// The 8 x 8 close glyph, two bytes a row.
HBITMAP CloseGlyph() {
    static const BYTE rows[16] = {0xC3, 0, 0xE7, 0, 0x7E, 0, 0x3C, 0,
                                  0x3C, 0, 0x7E, 0, 0xE7, 0, 0xC3, 0};
    return CreateBitmap(8, 8, 1, 1, rows);
}

TEST_F(SkinTest, AfterEveryStateChangeTheButtonShowsTheSkinsFaceNeverTheSystemsButton) {
    UseLibraries({});
    RunSkin([] {
        Backdrop backdrop;
        ASSERT_TRUE(backdrop.Make(160, 80));
        CCoolButton button;
        ASSERT_TRUE(MakeButton(button, backdrop, u"Link", BS_AUTOCHECKBOX | BS_PUSHLIKE,
                               RECT{20, 20, 100, 44}, 1001));
        button.SetFlags(0x08); // solid face
        Settle(backdrop);
        const COLORREF systemFace = GetSysColor(COLOR_BTNFACE);
        struct Step {
            const char* what;
            std::function<void()> change;
        } const steps[] = {
            {"check", [&] { button.SetCheck(BST_CHECKED); }},
            {"focus", [&] { button.SetFocus(); }},
            {"text", [&] { button.SetWindowText(u"Linked"); }},
            {"uncheck", [&] { button.SetCheck(BST_UNCHECKED); }},
            {"push", [&] { button.SetState(TRUE); }},
            {"release", [&] { button.SetState(FALSE); }},
            {"ui state", [&] { button.SendMessage(WM_UPDATEUISTATE, 0x00010001); }},
            {"focus away", [&] { backdrop.SetFocus(); }},
            {"disable", [&] { button.EnableWindow(FALSE); }},
            {"enable", [&] { button.EnableWindow(TRUE); }},
        };
        for (const Step& step : steps) {
            step.change();
            Settle(backdrop);
            EXPECT_TRUE(button.GetStyle() & WS_VISIBLE) << step.what;
            const auto after = Pixels(backdrop, button);
            button.Invalidate();
            Settle(backdrop);
            EXPECT_EQ(after, Pixels(backdrop, button))
                << step.what << ": the state change shows what a full skinned paint shows";
            for (COLORREF c : after)
                ASSERT_NE(c, systemFace) << step.what << ": no pixel of the system's button";
            const bool pressed = (button.GetCheck() & 1) || (button.GetState() & BST_PUSHED);
            const bool focused = GetFocus() == button.m_hWnd;
            const COLORREF corner = focused
                                        ? button.Color(pressed ? COOL_ACCENT : COOL_ACCENT_BRIGHT)
                                    : pressed ? button.Color(COOL_DARK)
                                              : button.Color(COOL_LIGHT);
            EXPECT_EQ(CapturedPixel(backdrop, button, 0, 0), corner) << step.what;
            EXPECT_EQ(CapturedPixel(backdrop, button, 3, 3), button.Color(COOL_FACE)) << step.what;
            EXPECT_EQ(CapturedPixel(backdrop, button, 1, 22),
                      button.Color(pressed ? COOL_LIGHT : COOL_DARK))
                << step.what << ": the inner frame's bottom edge";
        }
    });
}

TEST_F(SkinTest, PressingSwapsTheCachedFacesAndASchemeChangeRebuildsThem) {
    UseLibraries({});
    RunSkin([] {
        Backdrop backdrop;
        ASSERT_TRUE(backdrop.Make(120, 60));
        CCoolButton button;
        ASSERT_TRUE(MakeButton(button, backdrop, u"", BS_PUSHBUTTON, RECT{10, 10, 70, 34}, 7));
        auto faces = [] { return GradientCalls().size(); };
        Settle(backdrop);
        EXPECT_EQ(faces(), 1u) << "the normal face, lit";
        EXPECT_TRUE(button.HasNormalFace());
        EXPECT_FALSE(button.HasPressedFace());
        const auto released = Pixels(backdrop, button);
        button.SetState(TRUE);
        Settle(backdrop);
        EXPECT_EQ(faces(), 2u) << "the pressed face, built once";
        const auto pressed = Pixels(backdrop, button);
        EXPECT_NE(pressed, released);
        for (int i = 0; i < 3; ++i) {
            button.SetState(FALSE);
            Settle(backdrop);
            EXPECT_EQ(Pixels(backdrop, button), released);
            button.SetState(TRUE);
            Settle(backdrop);
            EXPECT_EQ(Pixels(backdrop, button), pressed);
        }
        EXPECT_EQ(faces(), 2u) << "swapped, not drawn again";
        // The pressed face is lit from the mirrored light point.
        const auto& pressedCall = GradientCalls()[1];
        EXPECT_EQ(pressedCall.vertices[8].x, 30 - 2)
            << "60 / 2 less the light point, which the normal face clamped to (2, 2)";
        EXPECT_EQ(pressedCall.vertices[8].y, 12 - 2);
        button.SendMessage(WM_COOL_SETCOLOR, COOL_FACE, RGB(90, 20, 20));
        EXPECT_FALSE(button.HasNormalFace());
        EXPECT_FALSE(button.HasPressedFace());
        button.Invalidate();
        Settle(backdrop);
        EXPECT_EQ(faces(), 3u) << "rebuilt at the next paint";
        EXPECT_NE(Pixels(backdrop, button), pressed);
        button.SetState(FALSE);
        Settle(backdrop);
        EXPECT_EQ(faces(), 4u);
        EXPECT_EQ(GradientCalls()[3].vertices[8].Red, 90 << 8) << "in the new face colour";
        // A display change to the buffer's own depth keeps the faces; another depth drops them.
        button.SendMessage(WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
        EXPECT_TRUE(button.HasNormalFace());
        button.SendMessage(WM_DISPLAYCHANGE, 16, MAKELPARAM(1024, 768));
        EXPECT_FALSE(button.HasNormalFace());
        Settle(backdrop);
        EXPECT_EQ(faces(), 5u);
    });
}

TEST_F(SkinTest, TheGlyphTakesTheTextColoursOfTheButtonsState) {
    UseLibraries({});
    RunSkin([] {
        Backdrop backdrop;
        ASSERT_TRUE(backdrop.Make(100, 60));
        CCoolButton close;
        ASSERT_TRUE(MakeButton(close, backdrop, u"", BS_PUSHBUTTON | BS_BITMAP | BS_CENTER,
                               RECT{40, 10, 56, 26}, 8));
        close.SetFlags(0x08);
        HBITMAP glyph = CloseGlyph();
        close.SetBitmap(glyph);
        Settle(backdrop);
        // The glyph is centred: (16 - 8) / 2 = 4; its first row is ##....##.
        auto glyphAt = [&] { return CapturedPixel(backdrop, close, 4, 4); };
        auto clearAt = [&] { return CapturedPixel(backdrop, close, 7, 4); };
        EXPECT_EQ(glyphAt(), close.Color(COOL_TEXT));
        EXPECT_EQ(clearAt(), close.Color(COOL_FACE)) << "clear bits leave the face";
        InputScript(backdrop).Move(POINT{48, 18});
        EXPECT_TRUE(close.IsHot());
        EXPECT_EQ(glyphAt(), close.Color(COOL_TEXT_HIGHLIGHT)) << "hot";
        InputScript(backdrop).Move(POINT{90, 50}).Wait(2 * CCoolButton::kHoverPeriod);
        EXPECT_FALSE(close.IsHot());
        EXPECT_EQ(glyphAt(), close.Color(COOL_TEXT));
        close.SetFocus();
        Settle(backdrop);
        EXPECT_EQ(glyphAt(), close.Color(COOL_TEXT_HIGHLIGHT)) << "focused";
        backdrop.SetFocus();
        close.EnableWindow(FALSE);
        Settle(backdrop);
        EXPECT_EQ(glyphAt(), close.Color(COOL_TEXT_DIM)) << "disabled";
        EXPECT_EQ(clearAt(), close.Color(COOL_FACE));
        EXPECT_EQ(close.GetBitmap(), glyph) << "the image stays the caller's";
        close.DestroyWindow();
        DeleteObject(glyph);
    });
}

TEST_F(SkinTest, FlatAndBlendedButtonsShowTheirContainersBackground) {
    UseLibraries({});
    RunSkin([] {
        Backdrop backdrop;
        ASSERT_TRUE(backdrop.Make(200, 80));
        CCoolButton flat;
        ASSERT_TRUE(
            MakeButton(flat, backdrop, u"", BS_PUSHBUTTON | BS_FLAT, RECT{10, 10, 70, 34}, 1));
        BlendedButton blended;
        ASSERT_TRUE(MakeButton(blended, backdrop, u"", BS_PUSHBUTTON, RECT{100, 10, 160, 34}, 2));
        blended.SetFlags(0x08);
        blended.SetColor(COOL_FACE, RGB(0, 0, 0));
        blended.SetBlend(128);
        CCoolButton plain;
        ASSERT_TRUE(MakeButton(plain, backdrop, u"", BS_PUSHBUTTON, RECT{100, 40, 160, 64}, 3));
        Settle(backdrop);
        for (POINT p : {POINT{0, 0}, POINT{30, 12}, POINT{59, 23}})
            EXPECT_EQ(CapturedPixel(backdrop, flat, p.x, p.y),
                      backdrop.PatternAt(10 + p.x, 10 + p.y));
        const COLORREF behind = backdrop.PatternAt(100 + 30, 10 + 12);
        const COLORREF mixed = CapturedPixel(backdrop, blended, 30, 12);
        EXPECT_NEAR(GetRValue(mixed), GetRValue(behind) / 2, 2) << "black face at half over it";
        EXPECT_NEAR(GetGValue(mixed), GetGValue(behind) / 2, 2);
        // The flat button copies the background at every paint, the others once a scheme.
        backdrop.Repaint(100);
        flat.Invalidate();
        blended.Invalidate();
        Settle(backdrop);
        EXPECT_EQ(CapturedPixel(backdrop, flat, 30, 12), backdrop.PatternAt(40, 22));
        EXPECT_EQ(CapturedPixel(backdrop, blended, 30, 12), mixed) << "its copy is kept";
        blended.SendMessage(WM_COOL_SETFLAGS, 0, 0x08);
        blended.Invalidate();
        Settle(backdrop);
        EXPECT_NE(CapturedPixel(backdrop, blended, 30, 12), mixed) << "taken again";
        // Hovered, the flat button's text is underlined; the rest of it stays the background.
        CCoolButton flatText;
        ASSERT_TRUE(MakeButton(flatText, backdrop, u"Scenes", BS_PUSHBUTTON | BS_FLAT,
                               RECT{10, 40, 70, 64}, 4));
        Settle(backdrop);
        const auto plainText = Pixels(backdrop, flatText);
        InputScript(backdrop).Move(POINT{40, 52});
        ASSERT_TRUE(flatText.IsHot());
        const auto hotText = Pixels(backdrop, flatText);
        int changed = 0;
        for (std::size_t i = 0; i < plainText.size(); ++i)
            changed += plainText[i] != hotText[i];
        EXPECT_GT(changed, 10) << "the underline";
        EXPECT_EQ(CapturedPixel(backdrop, flatText, 1, 1), backdrop.PatternAt(11, 41));
        InputScript(backdrop).Move(POINT{190, 75}).Wait(2 * CCoolButton::kHoverPeriod);
        EXPECT_EQ(Pixels(backdrop, flatText), plainText);
        // A container that gives no background: a flat button shows the face colour.
        backdrop.answerBackground = false;
        flat.Invalidate();
        Settle(backdrop);
        EXPECT_EQ(CapturedPixel(backdrop, flat, 30, 12), flat.Color(COOL_FACE));
    });
}

TEST_F(SkinTest, ANotifyingButtonReportsMouseDownAndUpBeforeTheClick) {
    UseLibraries({});
    RunSkin([] {
        Backdrop backdrop;
        ASSERT_TRUE(backdrop.Make(120, 60));
        CCoolButton notifying, quiet;
        ASSERT_TRUE(MakeButton(notifying, backdrop, u"A", BS_PUSHBUTTON | BS_NOTIFY,
                               RECT{10, 10, 50, 30}, 31));
        ASSERT_TRUE(MakeButton(quiet, backdrop, u"B", BS_PUSHBUTTON, RECT{60, 10, 100, 30}, 32));
        Settle(backdrop);
        backdrop.commands.clear();
        InputScript(backdrop).Click(POINT{30, 20});
        std::vector<WORD> codes;
        for (const auto& c : backdrop.commands) {
            EXPECT_EQ(c.id, 31);
            EXPECT_NE(c.code, BN_KILLFOCUS);
            EXPECT_EQ(c.from, notifying.m_hWnd);
            if (c.code == WM_LBUTTONDOWN || c.code == WM_LBUTTONUP || c.code == BN_CLICKED)
                codes.push_back(c.code);
        }
        EXPECT_EQ(codes, (std::vector<WORD>{WM_LBUTTONDOWN, WM_LBUTTONUP, BN_CLICKED}));
        backdrop.commands.clear();
        InputScript(backdrop).Click(POINT{80, 20});
        std::vector<WORD> quietCodes;
        for (const auto& c : backdrop.commands)
            if (c.id == 32)
                quietCodes.push_back(c.code);
        EXPECT_EQ(quietCodes, std::vector<WORD>{BN_CLICKED})
            << "no mouse commands without BS_NOTIFY";
    });
}

TEST_F(SkinTest, HoverHelpGoesToTheMainWindowAndEndsSoonAfterTheCursorLeaves) {
    UseLibraries({});
    RunSkin([] {
        CWinApp app(u"skin");
        Backdrop main;
        ASSERT_TRUE(main.Make(200, 80));
        app.m_pMainWnd = &main;
        CCoolButton button;
        ASSERT_TRUE(MakeButton(button, main, u"Hover", BS_PUSHBUTTON, RECT{10, 10, 70, 34}, 1046));
        Settle(main);
        InputScript(main).Move(POINT{20, 20}).Move(POINT{30, 22});
        EXPECT_TRUE(button.IsHot());
        ASSERT_EQ(main.messageStrings.size(), 1u) << "once on entering";
        EXPECT_EQ(main.messageStrings[0].first, 1046u);
        EXPECT_EQ(main.messageStrings[0].second, 0);
        // One fast move far away: the button sees no move; its timer notices.
        InputScript(main).Move(POINT{190, 70}).Wait(CCoolButton::kHoverPeriod - 10);
        EXPECT_TRUE(button.IsHot()) << "not before the timer's tick";
        InputScript(main).Wait(20);
        EXPECT_FALSE(button.IsHot());
        ASSERT_EQ(main.messageStrings.size(), 2u);
        EXPECT_EQ(main.messageStrings[1].first, 0u);
        InputScript(main).Wait(500);
        EXPECT_EQ(main.messageStrings.size(), 2u) << "told once";
        // A context menu ends the hover too.
        InputScript(main).Move(POINT{40, 20});
        EXPECT_TRUE(button.IsHot());
        button.SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(button.m_hWnd), 0);
        EXPECT_FALSE(button.IsHot());
        EXPECT_EQ(main.messageStrings.back().first, 0u);
        button.DestroyWindow();
        app.m_pMainWnd = nullptr;
    });
}

TEST_F(SkinTest, TheButtonAnswersTheSkinMessagesOfAControl) {
    UseLibraries({});
    RunSkin([] {
        Backdrop backdrop;
        ASSERT_TRUE(backdrop.Make(120, 60));
        CCoolButton button;
        ASSERT_TRUE(MakeButton(button, backdrop, u"", BS_PUSHBUTTON, RECT{10, 12, 50, 32}, 5));
        COOL_ANCHOR anchor{};
        EXPECT_EQ(button.SendMessage(WM_COOL_GETANCHOR, 0, reinterpret_cast<LPARAM>(&anchor)), 1);
        EXPECT_EQ(static_cast<DWORD>(anchor.flags), 0x80000033u) << "not painted yet";
        Settle(backdrop);
        EXPECT_EQ(button.SendMessage(WM_COOL_GETANCHOR, 0, reinterpret_cast<LPARAM>(&anchor)), 1);
        const COOL_ANCHOR captured{0x33, 10, 70, 12, 28, 40, 20};
        EXPECT_EQ(std::memcmp(&anchor, &captured, sizeof anchor), 0)
            << anchor.flags << " " << anchor.left << " " << anchor.rightMargin << " " << anchor.top
            << " " << anchor.bottomMargin << " " << anchor.width << " " << anchor.height;
        struct Case {
            UINT message;
            WPARAM wParam;
            LRESULT answer;
        } const answers[] = {{WM_COOL_SETCOLOR, 8, 1},
                             {WM_COOL_SETCOLOR, 12, 1},
                             {WM_COOL_GETCOLOR, 12, 1},
                             {WM_COOL_SETFLAGS, 0, 1},
                             {0x0503, 0, 0},
                             {WM_COOL_SYSCOLORS, 0, 0},
                             {WM_COOL_GETBKBITMAP, 0, 0},
                             {WM_COOL_GETBKRECT, 0, 0},
                             {0x0510, 0, 0}};
        for (const Case& c : answers)
            EXPECT_EQ(button.SendMessage(c.message, c.wParam,
                                         c.message == WM_COOL_SETCOLOR ? RGB(10, 20, 30) : 0),
                      c.answer)
                << std::hex << c.message;
        COLORREF colour = 0;
        EXPECT_EQ(button.SendMessage(WM_COOL_GETCOLOR, 8, reinterpret_cast<LPARAM>(&colour)), 1);
        EXPECT_EQ(colour, RGB(10, 20, 30));
        EXPECT_EQ(button.Color(COOL_TEXT_DIM), RGB(5, 10, 15)) << "derived";
        colour = 12345;
        EXPECT_EQ(button.SendMessage(WM_COOL_GETCOLOR, 12, reinterpret_cast<LPARAM>(&colour)), 1);
        EXPECT_EQ(colour, 12345u) << "index 12 writes nothing";
        DWORD flags = 0;
        EXPECT_EQ(button.SendMessage(WM_COOL_GETFLAGS, 0, reinterpret_cast<LPARAM>(&flags)), 1);
        EXPECT_EQ(flags, 0u) << "WM_COOL_SETFLAGS 0 above";
        POINT light{7, 9};
        EXPECT_EQ(button.SendMessage(WM_COOL_SETLIGHTPOINT, 0, reinterpret_cast<LPARAM>(&light)),
                  1);
        POINT read{};
        button.GetLightPoint(&read);
        EXPECT_EQ(read.x, 7);
        EXPECT_EQ(read.y, 9);
    });
}

TEST_F(SkinTest, AContainerHandsItsSchemeToEveryChild) {
    UseLibraries({});
    RunSkin([] {
        Backdrop backdrop;
        ASSERT_TRUE(backdrop.Make(400, 200));
        CCoolButton first, second;
        ASSERT_TRUE(MakeButton(first, backdrop, u"1", BS_PUSHBUTTON, RECT{40, 20, 80, 40}, 1));
        ASSERT_TRUE(MakeButton(second, backdrop, u"2", BS_PUSHBUTTON, RECT{300, 150, 380, 190}, 2));
        first.SetFont(nullptr, FALSE);
        backdrop.SetColor(COOL_FACE, RGB(30, 30, 30));
        backdrop.SetColor(COOL_ACCENT, RGB(200, 200, 200));
        backdrop.SetColor(COOL_SIGNAL2, RGB(1, 2, 3));
        backdrop.SetFlags(0x0C);
        backdrop.SetLightPoint(POINT{0, 0});
        Settle(backdrop);
        backdrop.RecolorChildren(&backdrop, TRUE);
        for (CCoolButton* child : {&first, &second}) {
            for (int i = 0; i < COOL_COLORS; ++i)
                EXPECT_EQ(child->Color(i), backdrop.Color(i)) << "slot " << i;
            EXPECT_EQ(child->GetFlags(), 0x0Cu);
            EXPECT_EQ(reinterpret_cast<HFONT>(child->SendMessage(WM_GETFONT)),
                      static_cast<HFONT>(*CCoolAddOn::GetNormalFont()));
        }
        POINT light{};
        first.GetLightPoint(&light);
        EXPECT_EQ(light.x, 60 - 40 * 60 / 400 - 40);
        EXPECT_EQ(light.y, 30 - 20 - 20 * 30 / 200);
        second.GetLightPoint(&light);
        EXPECT_EQ(light.x, 340 - 80 * 340 / 400 - 300);
        EXPECT_EQ(light.y, 170 - 150 - 40 * 170 / 200);
    });
}

TEST_F(SkinTest, AnEmptyContainerHandsItsLightPointOnUnscaled) {
    UseLibraries({});
    RunSkin([] {
        Backdrop backdrop;
        ASSERT_TRUE(backdrop.Make(200, 100));
        CCoolButton child;
        ASSERT_TRUE(MakeButton(child, backdrop, u"", BS_PUSHBUTTON, RECT{40, 20, 80, 40}, 1));
        backdrop.SetLightPoint(POINT{100, 50});
        for (SIZE empty : {SIZE{0, 100}, SIZE{200, 0}, SIZE{0, 0}}) {
            backdrop.SetWindowPos(nullptr, 0, 0, empty.cx, empty.cy,
                                  SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            child.SetLightPoint(POINT{-1, -1});
            backdrop.RecolorChildren(&backdrop, FALSE); // no division by the empty size
            POINT light{};
            child.GetLightPoint(&light);
            EXPECT_EQ(light.x, 100 - 40) << empty.cx << " x " << empty.cy;
            EXPECT_EQ(light.y, 50 - 20);
        }
    });
}

} // namespace
