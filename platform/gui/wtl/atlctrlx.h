// The hyperlink control: a static text shown as a link (underlined, blue; purple once
// visited) with a hand cursor over it and its target as a tooltip; a click on the text, Space
// or Enter opens the target with the shell.
#pragma once

#include <string>

#include "platform/gui/dialogs/shellapi.h"
#include "platform/gui/wtl/atlctrls.h"

namespace WTL {

// Turns a static control, taken over through SubclassWindow, into a link that opens its target
// with the shell. SubclassWindow runs Init, which builds the underlined font, measures the text
// into m_rcLink and registers that rectangle with a tooltip. Painting, the hand cursor and mouse
// clicks all work against m_rcLink, so it has to be measured again when the label changes. Mouse
// and keyboard both end in Navigate, which on success marks the link visited and repaints. The
// handlers call Navigate through T, so a deriving class can supply its own.
template <class T, class TBase = ATL::CWindow>
class CHyperLinkImpl : public ATL::CWindowImpl<T, TBase> {
public:
    std::u16string m_lpstrLabel;     // the shown text (the window's text when empty)
    std::u16string m_lpstrHyperLink; // the target (the label when empty)
    COLORREF m_clrLink = RGB(0, 0, 255);
    COLORREF m_clrVisited = RGB(128, 0, 128);
    bool m_bVisited = false;
    bool m_bFocus = false;
    // In client coordinates and only as large as the text, so the rest of the control does not
    // react to clicks.
    RECT m_rcLink{};
    // Owned here and freed in the destructor; while it is null, painting and measuring fall back
    // to the stock GUI font.
    HFONT m_hFontLink = nullptr;
    HWND m_hWndTip = nullptr;

    CHyperLinkImpl() = default;
    ~CHyperLinkImpl() override {
        if (m_hFontLink != nullptr)
            ::DeleteObject(m_hFontLink);
    }

    BOOL SubclassWindow(HWND hWnd) {
        if (!ATL::CWindowImpl<T, TBase>::SubclassWindow(hWnd))
            return FALSE;
        // Runs only after the base has attached the window, since it reads the control's font,
        // style and text through m_hWnd.
        Init();
        return TRUE;
    }
    void SetLabel(LPCWSTR lpstrLabel) {
        m_lpstrLabel = lpstrLabel != nullptr ? lpstrLabel : u"";
        // Before the window is attached there is nothing to measure; Init does it later with the
        // label stored here.
        if (this->m_hWnd != nullptr) {
            CalcLabelRect();
            this->Invalidate();
        }
    }
    void SetHyperLink(LPCWSTR lpstrLink) {
        m_lpstrHyperLink = lpstrLink != nullptr ? lpstrLink : u"";
        // Does nothing until the tooltip exists; Init then reads the stored target itself.
        UpdateTip();
    }
    // Opens the target; visited on success.
    bool Navigate() {
        const std::u16string target = Target();
        const auto result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, u"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports success with a value above 32, so a result of 2 (file not found)
        // leaves the link unvisited.
        if (result <= 32)
            return false;
        m_bVisited = true;
        this->Invalidate();
        return true;
    }

    BEGIN_MSG_MAP(CHyperLinkImpl)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SETFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMessage)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_NCHITTEST, OnNcHitTest)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(this->m_hWnd, &ps);
        if (dc != nullptr) {
            RECT client{};
            this->GetClientRect(&client);
            HWND parent = this->GetParent();
            // The parent picks the background brush, so the link blends into a dialog with its own
            // colours. The parent may also change the DC while answering, so the font, background
            // mode and text colour are set after this call.
            auto brush = reinterpret_cast<HBRUSH>(
                ::SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                               reinterpret_cast<LPARAM>(this->m_hWnd)));
            ::FillRect(dc, &client, brush != nullptr ? brush : ::GetSysColorBrush(COLOR_3DFACE));
            HGDIOBJ old =
                ::SelectObject(dc, m_hFontLink != nullptr ? static_cast<HGDIOBJ>(m_hFontLink)
                                                          : ::GetStockObject(DEFAULT_GUI_FONT));
            ::SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, m_bVisited ? m_clrVisited : m_clrLink);
            const std::u16string label = Label();
            // DrawTextW gets a copy of the rectangle. DT_LEFT is enough for centred and
            // right-aligned controls too, because CalcLabelRect has already moved the left edge.
            RECT text = m_rcLink;
            ::DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text,
                        DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
            if (m_bFocus)
                ::DrawFocusRect(dc, &m_rcLink);
            ::SelectObject(dc, old);
        }
        ::EndPaint(this->m_hWnd, &ps);
        return 0;
    }
    // Claims the erase as done: OnPaint fills the whole client area itself, and erasing first
    // would only add flicker.
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnFocus(UINT uMsg, WPARAM, LPARAM, BOOL&) {
        m_bFocus = uMsg == WM_SETFOCUS;
        this->Invalidate();
        return 0;
    }
    LRESULT OnMouseMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        Relay(uMsg, wParam, lParam);
        // The tooltip only needs to see the move; the message still goes on to the control's
        // normal handling.
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
        Relay(uMsg, wParam, lParam);
        // Capturing the mouse brings the button release here even when it happens outside the
        // control, so a press can be cancelled by dragging off the text.
        if (::PtInRect(&m_rcLink, PointOf(lParam))) {
            this->SetFocus();
            ::SetCapture(this->m_hWnd);
        }
        return 0;
    }
    LRESULT OnLButtonUp(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
        Relay(uMsg, wParam, lParam);
        // Holding the capture shows that the press began on the link. It is released before
        // Navigate, so the mouse is free while the shell opens the target.
        if (::GetCapture() == this->m_hWnd) {
            ::ReleaseCapture();
            if (::PtInRect(&m_rcLink, PointOf(lParam)))
                static_cast<T*>(this)->Navigate();
        }
        return 0;
    }
    LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        POINT p{};
        ::GetCursorPos(&p);
        this->ScreenToClient(&p);
        if (::PtInRect(&m_rcLink, p)) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            // TRUE stops further cursor handling, which would replace the hand; off the text the
            // message passes on and the usual cursor appears.
            return TRUE;
        }
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL&) {
        if (wParam == u'\r' || wParam == u' ')
            static_cast<T*>(this)->Navigate();
        return 0;
    }
    // Makes the dialog manager hand character messages to the control, where OnChar looks for
    // Space, instead of treating them as mnemonics.
    LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&) { return DLGC_WANTCHARS; }
    // A static control may report itself as transparent to the mouse; answering HTCLIENT keeps the
    // mouse messages coming here.
    LRESULT OnNcHitTest(UINT, WPARAM, LPARAM, BOOL&) { return HTCLIENT; }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        if (m_hWndTip != nullptr && ::IsWindow(m_hWndTip))
            ::DestroyWindow(m_hWndTip);
        m_hWndTip = nullptr;
        bHandled = FALSE;
        return 0;
    }

