// CWindowImpl and CDialogImpl: windows and dialogs whose messages go to the program's object
// through its message map (included by atlwin.h).
#pragma once

#include <algorithm>
#include <cwchar>

namespace ATL {

// A window class of the program, registered once, on first use.
struct CWndClassInfo {
    WNDCLASSEXW m_wc;
    LPCWSTR m_lpszOrigName; // a superclass: the class it is made from
    WNDPROC pWndProc;
    LPCWSTR m_lpszCursorID;
    BOOL m_bSystemCursor;
    ATOM m_atom;
    WCHAR m_szAutoName[32];

    // Registers the class (with the library's procedure) for the calling program unless it
    // has it already; nonzero on success. For a superclass, `pProc` receives the original
    // class's procedure.
    ATOM Register(WNDPROC* pProc) {
        HINSTANCE instance = platform::gui::wtl::ResourceInstance();
        if (m_wc.lpszClassName == nullptr) {
            // A name of its own, from the record's address.
            static const char16_t kDigits[] = u"0123456789ABCDEF";
            const char16_t prefix[] = u"ATL:";
            std::copy(prefix, prefix + 4, m_szAutoName);
            const auto value = reinterpret_cast<ULONG_PTR>(this);
            for (int i = 0; i < 16; ++i)
                m_szAutoName[4 + i] = kDigits[(value >> (60 - 4 * i)) & 15];
            m_szAutoName[20] = 0;
            m_wc.lpszClassName = m_szAutoName;
        }
        WNDCLASSEXW existing{};
        existing.cbSize = sizeof existing;
        if (m_atom != 0 && ::GetClassInfoExW(instance, m_wc.lpszClassName, &existing)) {
            if (m_lpszOrigName != nullptr)
                *pProc = pWndProc;
            return m_atom;
        }
        if (m_lpszOrigName != nullptr) {
            WNDCLASSEXW original{};
            original.cbSize = sizeof original;
            if (!::GetClassInfoExW(nullptr, m_lpszOrigName, &original) &&
                !::GetClassInfoExW(instance, m_lpszOrigName, &original))
                return 0;
            LPCWSTR name = m_wc.lpszClassName;
            m_wc = original;
            m_wc.lpszClassName = name;
            pWndProc = original.lpfnWndProc;
            *pProc = pWndProc;
        } else if (m_lpszCursorID != nullptr) {
            m_wc.hCursor = ::LoadCursorW(m_bSystemCursor ? nullptr : instance, m_lpszCursorID);
        }
        m_wc.cbSize = sizeof m_wc;
        m_wc.hInstance = instance;
        m_wc.lpfnWndProc = platform::gui::wtl::ObjectWindowProc;
        m_atom = ::RegisterClassExW(&m_wc);
        return m_atom;
    }
};

} // namespace ATL

#define DECLARE_WND_CLASS_EX(WndClassName, style, bkgnd)                                           \
    static ATL::CWndClassInfo& GetWndClassInfo() {                                                 \
        static ATL::CWndClassInfo wc = {                                                           \
            {sizeof(WNDCLASSEXW), static_cast<UINT>(style), nullptr, 0, 0, nullptr, nullptr,       \
             nullptr, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>((bkgnd) + 1)), nullptr,        \
             WndClassName, nullptr},                                                               \
            nullptr,                                                                               \
            nullptr,                                                                               \
            IDC_ARROW,                                                                             \
            TRUE,                                                                                  \
            0,                                                                                     \
            {}};                                                                                   \
        return wc;                                                                                 \
    }

