#include "platform/gui/paint/nonclient.h"

#include "platform/gui/default_procedure.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/paint/invalidate.h"
#include "platform/gui/paint/paint_state.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::paint {

FrameMetrics FrameOf(DWORD style, DWORD exStyle) {
    FrameMetrics m;
    if (style & WS_THICKFRAME)
        m.border = GetSystemMetrics(SM_CXFRAME);
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        m.border = GetSystemMetrics(SM_CXDLGFRAME);
    else if (style & WS_BORDER)
        m.border = GetSystemMetrics(SM_CXBORDER);
    if ((style & WS_CAPTION) == WS_CAPTION)
        m.caption = GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
    if (exStyle & WS_EX_CLIENTEDGE)
        m.edge = GetSystemMetrics(SM_CXEDGE);
    else if (exStyle & WS_EX_STATICEDGE)
        m.edge = GetSystemMetrics(SM_CXBORDER);
    return m;
}

} // namespace platform::gui::paint

BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle) {
    if (lpRect == nullptr)
        return FALSE;
    const platform::gui::paint::FrameMetrics m = platform::gui::paint::FrameOf(dwStyle, dwExStyle);
    const int side = m.border + m.edge;
    lpRect->left -= side;
    lpRect->right += side;
    lpRect->top -= side + m.caption;
    lpRect->bottom += side;
    return TRUE;
}

