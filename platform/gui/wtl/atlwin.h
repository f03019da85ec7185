// The ATL window classes as the diagnostics tool uses them, from their documented behaviour:
// CWindow (a handle with the window routines as members), message maps and their macros,
// CWindowImpl (a window class of the program's own whose messages go to its map) and
// CDialogImpl (modal and modeless dialogs from the program's resources).
#pragma once

#include <cstdint>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/dialogs/winuser_menus.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"
#include "platform/gui/winuser.h"
#include "platform/gui/wtl/window_objects.h"

namespace ATL {

// A rectangle given by pointer or by reference.
class _U_RECT {
public:
    // Stores the address alone, so the rectangle has to outlive this object; a temporary made for
    // an argument lasts until the call returns. nullptr means no rectangle, which CWindow::Create
    // replaces with rcDefault.
    _U_RECT(LPRECT lpRect) : m_lpRect(lpRect) {}
    _U_RECT(RECT& rc) : m_lpRect(&rc) {}
    LPRECT m_lpRect;
};

// A menu handle or a child's identifier.
class _U_MENUorID {
public:
    _U_MENUorID(HMENU hMenu) : m_hMenu(hMenu) {}
    _U_MENUorID(UINT nID) : m_hMenu(reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID))) {}
    HMENU m_hMenu;
};

// A resource's name given as a string or a number; both end up in one pointer, as the resource
// routines take them.
class _U_STRINGorID {
public:
    _U_STRINGorID(LPCWSTR lpString) : m_lpstr(lpString) {}
    // This pointer holds the number itself in its low 16 bits, so it must not be read as text.
    _U_STRINGorID(UINT nID) : m_lpstr(MAKEINTRESOURCEW(nID)) {}
    LPCWSTR m_lpstr;
};

// A rectangle's extent as the window routines take it: with CW_USEDEFAULT as the left or top
// edge it wraps round to CW_USEDEFAULT, the default size, as on Windows.
inline int ExtentOf(LONG from, LONG to) {
    // Unsigned subtraction wraps where signed subtraction would overflow: with 0x80000000 as the
    // left edge and 0 as the right, 0 - 0x80000000 is 0x80000000 again. Ordinary edges such as 10
    // and 110 give 100.
    return static_cast<int>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
}

// A plain holder of a window handle that does not own the window: it has no destructor to destroy
// it, and copies share the same handle. When one object destroys the window, the handle in a copy
// is not cleared.
class CWindow {
public:
    static RECT rcDefault;
    HWND m_hWnd = nullptr;