#define DECLARE_WND_CLASS(WndClassName)                                                            \
    DECLARE_WND_CLASS_EX(WndClassName, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

#define DECLARE_WND_SUPERCLASS(WndClassName, OrigWndClassName)                                     \
    static ATL::CWndClassInfo& GetWndClassInfo() {                                                 \
        static ATL::CWndClassInfo wc = {{sizeof(WNDCLASSEXW), 0, nullptr, 0, 0, nullptr, nullptr,  \
                                         nullptr, nullptr, nullptr, WndClassName, nullptr},        \
                                        OrigWndClassName,                                          \
                                        nullptr,                                                   \
                                        nullptr,                                                   \
                                        TRUE,                                                      \
                                        0,                                                         \
                                        {}};                                                       \
        return wc;                                                                                 \
    }

namespace ATL {

constexpr DWORD WINSTATE_DESTROYED = 0x00000001;

// What windows and dialogs of the library share: the message being handled and the
// notification forwarding and reflection helpers.
template <class TBase = CWindow>
class CWindowImplRoot : public TBase, public CMessageMap, public platform::gui::wtl::WindowObject {
public:
    const MSG* m_pCurrentMsg = nullptr;
    DWORD m_dwState = 0;

    CWindowImplRoot() = default;
    CWindowImplRoot(const CWindowImplRoot&) = delete;
    CWindowImplRoot& operator=(const CWindowImplRoot&) = delete;
    virtual ~CWindowImplRoot() {
        if (this->m_hWnd != nullptr)
            platform::gui::wtl::Unbind(this->m_hWnd);
    }

    const MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

    // Sends WM_COMMAND, WM_NOTIFY and the other notifications on to the parent.
    LRESULT ForwardNotifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        switch (uMsg) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_PARENTNOTIFY:
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
        case WM_COMPAREITEM:
        case WM_DELETEITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_HSCROLL:
        case WM_VSCROLL:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return ::SendMessageW(::GetParent(this->m_hWnd), uMsg, wParam, lParam);
        default:
            bHandled = FALSE;
            return 0;
        }
    }

    // Sends a child's notification back to the child as OCM__BASE + message.
    LRESULT ReflectNotifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        HWND child = nullptr;
        switch (uMsg) {
        case WM_COMMAND:
            child = reinterpret_cast<HWND>(lParam);
            break;
        case WM_NOTIFY:
            child = reinterpret_cast<LPNMHDR>(lParam)->hwndFrom;
            break;
        case WM_PARENTNOTIFY:
            if (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY)
                child = reinterpret_cast<HWND>(lParam);
            else
                child = ::GetDlgItem(this->m_hWnd, HIWORD(wParam));
            break;
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
        case WM_COMPAREITEM:
        case WM_DELETEITEM:
            if (wParam != 0)
                child = ::GetDlgItem(this->m_hWnd, static_cast<int>(wParam));
            break;
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_HSCROLL:
        case WM_VSCROLL:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            child = reinterpret_cast<HWND>(lParam);
            break;
        default:
            break;
        }
        if (child == nullptr) {
            bHandled = FALSE;
            return 1;
        }
        return ::SendMessageW(child, OCM__BASE + uMsg, wParam, lParam);
    }

    // A reflected message no handler took gets the system's default for the original.
    static BOOL DefaultReflectionHandler(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                         LRESULT& lResult) {
        if (uMsg >= OCM__BASE && uMsg <= OCM__BASE + WM_CTLCOLORSTATIC) {
            lResult = ::DefWindowProcW(hWnd, uMsg - OCM__BASE, wParam, lParam);
            return TRUE;
        }
        return FALSE;
    }

