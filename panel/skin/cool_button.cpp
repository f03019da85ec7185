// CCoolButton: the double-buffered paint over the parent's background, the default procedure
// with its visible-style guard, hover and the BS_NOTIFY mouse commands. The drawing steps are
// in cool_button_draw.cpp.
#include "panel/skin/cool_button.h"

#include "panel/skin/cool_draw.h"

BEGIN_MESSAGE_MAP(CCoolButton, CButton)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_MOUSEMOVE()
ON_WM_DESTROY()
END_MESSAGE_MAP()

CCoolButton::CCoolButton() {
    StoreLook(0);
    m_nBlend = 255;
}

CCoolButton::~CCoolButton() {
    CCoolButton::OnSchemeChanged();
}

void CCoolButton::OnSchemeChanged() {
    m_pBuffer.reset();
    m_pBackground.reset();
    m_pPressed.reset();
    m_pNormal.reset();
}

void CCoolButton::CopyParentBackground(CDC* pWindowDC, int width, int height) {
    if (!m_pBackground) {
        m_pBackground = std::make_unique<CCoolBitmap>();
        m_pBackground->CreateCompatibleBitmap(pWindowDC, width, height);
    }
    RECT area{};
    CCoolBitmap* parent = ParentBackground(this, &area);
    if (parent == nullptr) {
        m_pBackground.reset();
        return;
    }
    POINT origin{0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    m_pBackground->Realize();
    CCoolDC cache;
    cache.CreateCompatibleDC(pWindowDC);
    HGDIOBJ old = ::SelectObject(cache.m_hDC, m_pBackground->m_hObject);
    DrawBitmap(parent, &cache, 0, 0, width, height, origin.x - area.left, origin.y - area.top,
               width, height);
    ::SelectObject(cache.m_hDC, old);
    cache.DeleteDC();
    m_pBackground->Park(TRUE);
}

void CCoolButton::OnPaint() {
    CaptureAnchor(this);
    const DWORD style = GetStyle();
    const UINT type = style & BS_TYPEMASK;
    CDC window;
    window.Attach(::GetDC(m_hWnd));
    PAINTSTRUCT ps{};
    ::BeginPaint(m_hWnd, &ps);
    RECT client{};
    GetClientRect(&client);
    const int width = client.right, height = client.bottom;
    if (m_pBuffer) {
        m_pBuffer->Realize();
    } else {
        m_pBuffer = std::make_unique<CCoolBitmap>();
        m_pBuffer->CreateCompatibleBitmap(&window, width, height);
    }
    auto font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    if (type == BS_GROUPBOX) {
        HGDIOBJ oldFont = font != nullptr ? ::SelectObject(window.m_hDC, font) : nullptr;
        DrawGroupBox(&window);
        if (oldFont != nullptr)
            ::SelectObject(window.m_hDC, oldFont);
    } else {
        CCoolDC memory;
        memory.CreateCompatibleDC(&window);
        HGDIOBJ oldBitmap = ::SelectObject(memory.m_hDC, m_pBuffer->m_hObject);
        if (!m_pBackground || (style & BS_FLAT))
            CopyParentBackground(&window, width, height);
        if (m_pBackground)
            DrawBitmap(m_pBackground.get(), &memory, 0, 0);
        HGDIOBJ oldFont = font != nullptr ? ::SelectObject(memory.m_hDC, font) : nullptr;
        switch (type) {
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON:
            DrawPushButton(&memory);
            break;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
            if (style & BS_PUSHLIKE)
                DrawPushLike(&memory);
            else
                DrawCheckBox(&memory);
            break;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            if (style & BS_PUSHLIKE)
                DrawPushLike(&memory);
            else
                DrawRadioButton(&memory);
            break;
        default:
            break; // the background only
        }
        const RECT& u = ps.rcPaint;
        window.BitBlt(u.left, u.top, u.right - u.left, u.bottom - u.top, &memory, u.left, u.top,
                      SRCCOPY);
        if (oldFont != nullptr)
            ::SelectObject(memory.m_hDC, oldFont);
        ::SelectObject(memory.m_hDC, oldBitmap);
        m_pBuffer->Park(FALSE);
        memory.DeleteDC();
    }
    ::EndPaint(m_hWnd, &ps);
    ::ReleaseDC(m_hWnd, window.Detach());
}

LRESULT CCoolButton::GuardedDefault(UINT message, WPARAM wParam, LPARAM lParam) {
    const DWORD style = GetStyle();
    if (!(style & WS_VISIBLE))
        return CButton::DefWindowProc(message, wParam, lParam);
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(style & ~WS_VISIBLE));
    const LRESULT result = CButton::DefWindowProc(message, wParam, lParam);
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(GetStyle() | WS_VISIBLE));
    return result;
}

