// A toolbar's classic look: the face colour, the divider line, raised buttons (flat toolbars:
// only the hot one, thinly), sunken while pressed or checked with the contents one pixel down
// and right, etched separators, and disabled buttons embossed.
#include "platform/gui/controls/control_paint.h"
#include "platform/gui/controls/toolbar.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

namespace {

// The disabled list wins over the hot one. A disabled button without such a list falls through to
// the hot or normal images, which DrawButton then embosses. The result is null when no list is
// set, so the caller has to check it.
HIMAGELIST ImagesFor(const ToolbarData& data, bool enabled, bool hot) {
    if (!enabled && data.disabledImages != nullptr)
        return data.disabledImages;
    if (hot && data.hotImages != nullptr)
        return data.hotImages;
    return data.images != nullptr ? data.images : data.ownImages;
}

// A disabled image in the embossed look: its darker pixels as the highlight colour one pixel
// down and right, then as the shadow colour in place.
void DrawEmbossed(HDC dc, HIMAGELIST list, int index, int x, int y, SIZE size) {
    constexpr COLORREF kKey = RGB(255, 0, 255);
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, size.cx, size.cy);
    HGDIOBJ old = SelectObject(memory, bitmap);
    HBRUSH key = CreateSolidBrush(kKey);
    RECT all{0, 0, size.cx, size.cy};
    // The key colour must fill the bitmap before the image is drawn: transparent pixels leave it
    // showing, which is how the loop below tells them apart.
    FillRect(memory, &all, key);
    DeleteObject(key);
    ImageList_Draw(list, index, memory, 0, 0, ILD_TRANSPARENT);
    const COLORREF light = GetSysColor(COLOR_3DHILIGHT), dark = GetSysColor(COLOR_3DSHADOW);
    // The highlight pass has to come first, so that the shadow pixels overwrite it where the two
    // overlap.
    for (int pass = 0; pass < 2; ++pass)
        for (int j = 0; j < size.cy; ++j)
            for (int i = 0; i < size.cx; ++i) {
                const COLORREF c = GetPixel(memory, i, j);
                // Light pixels are dropped by the sum of their channels, with the limit at 576:
                // RGB(192,192,192) is skipped, RGB(128,128,128) with 384 is drawn.
                if (c == kKey || (GetRValue(c) + GetGValue(c) + GetBValue(c)) >= 3 * 0xC0)
                    continue;
                if (pass == 0)
                    SetPixel(dc, x + i + 1, y + j + 1, light);
                else
                    SetPixel(dc, x + i, y + j, dark);
            }
    // The bitmap has to leave the memory DC before it can be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
}

void DrawSeparator(HDC dc, const RECT& r, bool flat) {
    if (!flat)
        return;
    // Centres a two-pixel line: a separator from 40 to 48 gets x = 43 and a line from 43 to 45.
    const int x = (r.left + r.right) / 2 - 1;
    RECT line{x, r.top + 1, x + 2, r.bottom - 1};
    DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
}

void DrawButton(HWND hwnd, HDC dc, const ToolbarData& data, const ToolbarButton& button, bool hot) {
    const DWORD style = StyleOf(hwnd);
    const bool flat = (style & TBSTYLE_FLAT) != 0;
    const bool list = (style & TBSTYLE_LIST) != 0;
    const bool enabled = (button.state & TBSTATE_ENABLED) != 0;
    const bool down = (button.state & (TBSTATE_PRESSED | TBSTATE_CHECKED)) != 0;
    RECT r = button.rect;
    // The lighter face marks a checked button at rest; pressed or hot ones keep the plain face. It
    // is filled before the edge, which would otherwise be partly painted over.
    if ((button.state & TBSTATE_CHECKED) && !(button.state & TBSTATE_PRESSED) && !hot) {
        RECT inside{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        FillRect(dc, &inside, GetSysColorBrush(COLOR_3DLIGHT));
    }
    // Down is tested first, so a checked button stays sunken while hot. A flat button that is
    // neither down nor both hot and enabled gets no edge.
    if (down)
        DrawEdge(dc, &r, flat ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
    else if (!flat)
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
    else if (hot && enabled)
        DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
    const int shift = down ? 1 : 0;
    RECT content{r.left + shift, r.top + shift, r.right + shift, r.bottom + shift};

    HIMAGELIST images = ImagesFor(data, enabled, hot);
    // The index is checked against the list actually chosen, so a hot list with fewer images
    // leaves the button without one, and its text is then placed as if it had none.
    const bool image =
        button.image >= 0 && images != nullptr && button.image < ImageList_GetImageCount(images);
    int textLeft = content.left + data.padding.cx / 2;
    if (image) {
        int x = 0, y = 0;
        if (list || button.text.empty()) {
            // With the default sizes a lone image in a button from 0 to 24 lands at (0 + 24 - 16)
            // / 2 = 4, and at 5 when down, since both content edges move.
            x = list && !button.text.empty() ? content.left + data.padding.cx / 2
                                             : (content.left + content.right - data.bitmap.cx) / 2;
            y = (content.top + content.bottom - data.bitmap.cy) / 2;
        } else {
            x = (content.left + content.right - data.bitmap.cx) / 2;
            y = content.top + data.padding.cy / 2;
        }
        if (enabled || data.disabledImages != nullptr)
            ImageList_Draw(images, button.image, dc, x, y, ILD_TRANSPARENT);
        else
            DrawEmbossed(dc, images, button.image, x, y, data.bitmap);
        // The gap of 4 equals kImageTextGap in the layout, which reserves the width; change both
        // together.
        textLeft = x + data.bitmap.cx + 4;
    }
    if (button.text.empty())
        return;
    const UINT prefix = (button.style & BTNS_NOPREFIX) ? DT_NOPREFIX : 0;
    RECT text = content;
    UINT format = DT_SINGLELINE | DT_VCENTER | prefix;
    if (list && image) {
        text.left = textLeft;
    } else if (image) {
        // With the default padding and bitmap, the text starts 3 + 15 + 1 = 19 pixels below the
        // content's top.
        text.top = content.top + data.padding.cy / 2 + data.bitmap.cy + 1;
        format = DT_SINGLELINE | DT_CENTER | DT_TOP | prefix;
    } else {
        format |= DT_CENTER;
    }
    DrawControlText(dc, button.text, text, format, enabled, GetSysColor(COLOR_BTNTEXT));
}

} // namespace

// Relies on the rectangles of the last LayoutToolbar, so a change to buttons, font or sizes needs
// a new layout before painting.
void PaintToolbar(HWND hwnd, HDC dc, const ToolbarData& data) {
    const DWORD style = StyleOf(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_3DFACE));
    if (!(style & CCS_NODIVIDER)) {
        // The divider's two pixels are the ones RowTop keeps free above the buttons.
        RECT line{client.left, 0, client.right, 2};
        DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    }
    HGDIOBJ old = SelectCommonControlFont(dc, data.font);
    for (std::size_t i = 0; i < data.buttons.size(); ++i) {
        const auto& button = data.buttons[i];
        if (button.state & TBSTATE_HIDDEN)
            continue;
        if (button.style & BTNS_SEP)
            DrawSeparator(dc, button.rect, (style & TBSTYLE_FLAT) != 0);
        else
            DrawButton(hwnd, dc, data, button, static_cast<int>(i) == data.hot);
    }
    SelectObject(dc, old);
}

} // namespace platform::gui::controls