    CWindow(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
    CWindow& operator=(HWND hWnd) {
        m_hWnd = hWnd;
        return *this;
    }
    operator HWND() const { return m_hWnd; }
    void Attach(HWND hWndNew) { m_hWnd = hWndNew; }
    // Gives up the handle and leaves the window alive; from then on the caller looks after it.
    HWND Detach() {
        HWND hWnd = m_hWnd;
        m_hWnd = nullptr;
        return hWnd;
    }

    // The default for MenuOrID is 0U because a plain 0 converts equally well to HMENU and to UINT
    // and would not compile.
    HWND Create(LPCWSTR lpstrWndClass, HWND hWndParent, _U_RECT rect = nullptr,
                LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0, DWORD dwExStyle = 0,
                _U_MENUorID MenuOrID = 0U, LPVOID lpCreateParam = nullptr) {
        if (rect.m_lpRect == nullptr)
            rect.m_lpRect = &rcDefault;
        // The handle is overwritten even when creation fails, which leaves null, so a window
        // already held here has to be detached first or its handle is lost.
        m_hWnd = ::CreateWindowExW(
            dwExStyle, lpstrWndClass, szWindowName, dwStyle, rect.m_lpRect->left,
            rect.m_lpRect->top, ExtentOf(rect.m_lpRect->left, rect.m_lpRect->right),
            ExtentOf(rect.m_lpRect->top, rect.m_lpRect->bottom), hWndParent, MenuOrID.m_hMenu,
            platform::gui::wtl::ResourceInstance(), lpCreateParam);
        return m_hWnd;
    }
    BOOL DestroyWindow() {
        // The handle is cleared after success; on failure it stays, so the object still refers to
        // the window.
        if (!::DestroyWindow(m_hWnd))
            return FALSE;
        m_hWnd = nullptr;
        return TRUE;
    }

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    // Returns before the message is handled, so whatever the parameters point to has to stay alive
    // after this call. The result tells whether the message was queued, not what came of it.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
    BOOL Invalidate(BOOL bErase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, bErase); }
    BOOL InvalidateRect(const RECT* lpRect, BOOL bErase = TRUE) {
        return ::InvalidateRect(m_hWnd, lpRect, bErase);
    }
    // Turning redraw back on need not repaint what changed meanwhile; follow it with Invalidate.
    void SetRedraw(BOOL bRedraw = TRUE) { SendMessage(WM_SETREDRAW, bRedraw); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    HWND GetTopLevelParent() const { return ::GetAncestor(m_hWnd, GA_ROOT); }
    HWND GetDlgItem(int nID) const { return ::GetDlgItem(m_hWnd, nID); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    UINT GetDlgItemInt(int nID, BOOL* lpTrans = nullptr, BOOL bSigned = TRUE) const {
        return ::GetDlgItemInt(m_hWnd, nID, lpTrans, bSigned);
    }
    BOOL SetDlgItemText(int nID, LPCWSTR lpszString) {
        return ::SetDlgItemTextW(m_hWnd, nID, lpszString);
    }
    BOOL SetWindowText(LPCWSTR lpszString) { return ::SetWindowTextW(m_hWnd, lpszString); }
    // nMaxCount counts the closing null, while GetWindowTextLength leaves it out, so a buffer for
    // the full text needs that length plus one.
    int GetWindowText(LPWSTR lpszStringBuf, int nMaxCount) const {
        return ::GetWindowTextW(m_hWnd, lpszStringBuf, nMaxCount);
    }
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
    BOOL GetClientRect(LPRECT lpRect) const { return ::GetClientRect(m_hWnd, lpRect); }
    BOOL GetWindowRect(LPRECT lpRect) const { return ::GetWindowRect(m_hWnd, lpRect); }
    BOOL ScreenToClient(LPPOINT lpPoint) const { return ::ScreenToClient(m_hWnd, lpPoint); }
    BOOL ClientToScreen(LPPOINT lpPoint) const { return ::ClientToScreen(m_hWnd, lpPoint); }
    // Converts both corners by reading the RECT as two POINTs, which works because left, top,
    // right and bottom lie in memory as x, y, x, y. If the first corner fails, the second is not
    // converted.
    BOOL ScreenToClient(LPRECT lpRect) const {
        POINT* p = reinterpret_cast<POINT*>(lpRect);
        return ::ScreenToClient(m_hWnd, p) && ::ScreenToClient(m_hWnd, p + 1);
    }
    BOOL MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) {
        return ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
    }
    BOOL MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE) {
        return ::MoveWindow(m_hWnd, lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                            lpRect->bottom - lpRect->top, bRepaint);
    }
    BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
        return ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, nFlags);
    }
    BOOL SetWindowPos(HWND hWndInsertAfter, LPCRECT lpRect, UINT nFlags) {
        return ::SetWindowPos(m_hWnd, hWndInsertAfter, lpRect->left, lpRect->top,
                              lpRect->right - lpRect->left, lpRect->bottom - lpRect->top, nFlags);
    }
    BOOL CenterWindow(HWND hWndCenter = nullptr);
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const {
        return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
    }
    // TRUE means the style changed, FALSE that it already was as asked. nFlags are extra
    // SetWindowPos flags, for instance SWP_FRAMECHANGED when the frame has to be worked out again
    // for the new style.
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0) {
        return Modify(GWL_STYLE, dwRemove, dwAdd, nFlags);
    }
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0) {
        return Modify(GWL_EXSTYLE, dwRemove, dwAdd, nFlags);
    }
    LONG_PTR GetWindowLongPtr(int nIndex) const { return ::GetWindowLongPtrW(m_hWnd, nIndex); }
    LONG_PTR SetWindowLongPtr(int nIndex, LONG_PTR value) {
        return ::SetWindowLongPtrW(m_hWnd, nIndex, value);
    }
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr) {
        return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
    }
    BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }
    void SetFont(HFONT hFont, BOOL bRedraw = TRUE) {
        SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(hFont), bRedraw);
    }
    HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
    HMENU GetMenu() const { return ::GetMenu(m_hWnd); }
    BOOL SetMenu(HMENU hMenu) { return ::SetMenu(m_hWnd, hMenu); }
    HICON SetIcon(HICON hIcon, BOOL bBigIcon = TRUE) {
        return reinterpret_cast<HICON>(
            SendMessage(WM_SETICON, bBigIcon, reinterpret_cast<LPARAM>(hIcon)));
    }
    BOOL BringWindowToTop() { return ::BringWindowToTop(m_hWnd); }
    HWND GetLastActivePopup() const { return ::GetLastActivePopup(m_hWnd); }
    HWND GetWindow(UINT nCmd) const { return ::GetWindow(m_hWnd, nCmd); }

