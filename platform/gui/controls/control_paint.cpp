#include "platform/gui/controls/control_paint.h"

#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

void DrawControlText(HDC dc, const std::u16string& text, RECT r, UINT format, bool enabled,
                     COLORREF colour) {
    if (text.empty())
        return;
    const int mode = SetBkMode(dc, TRANSPARENT);
    if (enabled) {
        const COLORREF old = SetTextColor(dc, colour);
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
        SetTextColor(dc, old);
    } else {
        RECT shifted{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
        const COLORREF old = SetTextColor(dc, GetSysColor(COLOR_3DHILIGHT));
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &shifted, format);
        SetTextColor(dc, GetSysColor(COLOR_3DSHADOW));
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
        SetTextColor(dc, old);
    }
    SetBkMode(dc, mode);
}

void DrawCheckBox(HDC dc, POINT at, UINT check, bool pushed, bool enabled) {
    RECT box{at.x, at.y, at.x + kCheckSize, at.y + kCheckSize};
    DrawEdge(dc, &box, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(dc, &box, GetSysColorBrush(pushed || !enabled ? COLOR_3DFACE : COLOR_WINDOW));
    if (check == 0)
        return;
    const COLORREF ink =
        !enabled || check == 2 ? GetSysColor(COLOR_3DSHADOW) : GetSysColor(COLOR_WINDOWTEXT);
    // The tick: seven columns of three pixels, down to the middle and up again.
    static const int kTop[] = {5, 6, 7, 6, 5, 4, 3};
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 3; ++j)
            SetPixel(dc, at.x + 3 + i, at.y + kTop[i] + j, ink);
}

void DrawRadio(HDC dc, POINT at, bool checked, bool pushed, bool enabled) {
    HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DSHADOW));
    HGDIOBJ oldPen = SelectObject(dc, shadow);
    HGDIOBJ oldBrush =
        SelectObject(dc, GetSysColorBrush(pushed || !enabled ? COLOR_3DFACE : COLOR_WINDOW));
    Ellipse(dc, at.x, at.y, at.x + 12, at.y + 12);
    if (checked) {
        const COLORREF ink = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_3DSHADOW);
        HPEN dotPen = CreatePen(PS_SOLID, 1, ink);
        HBRUSH dot = CreateSolidBrush(ink);
        SelectObject(dc, dotPen);
        SelectObject(dc, dot);
        Ellipse(dc, at.x + 4, at.y + 4, at.x + 8, at.y + 8);
        SelectObject(dc, shadow);
        DeleteObject(dotPen);
        DeleteObject(dot);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(shadow);
}

void DrawImageCentred(HDC dc, HANDLE image, UINT type, const RECT& r) {
    if (image == nullptr)
        return;
    if (type == IMAGE_ICON) {
        ICONINFO info{};
        if (!GetIconInfo(static_cast<HICON>(image), &info))
            return;
        BITMAP bm{};
        GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
        const int height = info.hbmColor != nullptr ? bm.bmHeight : bm.bmHeight / 2;
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DrawIconEx(dc, r.left + (r.right - r.left - bm.bmWidth) / 2,
                   r.top + (r.bottom - r.top - height) / 2, static_cast<HICON>(image), 0, 0, 0,
                   nullptr, DI_NORMAL);
        return;
    }
    BITMAP bm{};
    if (!GetObjectW(image, sizeof bm, &bm))
        return;
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, image);
    BitBlt(dc, r.left + (r.right - r.left - bm.bmWidth) / 2,
           r.top + (r.bottom - r.top - bm.bmHeight) / 2, bm.bmWidth, bm.bmHeight, source, 0, 0,
           SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
}

} // namespace platform::gui::controls
