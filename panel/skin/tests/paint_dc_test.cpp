// Painting through the toolkit's contexts (CCoolPaintDC, and a member CCoolDC's begin and end
// painting steps), bitmaps loaded from the program's resources, and the application icon.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "panel/skin/cool_addon.h"
#include "panel/skin/cool_bitmap.h"
#include "panel/skin/cool_dc.h"
#include "panel/skin/tests/skin_fixture.h"
#include "platform/gui/gdi/image_files.h"

namespace {

using skin_test::CapturedPixel;
using skin_test::Settle;
using skin_test::SkinTest;

// A window painting its client area in one colour, through a CCoolPaintDC or its member
// context; it answers WM_GETICON with its icon.
class Painted : public CWnd {
public:
    bool member = false;
    COLORREF colour = RGB(10, 200, 30);
    HICON icon = nullptr;
    BOOL Make(int x) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"QxPainted";
        RegisterClassExW(&wc);
        return CreateEx(0, u"QxPainted", u"", WS_POPUP | WS_VISIBLE, RECT{x, 0, x + 40, 30},
                        nullptr, 0);
    }
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_PAINT) {
            RECT client{};
            GetClientRect(&client);
            if (member) {
                paint_.BeginPaint(this);
                paint_.FillSolidRect(&client, colour);
                paint_.EndPaint();
            } else {
                CCoolPaintDC dc(this);
                dc.FillSolidRect(&client, colour);
            }
            return 0;
        }
        if (message == WM_GETICON && wParam == ICON_SMALL)
            return reinterpret_cast<LRESULT>(icon);
        return CWnd::DefWindowProc(message, wParam, lParam);
    }

private:
    CCoolDC paint_;
};

TEST_F(SkinTest, ThePaintContextsPaintTheUpdateAreaAndValidateIt) {
    UseLibraries({});
    RunSkin([] {
        for (bool member : {false, true}) {
            Painted window;
            window.member = member;
            ASSERT_TRUE(window.Make(0));
            Settle(window);
            EXPECT_EQ(CapturedPixel(window, nullptr, 20, 15), RGB(10, 200, 30)) << member;
            EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE)) << "validated";
            window.colour = RGB(200, 0, 0);
            RECT part{0, 0, 10, 10};
            InvalidateRect(window, &part, FALSE);
            Settle(window);
            EXPECT_EQ(CapturedPixel(window, nullptr, 5, 5), RGB(200, 0, 0));
            EXPECT_EQ(CapturedPixel(window, nullptr, 20, 15), RGB(10, 200, 30))
                << "outside the update area";
            window.DestroyWindow();
        }
    });
}

TEST_F(SkinTest, ABitmapLoadsFromTheProgramsResources) {
    UseLibraries({});
    std::ifstream file(QX_SAMPLE_BMP, std::ios::binary);
    const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    platform::gui::gdi::DecodedImage sample;
    ASSERT_TRUE(platform::gui::gdi::DecodeBmp(bytes.data(), bytes.size(), sample));
    RunSkin([&] {
        CCoolBitmap bitmap;
        EXPECT_EQ(bitmap.LoadFromImage(201), 1);
        ASSERT_NE(bitmap.m_hObject, nullptr);
        EXPECT_EQ(bitmap.GetWidth(), sample.pixels->Width());
        EXPECT_EQ(bitmap.GetHeight(), sample.pixels->Height());
        EXPECT_EQ(bitmap.LoadFromImage(999), 0) << "no such bitmap";
        EXPECT_EQ(bitmap.m_hObject, nullptr) << "the previous one is deleted first";
        EXPECT_EQ(bitmap.GetWidth(), 0);
    });
}

TEST_F(SkinTest, TheApplicationIconIsTheMainWindowsSmallIconElseTheSystems) {
    UseLibraries({});
    RunSkin([] {
        const HICON system = LoadIconW(nullptr, IDI_APPLICATION);
        EXPECT_EQ(CCoolAddOn::GetAppIcon(), system) << "no application";
        CWinApp app(u"skin");
        Painted main;
        ASSERT_TRUE(main.Make(0));
        app.m_pMainWnd = &main;
        EXPECT_EQ(CCoolAddOn::GetAppIcon(), system) << "a main window without a small icon";
        main.icon = LoadIconW(nullptr, IDI_WARNING);
        EXPECT_EQ(CCoolAddOn::GetAppIcon(), main.icon);
        app.m_pMainWnd = nullptr;
        main.DestroyWindow();
    });
}

} // namespace
