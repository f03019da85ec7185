// The test container with a patterned background.
#include "panel/skin/tests/backdrop.h"

#include "panel/skin/cool_draw.h"

namespace skin_test {

BOOL Backdrop::Make(int width, int height) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"QxBackdrop";
    RegisterClassExW(&wc); // once per program; a second registration fails harmlessly
    if (!CreateEx(0, u"QxBackdrop", u"Backdrop", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                  RECT{0, 0, width, height}, nullptr, 0))
        return FALSE;
    Repaint(0);
    return TRUE;
}

COLORREF Backdrop::PatternAt(int x, int y) const {
    return RGB((x * 3 + tint_) % 256, (y * 5) % 256, 77);
}

void Backdrop::Repaint(int tint) {
    tint_ = tint;
    Repaint([this](CDC& dc, const RECT& client) {
        for (int y = 0; y < client.bottom; ++y)
            for (int x = 0; x < client.right; ++x)
                dc.SetPixel(x, y, PatternAt(x, y));
    });
}

void Backdrop::Repaint(const std::function<void(CDC& dc, const RECT& client)>& painter) {
    RECT client{};
    GetClientRect(&client);
    CClientDC window(this);
    background_ = std::make_unique<CCoolBitmap>();
    background_->CreateCompatibleBitmap(&window, client.right, client.bottom);
    CDC memory;
    memory.CreateCompatibleDC(&window);
    HGDIOBJ old = ::SelectObject(memory.m_hDC, background_->m_hObject);
    painter(memory, client);
    ::SelectObject(memory.m_hDC, old);
    Invalidate(FALSE);
}

BOOL Backdrop::GetBkBitmap(CCoolBitmap** ppBitmap) {
    if (ppBitmap == nullptr)
        return FALSE;
    *ppBitmap = background_.get();
    return TRUE;
}

BOOL Backdrop::GetBkRect(LPRECT lpRect) {
    if (lpRect == nullptr)
        return FALSE;
    GetClientRect(lpRect);
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(lpRect), 2);
    return TRUE;
}

LRESULT Backdrop::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COOL_GETBKBITMAP:
        return answerBackground ? GetBkBitmap(reinterpret_cast<CCoolBitmap**>(lParam)) : 0;
    case WM_COOL_GETBKRECT:
        return answerBackground ? GetBkRect(reinterpret_cast<LPRECT>(lParam)) : 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        CDC dc;
        dc.Attach(::BeginPaint(m_hWnd, &ps));
        DrawBitmap(background_.get(), &dc, 0, 0);
        dc.Detach();
        ::EndPaint(m_hWnd, &ps);
        return 0;
    }
    case WM_COMMAND:
        commands.push_back({LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
        return 0;
    case WM_SETMESSAGESTRING:
        messageStrings.emplace_back(wParam, lParam);
        return 0;
    default:
        break;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

} // namespace skin_test
