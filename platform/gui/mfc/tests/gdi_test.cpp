// The GDI classes: a window paints with CPaintDC, pens, brushes, a font, a memory DC with a
// bitmap and a clipping region; selecting answers with the object replaced, which restores
// it; objects delete their handles when they go, borrowed ones never.
#include <gtest/gtest.h>

#include "platform/gui/capture/input_script.h"
#include "platform/gui/mfc/afxwin.h"
#include "platform/gui/mfc/tests/mfc_fixture.h"

namespace {

using mfc_test::MfcTest;

class Canvas : public CWnd {
public:
    HGDIOBJ penHandle = nullptr;
    bool restored = false;
    void OnPaint() override {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        dc.FillSolidRect(&client, RGB(255, 255, 255));
        CPen pen(PS_SOLID, 1, RGB(255, 0, 0));
        penHandle = pen.m_hObject;
        CPen* old = dc.SelectObject(&pen);
        dc.MoveTo(0, 10);
        dc.LineTo(100, 10);
        restored =
            dc.SelectObject(old) != nullptr && ::GetCurrentObject(dc, OBJ_PEN) == old->m_hObject;
        CBrush blue(RGB(0, 0, 255));
        CRect box(10, 20, 30, 40);
        dc.FillRect(&box, &blue);
        dc.Draw3dRect(CRect(40, 20, 60, 40), RGB(0, 255, 0), RGB(0, 0, 0));
        // A memory DC with a bitmap, copied in through a round clipping region.
        CDC memory;
        memory.CreateCompatibleDC(&dc);
        CBitmap bitmap;
        bitmap.CreateCompatibleBitmap(&dc, 20, 20);
        CBitmap* oldBitmap = memory.SelectObject(&bitmap);
        memory.FillSolidRect(0, 0, 20, 20, RGB(255, 128, 0));
        CRgn round;
        round.CreateEllipticRgn(70, 20, 90, 40);
        dc.SelectClipRgn(&round);
        dc.BitBlt(70, 20, 20, 20, &memory, 0, 0, SRCCOPY);
        dc.SelectClipRgn(nullptr);
        memory.SelectObject(oldBitmap);
        CFont font;
        font.CreatePointFont(80, u"MS Shell Dlg");
        CFont* oldFont = dc.SelectObject(&font);
        dc.SetBkMode(TRANSPARENT);
        dc.TextOut(10, 50, u"Quintara", 8);
        dc.SelectObject(oldFont);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Canvas, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST_F(MfcTest, GdiObjectsDrawRestoreAndDeleteTheirHandles) {
    RunProgram([] {
        mfc_test::RegisterPlainClass(u"QxMfcCanvas");
        Canvas canvas;
        ASSERT_TRUE(canvas.CreateEx(0, u"QxMfcCanvas", u"", WS_POPUP | WS_VISIBLE,
                                    CRect(0, 0, 120, 70), nullptr, 0));
        platform::gui::capture::InputScript(canvas.m_hWnd).Settle();
        EXPECT_TRUE(canvas.restored);
        EXPECT_EQ(GetObjectType(canvas.penHandle), 0u) << "the pen went with its object";
        CClientDC dc(&canvas);
        EXPECT_EQ(dc.GetPixel(50, 10) & 0xFFFFFF, RGB(255, 0, 0));
        EXPECT_EQ(dc.GetPixel(20, 30) & 0xFFFFFF, RGB(0, 0, 255));
        EXPECT_EQ(dc.GetPixel(40, 30) & 0xFFFFFF, RGB(0, 255, 0)) << "top-left colour";
        EXPECT_EQ(dc.GetPixel(59, 30) & 0xFFFFFF, RGB(0, 0, 0)) << "bottom-right colour";
        EXPECT_EQ(dc.GetPixel(80, 30) & 0xFFFFFF, RGB(255, 128, 0)) << "inside the region";
        EXPECT_EQ(dc.GetPixel(70, 20) & 0xFFFFFF, RGB(255, 255, 255)) << "clipped corner";
        int dark = 0;
        for (int x = 10; x < 60; ++x)
            for (int y = 50; y < 65; ++y)
                dark += (dc.GetPixel(x, y) & 0xFFFFFF) == 0;
        EXPECT_GT(dark, 10) << "the text";
        // A borrowed stock object survives its wrapper's thread being idle.
        HGDIOBJ stock = GetStockObject(BLACK_BRUSH);
        CGdiObject::FromHandle(stock);
        canvas.DestroyWindow();
        EXPECT_NE(GetObjectType(stock), 0u);
    });
}

} // namespace