private:
    static POINT PointOf(LPARAM lParam) {
        // The casts to SHORT keep the sign: with the mouse captured, a point left of the control
        // arrives as 0xFFFB and must become -5, not 65531.
        return POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    }
    std::u16string Label() const {
        if (!m_lpstrLabel.empty())
            return m_lpstrLabel;
        // Holds 255 characters and the terminator; a longer window text is cut.
        WCHAR text[256] = {};
        ::GetWindowTextW(this->m_hWnd, text, 256);
        return text;
    }
    std::u16string Target() const { return m_lpstrHyperLink.empty() ? Label() : m_lpstrHyperLink; }
    // The link font (the window's, underlined), the text's rectangle, the tooltip.
    void Init() {
        this->ModifyStyle(0, SS_NOTIFY);
        HFONT base = this->GetFont();
        LOGFONTW log{};
        if (::GetObjectW(base != nullptr ? static_cast<HGDIOBJ>(base)
                                         : ::GetStockObject(DEFAULT_GUI_FONT),
                         sizeof log, &log) != 0) {
            log.lfUnderline = TRUE;
            m_hFontLink = ::CreateFontIndirectW(&log);
        }
        CalcLabelRect();
        m_hWndTip =
            ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0,
                              0, 0, 0, this->m_hWnd, nullptr, nullptr, nullptr);
        if (m_hWndTip != nullptr) {
            TOOLINFOW tool{};
            tool.cbSize = sizeof tool;
            tool.hwnd = this->m_hWnd;
            tool.uId = 0;
            tool.rect = m_rcLink;
            const std::u16string target = Target();
            // The string only has to live until SendMessageW returns, which the local does.
            tool.lpszText = const_cast<LPWSTR>(target.c_str());
            ::SendMessageW(m_hWndTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
    void UpdateTip() {
        if (m_hWndTip == nullptr)
            return;
        // The tool is found by hwnd and uId; the zeroed uId matches the 0 that Init registered.
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = this->m_hWnd;
        const std::u16string target = Target();
        tool.lpszText = const_cast<LPWSTR>(target.c_str());
        ::SendMessageW(m_hWndTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    void CalcLabelRect() {
        RECT client{};
        this->GetClientRect(&client);
        const std::u16string label = Label();
        HDC dc = ::CreateCompatibleDC(nullptr);
        HGDIOBJ old =
            ::SelectObject(dc, m_hFontLink != nullptr ? static_cast<HGDIOBJ>(m_hFontLink)
                                                      : ::GetStockObject(DEFAULT_GUI_FONT));
        SIZE size{};
        ::GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &size);
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
        const DWORD style = this->GetStyle();
        // In a client 200 wide, a text 60 wide starts at 70 when centred and at 140 when
        // right-aligned; other styles start at 0.
        int left = 0;
        if ((style & SS_TYPEMASK) == SS_CENTER)
            left = (client.right - size.cx) / 2;
        else if ((style & SS_TYPEMASK) == SS_RIGHT)
            left = client.right - size.cx;
        m_rcLink = RECT{left, 0, left + size.cx, size.cy};
    }
    void Relay(UINT uMsg, WPARAM wParam, LPARAM lParam) {
        if (m_hWndTip == nullptr)
            return;
        MSG msg{this->m_hWnd, uMsg, wParam, lParam, 0, {0, 0}};
        ::SendMessageW(m_hWndTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }
};

class CHyperLink : public CHyperLinkImpl<CHyperLink> {
public:
    DECLARE_WND_CLASS(u"WTL_HyperLink")
};

} // namespace WTL

#ifndef _WTL_NO_AUTOMATIC_NAMESPACE
using namespace WTL;
#endif
