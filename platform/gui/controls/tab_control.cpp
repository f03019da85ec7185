#include "platform/gui/controls/tab_control.h"

#include <algorithm>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/control_paint.h"
#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

namespace {

// Tabs are a padding of 6 pixels either side of their text, as tall as the text plus 7; the
// first starts 2 pixels in, and the current one stands 2 pixels out of the row.
int RowHeight(HWND hwnd, const TabData& data) {
    if (data.fixedHeight > 0)
        return data.fixedHeight;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectControlFont(dc, data.font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    DeleteDC(dc);
    return metrics.tmHeight + 7;
}

std::vector<RECT> TabRects(HWND hwnd, const TabData& data) {
    std::vector<RECT> rects;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectControlFont(dc, data.font);
    const int height = RowHeight(hwnd, data);
    int x = 2;
    for (const TabItem& item : data.items) {
        int width = data.fixedWidth;
        if (width <= 0) {
            SIZE size{};
            GetTextExtentPoint32W(dc, item.text.c_str(), static_cast<int>(item.text.size()), &size);
            width = size.cx + 12;
        }
        rects.push_back(RECT{x, 2, x + width, 2 + height});
        x += width;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return rects;
}

LRESULT Notify(HWND hwnd, UINT code) {
    NMHDR header{};
    return NotifyParent(hwnd, header, code);
}

// A person's choice: the parent may refuse it in TCN_SELCHANGING.
void Choose(HWND hwnd, TabData& data, int index) {
    if (index < 0 || index >= static_cast<int>(data.items.size()) || index == data.current)
        return;
    if (Notify(hwnd, TCN_SELCHANGING))
        return;
    data.current = index;
    InvalidateRect(hwnd, nullptr, TRUE);
    Notify(hwnd, TCN_SELCHANGE);
}

int HitTest(HWND hwnd, const TabData& data, POINT p, UINT* flags) {
    const std::vector<RECT> rects = TabRects(hwnd, data);
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (PtInRect(&rects[i], p)) {
            if (flags != nullptr)
                *flags = TCHT_ONITEMLABEL;
            return static_cast<int>(i);
        }
    if (flags != nullptr)
        *flags = TCHT_NOWHERE;
    return -1;
}

void Fill(HDC dc, const RECT& r, int colour) {
    if (r.right > r.left && r.bottom > r.top)
        FillRect(dc, &r, GetSysColorBrush(colour));
}

// A tab standing on the page's frame at `bottom`: its face, a bright left and top line with
// the top corners cut, and a two-pixel shadow on the right that stops above the frame.
void DrawTab(HDC dc, const RECT& r, int bottom) {
    Fill(dc, RECT{r.left + 1, r.top + 1, r.right - 2, bottom}, COLOR_3DFACE);
    Fill(dc, RECT{r.left, r.top + 2, r.left + 1, bottom}, COLOR_BTNHIGHLIGHT);
    Fill(dc, RECT{r.left + 1, r.top + 1, r.left + 2, r.top + 2}, COLOR_BTNHIGHLIGHT);
    Fill(dc, RECT{r.left + 2, r.top, r.right - 2, r.top + 1}, COLOR_BTNHIGHLIGHT);
    Fill(dc, RECT{r.right - 2, r.top + 1, r.right - 1, bottom}, COLOR_BTNSHADOW);
    Fill(dc, RECT{r.right - 1, r.top + 2, r.right, bottom}, COLOR_3DDKSHADOW);
}

void Paint(HWND hwnd, HDC dc, TabData& data) {
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, ParentColour(hwnd, dc, WM_CTLCOLORSTATIC));
    const std::vector<RECT> rects = TabRects(hwnd, data);
    const int rowBottom = 2 + RowHeight(hwnd, data);
    // The display area's raised frame, under the row.
    RECT frame{client.left, rowBottom, client.right, client.bottom};
    DrawEdge(dc, &frame, EDGE_RAISED, BF_RECT | BF_SOFT);
    HGDIOBJ old = SelectControlFont(dc, data.font);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    // The other tabs first, then the current one over its neighbours' edges: it stands 2
    // pixels out of the row and opens the frame's top line beneath it.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (static_cast<int>(i) != data.current)
            order.push_back(i);
    if (data.current >= 0 && data.current < static_cast<int>(rects.size()))
        order.push_back(static_cast<std::size_t>(data.current));
    for (std::size_t i : order) {
        const bool current = static_cast<int>(i) == data.current;
        if (current) {
            const RECT r{rects[i].left - 2, rects[i].top - 2, rects[i].right + 2, rowBottom};
            DrawTab(dc, r, rowBottom);
            Fill(dc, RECT{r.left + 1, rowBottom, r.right - 2, rowBottom + 2}, COLOR_3DFACE);
        } else {
            DrawTab(dc, rects[i], rowBottom);
        }
        RECT text = rects[i];
        if (current)
            OffsetRect(&text, 0, -1);
        DrawControlText(dc, data.items[i].text, text, DT_SINGLELINE | DT_CENTER | DT_VCENTER,
                        enabled, GetSysColor(COLOR_BTNTEXT));
        if (current && data.focus) {
            RECT focus = text;
            InflateRect(&focus, -3, -3);
            DrawFocusRect(dc, &focus);
        }
    }
    SelectObject(dc, old);
}

} // namespace

LRESULT TabControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    TabData* data = ControlData<TabData>(hwnd, message);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    const int count = static_cast<int>(data->items.size());
    LRESULT drawn = 0;
    if (DrawnControlMessage(
            hwnd, message, wParam, data->font, [&] { RedrawIfAsked(hwnd, lParam); },
            [&](HDC dc) { Paint(hwnd, dc, *data); }, &drawn))
        return drawn;
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
    case TCM_GETITEMCOUNT:
        return count;
    case TCM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        if (item == nullptr || index < 0)
            return -1;
        const int at = std::min(index, count);
        TabItem tab;
        if ((item->mask & TCIF_TEXT) && item->pszText != nullptr)
            tab.text = item->pszText;
        if (item->mask & TCIF_IMAGE)
            tab.image = item->iImage;
        if (item->mask & TCIF_PARAM)
            tab.param = item->lParam;
        data->items.insert(data->items.begin() + at, std::move(tab));
        // The first tab becomes the current one; later ones keep the current tab in place.
        if (data->current < 0)
            data->current = 0;
        else if (data->current >= at)
            ++data->current;
        InvalidateRect(hwnd, nullptr, TRUE);
        return at;
    }
    case TCM_SETITEMW:
    case TCM_GETITEMW: {
        auto* item = reinterpret_cast<TCITEMW*>(lParam);
        if (item == nullptr || index < 0 || index >= count)
            return FALSE;
        TabItem& tab = data->items[static_cast<std::size_t>(index)];
        if (message == TCM_SETITEMW) {
            if ((item->mask & TCIF_TEXT) && item->pszText != nullptr)
                tab.text = item->pszText;
            if (item->mask & TCIF_IMAGE)
                tab.image = item->iImage;
            if (item->mask & TCIF_PARAM)
                tab.param = item->lParam;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        if ((item->mask & TCIF_TEXT) && item->pszText != nullptr && item->cchTextMax > 0) {
            const std::size_t n = std::min<std::size_t>(tab.text.size(), item->cchTextMax - 1);
            tab.text.copy(item->pszText, n);
            item->pszText[n] = 0;
        }
        if (item->mask & TCIF_IMAGE)
            item->iImage = tab.image;
        if (item->mask & TCIF_PARAM)
            item->lParam = tab.param;
        return TRUE;
    }
    case TCM_DELETEITEM:
        if (index < 0 || index >= count)
            return FALSE;
        data->items.erase(data->items.begin() + index);
        if (data->current == index)
            data->current = data->items.empty() ? -1 : std::min(index, count - 2);
        else if (data->current > index)
            --data->current;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case TCM_DELETEALLITEMS:
        data->items.clear();
        data->current = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case TCM_GETCURSEL:
    case TCM_GETCURFOCUS:
        return data->current;
    case TCM_SETCURSEL:
    case TCM_SETCURFOCUS: {
        // Set by the program: no notification.
        if (index < 0 || index >= count)
            return -1;
        const int old = data->current;
        data->current = index;
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case TCM_GETITEMRECT: {
        if (index < 0 || index >= count || lParam == 0)
            return FALSE;
        *reinterpret_cast<RECT*>(lParam) = TabRects(hwnd, *data)[static_cast<std::size_t>(index)];
        return TRUE;
    }
    case TCM_HITTEST: {
        auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
        if (info == nullptr)
            return -1;
        return HitTest(hwnd, *data, info->pt, &info->flags);
    }
    case TCM_ADJUSTRECT: {
        // Display area from window rectangle (FALSE) or back (TRUE).
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (r == nullptr)
            return 0;
        const int top = 2 + RowHeight(hwnd, *data);
        if (wParam) {
            r->left -= 4;
            r->right += 4;
            r->top -= top + 2;
            r->bottom += 4;
        } else {
            r->left += 4;
            r->right -= 4;
            r->top += top + 2;
            r->bottom -= 4;
        }
        return 0;
    }
    case TCM_SETITEMSIZE: {
        const LRESULT old = MAKELRESULT(data->fixedWidth, data->fixedHeight);
        data->fixedWidth = LOWORD(lParam);
        data->fixedHeight = HIWORD(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case TCM_GETROWCOUNT:
        return 1;
    case TCM_SETITEMEXTRA:
    case TCM_SETIMAGELIST:
    case TCM_GETIMAGELIST:
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        const int hit = HitTest(hwnd, *data, p, nullptr);
        if (hit >= 0) {
            if (!(StyleOf(hwnd) & TCS_FOCUSNEVER) && GetFocus() != hwnd)
                SetFocus(hwnd);
            Choose(hwnd, *data, hit);
        }
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_LEFT || wParam == VK_RIGHT) {
            Choose(hwnd, *data, data->current + (wParam == VK_LEFT ? -1 : 1));
            return 0;
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        data->focus = message == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