protected:
    // Ends the object's tie to its window after the window's last message.
    void FinishIfDestroyed(const MSG* previous) {
        if ((m_dwState & WINSTATE_DESTROYED) && previous == nullptr) {
            HWND hWnd = this->m_hWnd;
            this->m_hWnd = nullptr;
            m_dwState &= ~WINSTATE_DESTROYED;
            platform::gui::wtl::Unbind(hWnd);
            OnFinalMessageOf(hWnd);
        }
    }
    virtual void OnFinalMessageOf(HWND) {}
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot<TBase> {
public:
    WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

    static DWORD GetWndStyle(DWORD dwStyle) { return TWinTraits::GetWndStyle(dwStyle); }
    static DWORD GetWndExStyle(DWORD dwExStyle) { return TWinTraits::GetWndExStyle(dwExStyle); }

    virtual void OnFinalMessage(HWND) {}

    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
        return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, uMsg, wParam, lParam);
    }
    LRESULT DefWindowProc() {
        const MSG* msg = this->m_pCurrentMsg;
        return msg != nullptr ? DefWindowProc(msg->message, msg->wParam, msg->lParam) : 0;
    }

    HWND Create(HWND hWndParent, _U_RECT rect, LPCWSTR szWindowName, DWORD dwStyle, DWORD dwExStyle,
                _U_MENUorID MenuOrID, ATOM atom, LPVOID lpCreateParam) {
        return atom != 0 ? Create(hWndParent, rect, szWindowName, dwStyle, dwExStyle, MenuOrID,
                                  MAKEINTRESOURCEW(atom), lpCreateParam)
                         : nullptr;
    }
    // The class by name: classes belong to the program that registered them.
    HWND Create(HWND hWndParent, _U_RECT rect, LPCWSTR szWindowName, DWORD dwStyle, DWORD dwExStyle,
                _U_MENUorID MenuOrID, LPCWSTR className, LPVOID lpCreateParam) {
        if (rect.m_lpRect == nullptr)
            rect.m_lpRect = &TBase::rcDefault;
        platform::gui::wtl::BeginCreate(this);
        HWND hWnd = ::CreateWindowExW(
            dwExStyle, className, szWindowName, dwStyle, rect.m_lpRect->left, rect.m_lpRect->top,
            ExtentOf(rect.m_lpRect->left, rect.m_lpRect->right),
            ExtentOf(rect.m_lpRect->top, rect.m_lpRect->bottom), hWndParent, MenuOrID.m_hMenu,
            platform::gui::wtl::ResourceInstance(), lpCreateParam);
        platform::gui::wtl::EndCreate(this);
        return hWnd;
    }

    // Takes over an existing window: its messages go to this object's map first, then to the
    // procedure it had.
    BOOL SubclassWindow(HWND hWnd) {
        if (this->m_hWnd != nullptr || !::IsWindow(hWnd))
            return FALSE;
        platform::gui::wtl::Bind(hWnd, this);
        m_pfnSuperWindowProc = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
            hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(platform::gui::wtl::ObjectWindowProc)));
        this->m_hWnd = hWnd;
        return TRUE;
    }
    // Gives the window its own procedure back (when nobody replaced ours meanwhile, or when
    // forced).
    HWND UnsubclassWindow(BOOL bForce = FALSE) {
        HWND hWnd = this->m_hWnd;
        if (hWnd == nullptr)
            return nullptr;
        const auto ours = reinterpret_cast<LONG_PTR>(platform::gui::wtl::ObjectWindowProc);
        if (!bForce && ::GetWindowLongPtrW(hWnd, GWLP_WNDPROC) != ours)
            return nullptr;
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
        m_pfnSuperWindowProc = ::DefWindowProcW;
        platform::gui::wtl::Unbind(hWnd);
        this->m_hWnd = nullptr;
        return hWnd;
    }

    LRESULT RouteWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (this->m_hWnd == nullptr)
            this->m_hWnd = hWnd;
        const MSG msg{hWnd, uMsg, wParam, lParam, 0, {0, 0}};
        const MSG* previous = this->m_pCurrentMsg;
        this->m_pCurrentMsg = &msg;
        LRESULT lResult = 0;
        const BOOL handled = this->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0);
        this->m_pCurrentMsg = previous;
        if (!handled) {
            if (uMsg != WM_NCDESTROY) {
                lResult = DefWindowProc(uMsg, wParam, lParam);
            } else {
                const auto ours = reinterpret_cast<LONG_PTR>(platform::gui::wtl::ObjectWindowProc);
                lResult = DefWindowProc(uMsg, wParam, lParam);
                if (m_pfnSuperWindowProc != ::DefWindowProcW &&
                    ::GetWindowLongPtrW(hWnd, GWLP_WNDPROC) == ours)
                    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC,
                                        reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
                this->m_dwState |= WINSTATE_DESTROYED;
            }
        }
        this->FinishIfDestroyed(previous);
        return lResult;
    }
    INT_PTR RouteDialogMessage(HWND, UINT, WPARAM, LPARAM) override { return FALSE; }

protected:
    void OnFinalMessageOf(HWND hWnd) override { OnFinalMessage(hWnd); }
};