private:
    BOOL Modify(int index, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
        const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, index));
        // Bits are removed before they are added, so a bit in both masks ends up set: 0x5 with 0x1
        // removed and 0x2 added is 0x6.
        const DWORD changed = (style & ~dwRemove) | dwAdd;
        if (style == changed)
            return FALSE;
        ::SetWindowLongPtrW(m_hWnd, index, static_cast<LONG_PTR>(changed));
        // The fixed flags hold size, position, order and activation, so the zeros passed for the
        // rectangle have no effect and the call acts through nFlags.
        if (nFlags != 0)
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                           SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
        return TRUE;
    }
};

// The far edges are 0 so that ExtentOf returns CW_USEDEFAULT for the width and height as well.
// inline lets several source files include this definition.
inline RECT CWindow::rcDefault = {CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};

// Centres a window over another (its owner or parent by default), kept on the screen.
inline BOOL CWindow::CenterWindow(HWND hWndCenter) {
    // A child is centred over its parent, another window over its owner; with neither, the screen
    // takes the place of the missing rectangle below.
    if (hWndCenter == nullptr)
        hWndCenter = (GetStyle() & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
    RECT self{}, over{};
    ::GetWindowRect(m_hWnd, &self);
    if (hWndCenter != nullptr)
        ::GetWindowRect(hWndCenter, &over);
    else
        over = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    const int width = self.right - self.left, height = self.bottom - self.top;
    // The midpoint of the other window less half of this one's size: from 100 to 500 with a width
    // of 200, (100 + 500 - 200) / 2 is 200.
    int x = (over.left + over.right - width) / 2, y = (over.top + over.bottom - height) / 2;
    // The max is applied last, so a window wider than the screen starts at 0 and runs off the
    // right side.
    x = std::max(0, std::min(x, ::GetSystemMetrics(SM_CXSCREEN) - width));
    y = std::max(0, std::min(y, ::GetSystemMetrics(SM_CYSCREEN) - height));
    // The position so far is in screen coordinates, while SetWindowPos places a child relative to
    // its parent's client area.
    if (GetStyle() & WS_CHILD) {
        POINT p{x, y};
        ::ScreenToClient(::GetParent(m_hWnd), &p);
        x = p.x;
        y = p.y;
    }
    return ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Window styles a window class brings.
template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
public:
    // Zero stands for not given and selects the style of the traits; a nonzero style replaces it
    // whole, without merging, so bits such as WS_CHILD have to be repeated by the caller.
    static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle == 0 ? t_dwStyle : dwStyle; }
    static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle == 0 ? t_dwExStyle : dwExStyle; }
};