void CCoolButton::InvalidateWithParent() {
    if (GetExStyle() & WS_EX_TRANSPARENT) {
        HWND parent = ::GetParent(m_hWnd);
        RECT r{};
        GetWindowRect(&r);
        ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        ::InvalidateRect(parent, &r, TRUE);
    }
    Invalidate(TRUE);
}

void CCoolButton::TellMainWindow(WPARAM id) {
    CWnd* main = AfxGetMainWnd();
    if (main != nullptr && main->m_hWnd != nullptr)
        main->SendMessage(WM_SETMESSAGESTRING, id, 0);
}

LRESULT CCoolButton::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        m_bFocused = message == WM_SETFOCUS;
        m_bHot = 0;
        InvalidateWithParent();
        return GuardedDefault(message, wParam, lParam);
    case WM_ENABLE: {
        OnSchemeChanged();
        const LRESULT result = GuardedDefault(message, wParam, lParam);
        Invalidate(TRUE);
        return result;
    }
    case WM_SETTEXT:
    case BM_SETCHECK:
    case BM_SETSTATE:
    case WM_UPDATEUISTATE: {
        const LRESULT result = GuardedDefault(message, wParam, lParam);
        Invalidate(TRUE);
        return result;
    }
    case WM_SIZE:
        OnSchemeChanged();
        break;
    case WM_DISPLAYCHANGE:
        if (m_pBuffer && static_cast<WPARAM>(m_pBuffer->GetBitsPixel()) != wParam) {
            OnSchemeChanged();
            Invalidate(TRUE);
        }
        break;
    case WM_NCPAINT:
        return 0;
    case WM_CONTEXTMENU: {
        const LRESULT result = CButton::DefWindowProc(message, wParam, lParam);
        if (m_bHot) {
            m_bHot = 0;
            TellMainWindow(0);
            Invalidate(TRUE);
        }
        return result;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        if (GetStyle() & BS_NOTIFY)
            ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), message),
                           reinterpret_cast<LPARAM>(m_hWnd));
        break;
    default: {
        LRESULT result = 0;
        if (AnswerSchemeMessage(message, wParam, lParam, &result) ||
            AnswerAnchorMessage(message, lParam, &result))
            return result;
        break;
    }
    }
    return CButton::DefWindowProc(message, wParam, lParam);
}

void CCoolButton::OnMouseMove(UINT, CPoint) {
    if (m_nHoverTimer == 0) {
        m_nHoverTimer = SetTimer(kHoverTimer, kHoverPeriod, &HoverTimerProc);
        m_bHot = 1;
        InvalidateWithParent();
        TellMainWindow(static_cast<WPARAM>(GetDlgCtrlID()));
    }
    Default();
}

void CCoolButton::HoverTimerProc(HWND hWnd, UINT, UINT_PTR nIDEvent, DWORD) {
    if (auto* button = dynamic_cast<CCoolButton*>(CWnd::FromHandlePermanent(hWnd)))
        button->OnHoverTimer(nIDEvent);
}

void CCoolButton::OnHoverTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kHoverTimer)
        return;
    POINT cursor{};
    ::GetCursorPos(&cursor);
    RECT r{};
    GetWindowRect(&r);
    if (::PtInRect(&r, cursor))
        return;
    KillTimer(kHoverTimer);
    m_nHoverTimer = 0;
    m_bHot = 0;
    InvalidateWithParent();
    TellMainWindow(0);
}

void CCoolButton::OnDestroy() {
    if (m_nHoverTimer != 0) {
        KillTimer(kHoverTimer);
        m_nHoverTimer = 0;
    }
    CButton::OnDestroy();
}