using CWindowImplBase = CWindowImplBaseT<CWindow>;

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
public:
    DECLARE_WND_CLASS(nullptr)

    HWND Create(HWND hWndParent, _U_RECT rect = nullptr, LPCWSTR szWindowName = nullptr,
                DWORD dwStyle = 0, DWORD dwExStyle = 0, _U_MENUorID MenuOrID = 0U,
                LPVOID lpCreateParam = nullptr) {
        CWndClassInfo& info = T::GetWndClassInfo();
        if (info.Register(&this->m_pfnSuperWindowProc) == 0)
            return nullptr;
        dwStyle = T::GetWndStyle(dwStyle);
        dwExStyle = T::GetWndExStyle(dwExStyle);
        return CWindowImplBaseT<TBase, TWinTraits>::Create(hWndParent, rect, szWindowName, dwStyle,
                                                           dwExStyle, MenuOrID,
                                                           info.m_wc.lpszClassName, lpCreateParam);
    }
};

template <class TBase = CWindow>
class CDialogImplBaseT : public CWindowImplRoot<TBase> {
public:
    virtual void OnFinalMessage(HWND) {}

    INT_PTR RouteDialogMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (this->m_hWnd == nullptr)
            this->m_hWnd = hWnd;
        const MSG msg{hWnd, uMsg, wParam, lParam, 0, {0, 0}};
        const MSG* previous = this->m_pCurrentMsg;
        this->m_pCurrentMsg = &msg;
        LRESULT lResult = 0;
        BOOL handled = this->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0);
        this->m_pCurrentMsg = previous;
        INT_PTR answer = handled;
        if (handled) {
            switch (uMsg) {
            // These answer the dialog manager directly.
            case WM_COMPAREITEM:
            case WM_VKEYTOITEM:
            case WM_CHARTOITEM:
            case WM_INITDIALOG:
            case WM_QUERYDRAGICON:
            case WM_CTLCOLORMSGBOX:
            case WM_CTLCOLOREDIT:
            case WM_CTLCOLORLISTBOX:
            case WM_CTLCOLORBTN:
            case WM_CTLCOLORDLG:
            case WM_CTLCOLORSCROLLBAR:
            case WM_CTLCOLORSTATIC:
                answer = static_cast<INT_PTR>(lResult);
                break;
            default:
                if (!(this->m_dwState & WINSTATE_DESTROYED))
                    ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, lResult);
                break;
            }
        } else if (uMsg == WM_NCDESTROY) {
            this->m_dwState |= WINSTATE_DESTROYED;
        }
        this->FinishIfDestroyed(previous);
        return answer;
    }
    LRESULT RouteWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    }

protected:
    void OnFinalMessageOf(HWND hWnd) override { OnFinalMessage(hWnd); }
};

// A dialog from the program's resources: the class names its template with `enum { IDD = n }`.
template <class T, class TBase = CWindow>
class CDialogImpl : public CDialogImplBaseT<TBase> {
public:
    INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow(), LPARAM dwInitParam = 0) {
        platform::gui::wtl::BeginCreate(this);
        const INT_PTR result = ::DialogBoxParamW(
            platform::gui::wtl::ResourceInstance(), MAKEINTRESOURCEW(static_cast<T*>(this)->IDD),
            hWndParent, platform::gui::wtl::ObjectDialogProc, dwInitParam);
        platform::gui::wtl::EndCreate(this);
        return result;
    }
    BOOL EndDialog(int nRetCode) { return ::EndDialog(this->m_hWnd, nRetCode); }

    HWND Create(HWND hWndParent, LPARAM dwInitParam = 0) {
        platform::gui::wtl::BeginCreate(this);
        HWND hWnd = ::CreateDialogParamW(platform::gui::wtl::ResourceInstance(),
                                         MAKEINTRESOURCEW(static_cast<T*>(this)->IDD), hWndParent,
                                         platform::gui::wtl::ObjectDialogProc, dwInitParam);
        platform::gui::wtl::EndCreate(this);
        return hWnd;
    }
    HWND Create(HWND hWndParent, RECT&, LPARAM dwInitParam = 0) {
        return Create(hWndParent, dwInitParam);
    }
    BOOL DestroyWindow() { return ::DestroyWindow(this->m_hWnd); }
};

} // namespace ATL

#ifndef _ATL_NO_AUTOMATIC_NAMESPACE
using namespace ATL;
#endif