using CControlWinTraits = CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;
using CFrameWinTraits = CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                   WS_EX_APPWINDOW | WS_EX_WINDOWEDGE>;
using CNullTraits = CWinTraits<0, 0>;

// A message map: the table a window's messages are looked up in.
class CMessageMap {
public:
    // TRUE means a handler has dealt with the message and lResult is the answer; FALSE leaves the
    // message to the caller. dwMsgMapID picks the section of the map, 0 being the main one.
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                      LRESULT& lResult, DWORD dwMsgMapID) = 0;

protected:
    // Protected and not virtual: an object cannot be deleted through a CMessageMap pointer from
    // outside.
    ~CMessageMap() = default;
};

} // namespace ATL

// Message maps. Handlers answer through bHandled: FALSE lets the search go on.
#define BEGIN_MSG_MAP(theClass)                                                                    \
public:                                                                                            \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,                  \
                              LRESULT& lResult, DWORD dwMsgMapID = 0) {                            \
        BOOL bHandled = TRUE;                                                                      \
        (void)hWnd;                                                                                \
        (void)uMsg;                                                                                \
        (void)wParam;                                                                              \
        (void)lParam;                                                                              \
        (void)lResult;                                                                             \
        (void)bHandled;                                                                            \
        switch (dwMsgMapID) {                                                                      \
        case 0:

// Closes the section before it and opens another, reached when ProcessWindowMessage is called with
// this identifier. The break keeps messages from falling through into it. The identifiers become
// case labels, so they have to be constants, distinct and not 0.
#define ALT_MSG_MAP(msgMapID)                                                                      \
    break;                                                                                         \
    case msgMapID:

// bHandled is set to TRUE before the call, so a handler that does not touch it ends the search.
// After FALSE the next entries are tried in the order written, and lResult keeps the handler's
// value unless a later one replaces it.
#define MESSAGE_HANDLER(msg, func)                                                                 \
    if (uMsg == (msg)) {                                                                           \
        bHandled = TRUE;                                                                           \
        lResult = func(uMsg, wParam, lParam, bHandled);                                            \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

// Both ends belong to the range. Entries run in order, so a handler for one message inside the
// range has to stand before this one to be tried first.
#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)                                             \
    if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {                                                 \
        bHandled = TRUE;                                                                           \
        lResult = func(uMsg, wParam, lParam, bHandled);                                            \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

// The identifier is in the low word of wParam and the code in the high word, but the handler
// receives the code first and the identifier second. The handle is the control's, or null when a
// menu or accelerator sent the command.
#define COMMAND_HANDLER(id, code, func)                                                            \
    if (uMsg == WM_COMMAND && (id) == LOWORD(wParam) && (code) == HIWORD(wParam)) {                \
        bHandled = TRUE;                                                                           \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);  \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

// Takes the identifier with whatever code, so menu items (code 0), accelerators (code 1) and a
// control's different notifications arrive at the same func, which has to look at the code if the
// difference matters.
#define COMMAND_ID_HANDLER(id, func)                                                               \
    if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                            \
        bHandled = TRUE;                                                                           \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);  \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

// Matches the code from whichever control sent it. Code 0 is both a button click and a menu
// choice, so with it func sees menu commands as well.
#define COMMAND_CODE_HANDLER(code, func)                                                           \
    if (uMsg == WM_COMMAND && (code) == HIWORD(wParam)) {                                          \
        bHandled = TRUE;                                                                           \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);  \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

#define COMMAND_RANGE_HANDLER(idFirst, idLast, func)                                               \
    if (uMsg == WM_COMMAND && LOWORD(wParam) >= (idFirst) && LOWORD(wParam) <= (idLast)) {         \
        bHandled = TRUE;                                                                           \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);  \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

// The test for WM_NOTIFY has to come first: lParam points to an NMHDR for that message, and &&
// stops before reading it for others. The identifier is taken from the header, while func gets
// wParam as its first argument.
#define NOTIFY_HANDLER(id, cd, func)                                                               \
    if (uMsg == WM_NOTIFY && (id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom &&                  \
        (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                                         \
        bHandled = TRUE;                                                                           \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);     \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

#define NOTIFY_ID_HANDLER(id, func)                                                                \
    if (uMsg == WM_NOTIFY && (id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom) {                  \
        bHandled = TRUE;                                                                           \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);     \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

// Suits notifications whose sender is not fixed beforehand; func finds the sender's handle and
// identifier in the header.
#define NOTIFY_CODE_HANDLER(cd, func)                                                              \
    if (uMsg == WM_NOTIFY && (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                    \
        bHandled = TRUE;                                                                           \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);     \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

// Hands the message to a base class's map by a qualified call, so that class's own version runs
// even though this class has a function of the same name. No map identifier is passed, so section
// 0 of the chained map is searched, also when this entry stands in another section.
#define CHAIN_MSG_MAP(theChainClass)                                                               \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))                  \
        return TRUE;

#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                                       \
    if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))                \
        return TRUE;

// Searches one chosen section of the base class's map instead of section 0; an identifier without
// a section there finds nothing, and the search goes on here.
#define CHAIN_MSG_MAP_ALT(theChainClass, msgMapID)                                                 \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID))        \
        return TRUE;

// There is no message test here: ForwardNotifications decides through bHandled which messages it
// takes, so the entries after this one see just the rest. this-> is needed in templates such as
// CSplitterWindowImpl, where a name from a dependent base is not found without it.
#define FORWARD_NOTIFICATIONS()                                                                    \
    {                                                                                              \
        bHandled = TRUE;                                                                           \
        lResult = this->ForwardNotifications(uMsg, wParam, lParam, bHandled);                      \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

#define REFLECT_NOTIFICATIONS()                                                                    \
    {                                                                                              \
        bHandled = TRUE;                                                                           \
        lResult = this->ReflectNotifications(uMsg, wParam, lParam, bHandled);                      \
        if (bHandled)                                                                              \
            return TRUE;                                                                           \
    }

// Belongs after a control's own OCM_ entries, so that it is offered just what they left.
#define DEFAULT_REFLECTION_HANDLER()                                                               \
    if (this->DefaultReflectionHandler(hWnd, uMsg, wParam, lParam, lResult))                       \
        return TRUE;

// The first break ends the last section. A message no entry took, or an identifier without a
// section, leaves the switch and returns FALSE, so the caller can go on to its default processing.
#define END_MSG_MAP()                                                                              \
    break;                                                                                         \
    default:                                                                                       \
        break;                                                                                     \
        }                                                                                          \
        return FALSE;                                                                              \
        }

// Reflected messages: a parent sends its children's notifications back to them.
#define OCM__BASE (WM_USER + 0x1c00)
// The base is 0x400 + 0x1c00 = 0x2000, so WM_COMMAND, 0x0111, comes back as 0x2111. A control can
// thus tell its own reflected command from one that a child of its own sent.
#define OCM_COMMAND (OCM__BASE + WM_COMMAND)
#define OCM_NOTIFY (OCM__BASE + WM_NOTIFY)
#define OCM_DRAWITEM (OCM__BASE + WM_DRAWITEM)
#define OCM_MEASUREITEM (OCM__BASE + WM_MEASUREITEM)
#define OCM_HSCROLL (OCM__BASE + WM_HSCROLL)
#define OCM_VSCROLL (OCM__BASE + WM_VSCROLL)
#define OCM_CTLCOLORSTATIC (OCM__BASE + WM_CTLCOLORSTATIC)
#define OCM_CTLCOLORBTN (OCM__BASE + WM_CTLCOLORBTN)
#define OCM_CTLCOLOREDIT (OCM__BASE + WM_CTLCOLOREDIT)

#include "platform/gui/wtl/atlwin_impl.h"