namespace platform::gui::paint {

CaptionParts CaptionOf(DWORD style, DWORD exStyle, SIZE window) {
    CaptionParts parts;
    const FrameMetrics m = FrameOf(style, exStyle);
    if (m.caption == 0)
        return parts;
    const int b = m.border;
    parts.caption = RECT{b, b, window.cx - b, b + m.caption - 1};
    const int buttonWidth = GetSystemMetrics(SM_CXSIZE) - 2;
    const int buttonHeight = m.caption - 5;
    const int top = b + 2;
    if (style & WS_SYSMENU) {
        parts.icon = RECT{b + 2, b + 1, b + 18, b + 17};
        parts.close =
            RECT{window.cx - b - 2 - buttonWidth, top, window.cx - b - 2, top + buttonHeight};
        if (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) {
            parts.maximize = RECT{parts.close.left - 2 - buttonWidth, top, parts.close.left - 2,
                                  top + buttonHeight};
            parts.minimize = RECT{parts.maximize.left - buttonWidth, top, parts.maximize.left,
                                  top + buttonHeight};
        }
    }
    return parts;
}

namespace {

struct WindowInfo {
    DWORD style = 0;
    DWORD exStyle = 0;
    SIZE size{};
    RECT client{}; // window coordinates
    bool active = false;
    std::u16string text;
    HICON icon = nullptr;
    bool found = false;
};

WindowInfo InfoOf(HWND hwnd) {
    WindowInfo info;
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* window = manager.FindLocked(hwnd);
    if (!window)
        return info;
    info.found = true;
    info.style = window->style;
    info.exStyle = window->exStyle;
    info.size = SIZE{window->windowRect.right - window->windowRect.left,
                     window->windowRect.bottom - window->windowRect.top};
    info.client = ClientBox(manager, *window);
    info.active = DataOf(*window).active;
    info.text = window->text;
    info.icon = CaptionIconOf(*window);
    return info;
}

void Fill(HDC dc, const RECT& r, int colour) {
    FillRect(dc, &r, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(colour + 1)));
}

// A caption button: a raised face with its glyph drawn in lines.
void Button(HDC dc, RECT r, int glyph) {
    if (r.right <= r.left)
        return;
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ old = SelectObject(dc, pen);
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    switch (glyph) {
    case HTCLOSE:
        for (int d = 0; d < 2; ++d) {
            MoveToEx(dc, cx - 4 + d, cy - 3, nullptr);
            LineTo(dc, cx + 3 + d, cy + 4);
            MoveToEx(dc, cx + 2 + d, cy - 3, nullptr);
            LineTo(dc, cx - 5 + d, cy + 4);
        }
        break;
    case HTMAXBUTTON: {
        const RECT box{cx - 4, cy - 4, cx + 5, cy + 4};
        FrameRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        const RECT bar{cx - 4, cy - 3, cx + 5, cy - 2};
        FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        break;
    }
    default: {
        const RECT bar{cx - 3, cy + 2, cx + 3, cy + 4};
        FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        break;
    }
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

} // namespace

LRESULT DefaultNcCalcSize(HWND hwnd, UINT, WPARAM wParam, LPARAM lParam) {
    RECT* r = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0]
                     : reinterpret_cast<RECT*>(lParam);
    if (!r)
        return 0;
    DWORD style = 0, exStyle = 0;
    {
        auto& manager = WindowManager::Current();
        auto guard = manager.Lock();
        Window* window = manager.FindLocked(hwnd);
        if (!window)
            return 0;
        style = window->style;
        exStyle = window->exStyle;
    }
    const FrameMetrics m = FrameOf(style, exStyle);
    const int side = m.border + m.edge;
    r->left += side;
    r->right -= side;
    r->top += side + m.caption;
    r->bottom -= side;
    if (r->right < r->left)
        r->right = r->left;
    if (r->bottom < r->top)
        r->bottom = r->top;
    return 0;
}

LRESULT DefaultNcPaint(HWND hwnd, UINT, WPARAM, LPARAM) {
    const WindowInfo info = InfoOf(hwnd);
    if (!info.found)
        return 0;
    const FrameMetrics m = FrameOf(info.style, info.exStyle);
    if (m.border == 0 && m.caption == 0 && m.edge == 0)
        return 0;
    HDC dc = GetWindowDC(hwnd);
    ExcludeClipRect(dc, info.client.left, info.client.top, info.client.right, info.client.bottom);
    RECT r{0, 0, info.size.cx, info.size.cy};
    if (m.border == 1) {
        FrameRect(dc, &r, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOWFRAME + 1)));
        InflateRect(&r, -1, -1);
    } else if (m.border > 1) {
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
        for (int i = 2; i < m.border; ++i) {
            FrameRect(dc, &r, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));
            InflateRect(&r, -1, -1);
        }
    }
    if (m.caption > 0) {
        const CaptionParts parts = CaptionOf(info.style, info.exStyle, info.size);
        const RECT& c = parts.caption;
        const COLORREF from =
            GetSysColor(info.active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
        const COLORREF to =
            GetSysColor(info.active ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
        TRIVERTEX v[2] = {{c.left, c.top, static_cast<COLOR16>(GetRValue(from) << 8),
                           static_cast<COLOR16>(GetGValue(from) << 8),
                           static_cast<COLOR16>(GetBValue(from) << 8), 0},
                          {c.right, c.bottom, static_cast<COLOR16>(GetRValue(to) << 8),
                           static_cast<COLOR16>(GetGValue(to) << 8),
                           static_cast<COLOR16>(GetBValue(to) << 8), 0}};
        GRADIENT_RECT mesh{0, 1};
        GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_H);
        Fill(dc, RECT{c.left, c.bottom, c.right, c.bottom + 1}, COLOR_BTNFACE);
        int textLeft = c.left + 3;
        if (parts.icon.right > parts.icon.left && info.icon) {
            DrawIconEx(dc, parts.icon.left, parts.icon.top, info.icon, 16, 16, 0, nullptr,
                       DI_NORMAL);
            textLeft = parts.icon.right + 2;
        }
        Button(dc, parts.close, HTCLOSE);
        Button(dc, parts.maximize, HTMAXBUTTON);
        Button(dc, parts.minimize, HTMINBUTTON);
        const LONG textRight = parts.minimize.right > parts.minimize.left ? parts.minimize.left
                               : parts.close.right > parts.close.left     ? parts.close.left
                                                                          : c.right;
        HFONT font = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0,
                                 DEFAULT_QUALITY, 0, u"Tahoma");
        HGDIOBJ oldFont = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(info.active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
        RECT text{textLeft, c.top, textRight - 2, c.bottom};
        DrawTextW(dc, info.text.c_str(), static_cast<int>(info.text.size()), &text,
                  DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        SelectObject(dc, oldFont);
        DeleteObject(font);
    }
    if (m.edge > 0) {
        RECT e{info.client.left - m.edge, info.client.top - m.edge, info.client.right + m.edge,
               info.client.bottom + m.edge};
        DrawEdge(dc, &e, m.edge == 2 ? EDGE_SUNKEN : BDR_SUNKENOUTER, BF_RECT);
    }
    ReleaseDC(hwnd, dc);
    return 0;
}

LRESULT DefaultNcHitTest(HWND hwnd, UINT, WPARAM, LPARAM lParam) {
    const POINT screen{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    RECT windowScreen{};
    if (!GetWindowRect(hwnd, &windowScreen) || !PtInRect(&windowScreen, screen))
        return HTNOWHERE;
    const WindowInfo info = InfoOf(hwnd);
    const POINT p{screen.x - windowScreen.left, screen.y - windowScreen.top};
    if (PtInRect(&info.client, p))
        return HTCLIENT;
    const CaptionParts parts = CaptionOf(info.style, info.exStyle, info.size);
    if (PtInRect(&parts.caption, p)) {
        if (PtInRect(&parts.close, p))
            return HTCLOSE;
        if (PtInRect(&parts.maximize, p))
            return HTMAXBUTTON;
        if (PtInRect(&parts.minimize, p))
            return HTMINBUTTON;
        if (PtInRect(&parts.icon, p))
            return HTSYSMENU;
        return HTCAPTION;
    }
    const FrameMetrics m = FrameOf(info.style, info.exStyle);
    if (!(info.style & WS_THICKFRAME) || m.border == 0)
        return m.border > 0 || m.edge > 0 ? HTBORDER : HTCLIENT;
    // Sizing borders: the corners take the caption's height along each edge.
    const int corner = GetSystemMetrics(SM_CYCAPTION);
    const bool left = p.x < m.border, right = p.x >= info.size.cx - m.border;
    const bool top = p.y < m.border, bottom = p.y >= info.size.cy - m.border;
    const bool nearLeft = p.x < corner, nearRight = p.x >= info.size.cx - corner;
    const bool nearTop = p.y < corner, nearBottom = p.y >= info.size.cy - corner;
    if ((top && nearLeft) || (left && nearTop))
        return HTTOPLEFT;
    if ((top && nearRight) || (right && nearTop))
        return HTTOPRIGHT;
    if ((bottom && nearLeft) || (left && nearBottom))
        return HTBOTTOMLEFT;
    if ((bottom && nearRight) || (right && nearBottom))
        return HTBOTTOMRIGHT;
    if (left)
        return HTLEFT;
    if (right)
        return HTRIGHT;
    if (top)
        return HTTOP;
    if (bottom)
        return HTBOTTOM;
    return HTBORDER;
}

LRESULT DefaultNcActivate(HWND hwnd, UINT, WPARAM wParam, LPARAM) {
    {
        auto& manager = WindowManager::Current();
        auto guard = manager.Lock();
        Window* window = manager.FindLocked(hwnd);
        if (!window)
            return TRUE;
        DataOf(*window).active = wParam != FALSE;
    }
    SendMessageW(hwnd, WM_NCPAINT, 1, 0);
    return TRUE;
}

} // namespace platform::gui::paint
