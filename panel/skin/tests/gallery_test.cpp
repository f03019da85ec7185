// The skin toolkit's gallery: the lit, pyramid and fallback (msimg32 left out) backgrounds and
// the button faces normal, pressed, focused, hot and disabled, with the close glyph in each
// colour of its states; compared with docs/skin_gallery.png (the same picture), and the glyph
// colours checked on the capture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "panel/skin/cool_button.h"
#include "panel/skin/cool_draw.h"
#include "panel/skin/tests/backdrop.h"
#include "panel/skin/tests/skin_fixture.h"
#include "platform/gui/capture/input_script.h"
#include "tools/skinz/skinz_art.h"

namespace {

using platform::gui::capture::InputScript;
using skin_test::Backdrop;
using skin_test::CapturedPixel;
using skin_test::Settle;
using skin_test::SkinTest;

constexpr int kPanelWidth = 140, kPanelHeight = 72;

// The fallback background, drawn by a program of a machine without msimg32.
std::vector<BYTE>& FallbackPixels() {
    static std::vector<BYTE> pixels;
    return pixels;
}

void DrawPanel(CDC& dc, int x, int y, int mode) {
    CCoolAddOn scheme;
    POINT light{x + 36, y + 20};
    FillLitBackground(&dc, RECT{x, y, x + kPanelWidth, y + kPanelHeight}, scheme.Color(COOL_DARK),
                      scheme.Color(COOL_LIGHT), &light, mode);
}

void Label(CDC& dc, int x, int y, const char16_t* text, COLORREF colour) {
    CFont* font = CCoolAddOn::GetNormalFont();
    CFont* old = font != nullptr ? dc.SelectObject(font) : nullptr;
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(colour);
    dc.TextOut(x, y, text, static_cast<int>(std::char_traits<char16_t>::length(text)));
    if (old != nullptr)
        dc.SelectObject(old);
}

HBITMAP CloseGlyph() {
    static const BYTE rows[16] = {0xC3, 0, 0xE7, 0, 0x7E, 0, 0x3C, 0,
                                  0x3C, 0, 0x7E, 0, 0xE7, 0, 0xC3, 0};
    return CreateBitmap(8, 8, 1, 1, rows);
}

TEST_F(SkinTest, TheSkinGalleryLooksAsItsReference) {
    UseLibraries({.msimg32 = false, .user32 = true});
    RunSkin([] {
        CDC dc;
        dc.Attach(CreateCompatibleDC(nullptr));
        HBITMAP bitmap = CreateBitmap(kPanelWidth, kPanelHeight, 1, 32, nullptr);
        HGDIOBJ old = SelectObject(dc.m_hDC, bitmap);
        DrawPanel(dc, 0, 0, COOL_LIT);
        SelectObject(dc.m_hDC, old);
        FallbackPixels().resize(kPanelWidth * kPanelHeight * 4);
        GetBitmapBits(bitmap, static_cast<LONG>(FallbackPixels().size()), FallbackPixels().data());
        DeleteObject(bitmap);
        DeleteDC(dc.Detach());
    });
    UseLibraries({});
    RunSkin([] {
        Backdrop gallery;
        ASSERT_TRUE(gallery.Make(476, 290));
        CCoolAddOn scheme;
        gallery.Repaint([&](CDC& dc, const RECT& client) {
            POINT light{120, 30};
            FillLitBackground(&dc, client, scheme.Color(COOL_DARK), scheme.Color(COOL_FACE), &light,
                              COOL_LIT);
            const char16_t* titles[3] = {u"lit", u"pyramid", u"without msimg32"};
            for (int i = 0; i < 3; ++i)
                Label(dc, 12 + 156 * i, 6, titles[i], scheme.Color(COOL_TEXT));
            DrawPanel(dc, 12, 24, COOL_LIT);
            DrawPanel(dc, 168, 24, COOL_PYRAMID);
            HBITMAP fallback = CreateBitmap(kPanelWidth, kPanelHeight, 1, 32, nullptr);
            SetBitmapBits(fallback, static_cast<DWORD>(FallbackPixels().size()),
                          FallbackPixels().data());
            CDC source;
            source.CreateCompatibleDC(&dc);
            HGDIOBJ old = SelectObject(source.m_hDC, fallback);
            dc.BitBlt(324, 24, kPanelWidth, kPanelHeight, &source, 0, 0, SRCCOPY);
            SelectObject(source.m_hDC, old);
            DeleteObject(fallback);
            // The skin folder's bitmaps: the caption strip, and the knobs at their size and twice.
            Label(dc, 12, 200, u"Skinz: caption, knobs", scheme.Color(COOL_TEXT));
            int x = 12;
            for (const skinz::Art& art : skinz::SkinArt()) {
                HBITMAP drawn = skinz::Render(art);
                HGDIOBJ was = SelectObject(source.m_hDC, drawn);
                dc.BitBlt(x, 220, art.width, art.height, &source, 0, 0, SRCCOPY);
                if (art.height > art.width) {
                    dc.StretchBlt(x + art.width + 6, 220, 2 * art.width, 2 * art.height, &source, 0,
                                  0, art.width, art.height, SRCCOPY);
                    x += 3 * art.width + 18;
                } else {
                    x += art.width + 12;
                }
                SelectObject(source.m_hDC, was);
                DeleteObject(drawn);
            }
            const char16_t* states[5] = {u"normal", u"pressed", u"focused", u"hot", u"disabled"};
            for (int i = 0; i < 5; ++i)
                Label(dc, 12 + 92 * i, 106, states[i], scheme.Color(COOL_TEXT));
        });
        HBITMAP glyph = CloseGlyph();
        CCoolButton glyphs[5], texts[5];
        const char16_t* captions[5] = {u"Lit", u"Pressed", u"Focused", u"Flat", u"Disabled"};
        for (int i = 0; i < 5; ++i) {
            const int x = 12 + 92 * i;
            ASSERT_TRUE(glyphs[i].Create(u"Button", u"",
                                         WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_BITMAP,
                                         RECT{x, 124, x + 24, 148}, &gallery, 10 + i));
            glyphs[i].SetBitmap(glyph);
            ASSERT_TRUE(
                texts[i].Create(u"Button", captions[i],
                                WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | (i == 3 ? BS_FLAT : 0),
                                RECT{x, 164, x + 80, 188}, &gallery, 20 + i));
            texts[i].SetFont(*CCoolAddOn::GetNormalFont(), FALSE);
        }
        gallery.SetLightPoint(POINT{120, 30});
        gallery.RecolorChildren(&gallery, TRUE);
        glyphs[1].SetState(TRUE);
        texts[1].SetState(TRUE);
        glyphs[4].EnableWindow(FALSE);
        texts[4].EnableWindow(FALSE);
        texts[2].SetFocus();
        Settle(gallery);
        // Focus and hover belong to one button at a time: the capture is taken twice.
        const COLORREF glyphColour[5] = {glyphs[0].Color(COOL_TEXT), glyphs[1].Color(COOL_TEXT),
                                         glyphs[2].Color(COOL_TEXT_HIGHLIGHT),
                                         glyphs[3].Color(COOL_TEXT_HIGHLIGHT),
                                         glyphs[4].Color(COOL_TEXT_DIM)};
        EXPECT_EQ(CapturedPixel(gallery, texts[2], 0, 0), texts[2].Color(COOL_ACCENT_BRIGHT))
            << "the focus frame";
        glyphs[2].SetFocus();
        InputScript(gallery).Move(POINT{12 + 92 * 3 + 12, 136});
        ASSERT_TRUE(glyphs[3].IsHot());
        for (int i = 0; i < 5; ++i) {
            // The glyph's top-left bit, centred in the 24 x 24 button.
            EXPECT_EQ(CapturedPixel(gallery, glyphs[i], 8, 8), glyphColour[i]) << "button " << i;
        }
        EXPECT_EQ(CapturedPixel(gallery, glyphs[2], 0, 0), glyphs[2].Color(COOL_ACCENT_BRIGHT));
        const auto capture = platform::gui::capture::CaptureWindow(gallery);
        ASSERT_NE(capture, nullptr);
        const std::string reference = std::string(QX_DOCS_DIR) + "/skin_gallery.png";
        if (std::getenv("QX_UPDATE_REFERENCES"))
            platform::gui::capture::SavePng(*capture, reference);
        std::string report;
        EXPECT_TRUE(platform::gui::capture::MatchesReference(*capture, reference, 8, 40, &report))
            << report;
        for (auto& b : glyphs)
            b.DestroyWindow();
        DeleteObject(glyph);
    });
}

} // namespace
