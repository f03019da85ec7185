#include "platform/gui/mfc/afxwin.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gui/gdi/system_params.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/processthreadsapi.h"

namespace {

std::mutex& MapLock() {
    static std::mutex lock;
    return lock;
}

// Windows with their objects, for every thread; the library runs each window in its thread.
std::unordered_map<HWND, CWnd*>& Permanent() {
    static std::unordered_map<HWND, CWnd*> map;
    return map;
}

// A thread's state in the library: the wrappers made for windows, DCs, GDI objects and menus
// without objects of their own (until the thread is idle), and the window being created.
struct ThreadState {
    std::unordered_map<HWND, std::unique_ptr<CWnd>> temporaryWindows;
    std::unordered_map<HDC, std::unique_ptr<CDC>> temporaryDCs;
    std::map<std::pair<HGDIOBJ, std::type_index>, std::unique_ptr<CGdiObject>> temporaryObjects;
    std::unordered_map<HMENU, std::unique_ptr<CMenu>> temporaryMenus;
    CWnd* creating = nullptr;
};

// The states live as long as the library (the program's image), not as the threads: a thread's
// own storage holds only a pointer, so nothing of the library runs when a thread ends and the
// program's image unloads with its process.
std::mutex& StatesLock() {
    static std::mutex lock;
    return lock;
}
std::vector<std::unique_ptr<ThreadState>>& States() {
    static std::vector<std::unique_ptr<ThreadState>> states;
    return states;
}
thread_local ThreadState* tState = nullptr;

ThreadState& State() {
    if (tState == nullptr) {
        auto made = std::make_unique<ThreadState>();
        tState = made.get();
        std::lock_guard<std::mutex> guard(StatesLock());
        States().push_back(std::move(made));
    }
    return *tState;
}

CWinApp* theApp = nullptr;

void DeleteTemporaries() {
    ThreadState& state = State();
    for (auto& [hwnd, wnd] : state.temporaryWindows)
        wnd->m_hWnd = nullptr;
    state.temporaryWindows.clear();
    for (auto& [handle, object] : state.temporaryDCs)
        object->Detach();
    state.temporaryDCs.clear();
    for (auto& [handle, object] : state.temporaryObjects)
        object->Detach();
    state.temporaryObjects.clear();
    for (auto& [handle, menu] : state.temporaryMenus)
        menu->Detach();
    state.temporaryMenus.clear();
}

void Map(HWND hwnd, CWnd* wnd) {
    std::lock_guard<std::mutex> guard(MapLock());
    Permanent()[hwnd] = wnd;
}

void Unmap(HWND hwnd, CWnd* wnd) {
    std::lock_guard<std::mutex> guard(MapLock());
    const auto it = Permanent().find(hwnd);
    if (it != Permanent().end() && it->second == wnd)
        Permanent().erase(it);
}

// The library's own class for a window class: the same class, with AfxWndProc as its
// procedure and the original kept for the default, registered once per program.
std::mutex& SuperLock() {
    static std::mutex lock;
    return lock;
}
std::unordered_map<std::u16string, WNDPROC>& SuperProcs() {
    static std::unordered_map<std::u16string, WNDPROC> procs;
    return procs;
}

std::u16string SuperClass(LPCWSTR className, HINSTANCE instance, WNDPROC* original) {
    std::u16string name =
        IS_INTRESOURCE(className)
            ? u"#" +
                  std::u16string(1, static_cast<char16_t>(reinterpret_cast<ULONG_PTR>(className)))
            : std::u16string(className);
    std::u16string super =
        u"Afx:" + name + u":" +
        std::u16string(1, static_cast<char16_t>(u'0' + GetCurrentProcessId() % 64));
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    if (!GetClassInfoExW(instance, className, &info) && !GetClassInfoExW(nullptr, className, &info))
        return {};
    *original = info.lpfnWndProc;
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (!GetClassInfoExW(instance, super.c_str(), &existing)) {
        info.cbSize = sizeof info;
        info.lpfnWndProc = AfxWndProc;
        info.hInstance = instance;
        info.lpszClassName = super.c_str();
        info.style &= ~static_cast<UINT>(CS_GLOBALCLASS);
        if (!RegisterClassExW(&info))
            return {};
    }
    std::lock_guard<std::mutex> guard(SuperLock());
    SuperProcs()[super] = *original;
    return super;
}

} // namespace

// ---- CDC ----

CDC* CDC::FromHandle(HDC hDC) {
    if (hDC == nullptr)
        return nullptr;
    auto& slot = State().temporaryDCs[hDC];
    if (!slot) {
        slot = std::make_unique<CDC>();
        slot->m_hDC = hDC;
    }
    return slot.get();
}

CGdiObject* FindTemporaryObject(HGDIOBJ handle, std::type_index kind) {
    auto& objects = State().temporaryObjects;
    const auto it = objects.find({handle, kind});
    return it != objects.end() ? it->second.get() : nullptr;
}

CGdiObject* KeepTemporaryObject(HGDIOBJ handle, std::type_index kind,
                                std::unique_ptr<CGdiObject> wrapper) {
    auto& slot = State().temporaryObjects[{handle, kind}];
    slot = std::move(wrapper);
    return slot.get();
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ hObject) {
    return BorrowObject<CGdiObject>(hObject);
}

namespace {
// A menu the program does not own: never destroyed by its wrapper.
class BorrowedMenu : public CMenu {
public:
    ~BorrowedMenu() override { Detach(); }
};
} // namespace

CMenu* CMenu::FromHandle(HMENU hMenu) {
    if (hMenu == nullptr)
        return nullptr;
    auto& slot = State().temporaryMenus[hMenu];
    if (!slot) {
        slot = std::make_unique<BorrowedMenu>();
        slot->m_hMenu = hMenu;
    }
    return slot.get();
}

BOOL CMenu::LoadMenu(UINT nIDResource) {
    return Attach(::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource)));
}

BOOL CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT) {
    return ::TrackPopupMenu(m_hMenu, nFlags, x, y, 0, pWnd != nullptr ? pWnd->m_hWnd : nullptr,
                            nullptr);
}

BOOL CMenu::TrackPopupMenuEx(UINT fuFlags, int x, int y, CWnd* pWnd, TPMPARAMS* lptpm) {
    return ::TrackPopupMenuEx(m_hMenu, fuFlags, x, y, pWnd != nullptr ? pWnd->m_hWnd : nullptr,
                              lptpm);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight) {
    return Attach(::CreateCompatibleBitmap(pDC != nullptr ? pDC->m_hDC : nullptr, nWidth, nHeight));
}

BOOL CBitmap::LoadBitmap(UINT nIDResource) {
    return Attach(::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource)));
}

// ---- CCmdTarget ----

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
    const bool anyId = message >= WM_REFLECT_BASE;
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->handler != nullptr; ++e)
            if (e->nMessage == message && e->nCode == code &&
                (anyId || (id >= e->nID && id <= e->nLastID)))
                return e;
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void*, void*) {
    const AFX_MSGMAP_ENTRY* entry = FindEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
    if (entry == nullptr)
        return FALSE;
    LRESULT ignored = 0;
    return entry->handler(this, nID, MAKEWPARAM(nID, nCode), 0, &ignored);
}

// ---- CWnd ----

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

CWnd::~CWnd() {
    if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this) {
        // Still tied to its window: the window goes first, as the library does.
        HWND hwnd = m_hWnd;
        if (m_pfnSuper != nullptr &&
            GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(AfxWndProc))
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        Unmap(hwnd, this);
        m_hWnd = nullptr;
        ::DestroyWindow(hwnd);
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    std::lock_guard<std::mutex> guard(MapLock());
    const auto it = Permanent().find(hWnd);
    return it != Permanent().end() ? it->second : nullptr;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (hWnd == nullptr)
        return nullptr;
    if (CWnd* wnd = FromHandlePermanent(hWnd))
        return wnd;
    auto& slot = State().temporaryWindows[hWnd];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = hWnd;
    }
    return slot.get();
}

BOOL CWnd::Attach(HWND hWndNew) {
    if (m_hWnd != nullptr || hWndNew == nullptr || FromHandlePermanent(hWndNew) != nullptr)
        return FALSE;
    m_hWnd = hWndNew;
    Map(hWndNew, this);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hwnd = m_hWnd;
    if (hwnd != nullptr)
        Unmap(hwnd, this);
    m_hWnd = nullptr;
    return hwnd;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle,
                    const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
    if (m_hWnd != nullptr || lpszClassName == nullptr)
        return FALSE;
    HINSTANCE instance = AfxGetInstanceHandle();
    WNDPROC original = nullptr;
    const std::u16string super = SuperClass(lpszClassName, instance, &original);
    if (super.empty())
        return FALSE;
    m_pfnSuper = original;
    CWnd*& creating = State().creating;
    creating = this;
    HWND hwnd = ::CreateWindowExW(
        dwExStyle, super.c_str(), lpszWindowName, dwStyle, rect.left, rect.top,
        static_cast<int>(static_cast<std::uint32_t>(rect.right) -
                         static_cast<std::uint32_t>(rect.left)),
        static_cast<int>(static_cast<std::uint32_t>(rect.bottom) -
                         static_cast<std::uint32_t>(rect.top)),
        pParentWnd != nullptr ? pParentWnd->m_hWnd : nullptr,
        (dwStyle & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)) : nullptr,
        instance, lpParam);
    if (creating == this)
        creating = nullptr;
    return hwnd != nullptr;
}

BOOL CWnd::Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID) {
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd != nullptr && ::DestroyWindow(m_hWnd);
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (!Attach(hWnd))
        return FALSE;
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
    PreSubclassWindow();
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    HWND control =
        pParent != nullptr ? ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)) : nullptr;
    return control != nullptr && SubclassWindow(control);
}

HWND CWnd::UnsubclassWindow() {
    if (m_hWnd == nullptr || m_pfnSuper == nullptr)
        return nullptr;
    SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper != nullptr)
        return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    const MSG* msg = m_pCurrentMsg;
    return msg != nullptr ? DefWindowProc(msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    LRESULT result = 0;
    switch (message) {
    case WM_COMMAND:
        if (!OnCommand(wParam, lParam))
            return FALSE;
        *pResult = 1;
        return TRUE;
    case WM_NOTIFY:
        if (lParam == 0 || !OnNotify(wParam, lParam, &result))
            return FALSE;
        *pResult = result;
        return TRUE;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
        // The control answers first (reflection), then this window's handler.
        const UINT kind = message - WM_CTLCOLORMSGBOX;
        CWnd* child = FromHandlePermanent(reinterpret_cast<HWND>(lParam));
        if (child != nullptr && child != this &&
            child->OnChildNotify(message, wParam, static_cast<LPARAM>(kind), pResult))
            return TRUE;
        const AFX_MSGMAP_ENTRY* entry = FindEntry(WM_CTLCOLOR, 0, 0);
        if (entry == nullptr)
            return FALSE;
        entry->handler(this, kind, wParam, lParam, &result);
        *pResult = result;
        return TRUE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
        CWnd* child = FromHandlePermanent(reinterpret_cast<HWND>(lParam));
        if (child != nullptr && child != this &&
            child->OnChildNotify(message, wParam, lParam, pResult))
            return TRUE;
        break;
    }
    default:
        break;
    }
    const AFX_MSGMAP_ENTRY* entry = FindEntry(message, 0, 0);
    if (entry == nullptr)
        return FALSE;
    entry->handler(this, 0, wParam, lParam, &result);
    *pResult = result;
    return TRUE;
}

// A control's notification: the control's reflect entry first, then this window's entry for
// the command id and code (a menu or accelerator command counts as code 0).
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    UINT code = HIWORD(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    if (control != nullptr) {
        CWnd* child = FromHandlePermanent(control);
        if (child != nullptr && child != this &&
            child->OnChildNotify(WM_COMMAND, wParam, lParam, nullptr))
            return TRUE;
    } else if (code == 1) {
        code = 0;
    }
    return OnCmdMsg(id, static_cast<int>(code), nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    CWnd* child = FromHandlePermanent(header->hwndFrom);
    if (child != nullptr && child != this &&
        child->OnChildNotify(WM_NOTIFY, header->idFrom, lParam, pResult))
        return TRUE;
    const AFX_MSGMAP_ENTRY* entry =
        FindEntry(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom));
    if (entry == nullptr)
        return FALSE;
    LRESULT result = 0;
    entry->handler(this, static_cast<UINT>(header->idFrom), header->idFrom, lParam, &result);
    if (pResult != nullptr)
        *pResult = result;
    return TRUE;
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const AFX_MSGMAP_ENTRY* entry = nullptr;
    if (message == WM_COMMAND)
        entry = FindEntry(WM_REFLECT_BASE + WM_COMMAND, HIWORD(wParam), 0);
    else if (message == WM_NOTIFY)
        entry =
            FindEntry(WM_REFLECT_BASE + WM_NOTIFY, reinterpret_cast<const NMHDR*>(lParam)->code, 0);
    else if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC)
        entry = FindEntry(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0);
    else
        entry = FindEntry(WM_REFLECT_BASE + message, 0, 0);
    if (entry == nullptr)
        return FALSE;
    LRESULT result = 0;
    entry->handler(this, 0, wParam, lParam, &result);
    if (pResult != nullptr)
        *pResult = result;
    return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

BOOL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg) {
    for (HWND hwnd = pMsg->hwnd; hwnd != nullptr; hwnd = ::GetParent(hwnd)) {
        CWnd* wnd = FromHandlePermanent(hwnd);
        if (wnd != nullptr && wnd->PreTranslateMessage(pMsg))
            return TRUE;
        if (hwnd == hWndStop)
            break;
    }
    return FALSE;
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    const DWORD style = GetStyle(), changed = (style & ~dwRemove) | dwAdd;
    if (style == changed)
        return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
    if (nFlags != 0)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    const DWORD style = GetExStyle(), changed = (style & ~dwRemove) | dwAdd;
    if (style == changed)
        return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(changed));
    if (nFlags != 0)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    HWND over = pAlternateOwner != nullptr ? pAlternateOwner->m_hWnd
                : (GetStyle() & WS_CHILD)  ? ::GetParent(m_hWnd)
                                           : ::GetWindow(m_hWnd, GW_OWNER);
    RECT self{}, area{};
    ::GetWindowRect(m_hWnd, &self);
    if (over != nullptr)
        ::GetWindowRect(over, &area);
    else
        area = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const int width = self.right - self.left, height = self.bottom - self.top;
    POINT at{(area.left + area.right - width) / 2, (area.top + area.bottom - height) / 2};
    at.x = std::max<LONG>(0, std::min<LONG>(at.x, GetSystemMetrics(SM_CXSCREEN) - width));
    at.y = std::max<LONG>(0, std::min<LONG>(at.y, GetSystemMetrics(SM_CYSCREEN) - height));
    if (GetStyle() & WS_CHILD)
        ::ScreenToClient(::GetParent(m_hWnd), &at);
    ::SetWindowPos(m_hWnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Every window of the library: its object handles the message; after the window's last
// message the object lets go of it (PostNcDestroy), and the main window's end ends the loop.
LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = CWnd::FromHandlePermanent(hWnd);
    if (wnd == nullptr) {
        CWnd*& creating = State().creating;
        wnd = creating;
        if (wnd == nullptr)
            return ::DefWindowProcW(hWnd, message, wParam, lParam);
        creating = nullptr;
        wnd->m_hWnd = hWnd;
        Map(hWnd, wnd);
    }
    const MSG msg{hWnd, message, wParam, lParam, 0, {0, 0}};
    const MSG* previous = wnd->m_pCurrentMsg;
    wnd->m_pCurrentMsg = &msg;
    const LRESULT result = wnd->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        if (CWnd::FromHandlePermanent(hWnd) == wnd) {
            if (wnd->m_pfnSuper != nullptr &&
                GetWindowLongPtrW(hWnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(AfxWndProc))
                SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(wnd->m_pfnSuper));
            wnd->m_pCurrentMsg = previous;
            wnd->Detach();
            CWinApp* app = AfxGetApp();
            if (app != nullptr && app->m_pMainWnd == wnd) {
                app->m_pMainWnd = nullptr;
                ::PostQuitMessage(0);
            }
            wnd->PostNcDestroy();
            return result;
        }
    }
    wnd->m_pCurrentMsg = previous;
    return result;
}

// ---- CWinApp ----

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName) {
    theApp = this;
}

CWinApp::~CWinApp() {
    if (theApp == this)
        theApp = nullptr;
}

BOOL CWinApp::IsIdleMessage(MSG* pMsg) {
    return pMsg->message != WM_MOUSEMOVE && pMsg->message != WM_NCMOUSEMOVE &&
           pMsg->message != WM_PAINT && pMsg->message != 0x0118;
}

BOOL CWinApp::OnIdle(LONG lCount) {
    if (lCount == 0)
        DeleteTemporaries();
    return FALSE;
}

BOOL CWinApp::PreTranslateMessage(MSG* pMsg) {
    HWND stop = m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : nullptr;
    return CWnd::WalkPreTranslateTree(stop, pMsg);
}

BOOL CWinApp::PumpMessage() {
    if (!::GetMessageW(&m_msgCur, nullptr, 0, 0))
        return FALSE;
    if (!PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

int CWinApp::Run() {
    bool idle = true;
    LONG idleCount = 0;
    for (;;) {
        while (idle && !::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE))
            if (!OnIdle(idleCount++))
                idle = false;
        do {
            if (!PumpMessage())
                return ExitInstance();
            if (IsIdleMessage(&m_msgCur)) {
                idle = true;
                idleCount = 0;
            }
        } while (::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
    }
}

// ---- dialogs ----

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM, LPARAM) {
    CWnd* wnd = CWnd::FromHandlePermanent(hWnd);
    CWnd*& creating = State().creating;
    if (wnd == nullptr && creating != nullptr) {
        // The dialog's first message: the object takes the window over.
        wnd = creating;
        creating = nullptr;
        wnd->m_hWnd = hWnd;
        Map(hWnd, wnd);
        wnd->m_pfnSuper = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
    }
    if (message == WM_INITDIALOG) {
        auto* dialog = dynamic_cast<CDialog*>(wnd);
        return dialog != nullptr ? dialog->OnInitDialog() : TRUE;
    }
    return FALSE;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    if (m_hWnd != nullptr)
        return FALSE;
    m_nIDHelp = nIDTemplate;
    CWnd*& creating = State().creating;
    creating = this;
    HWND hwnd =
        ::CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDTemplate),
                             pParentWnd != nullptr ? pParentWnd->m_hWnd : nullptr, DialogProc, 0);
    if (creating == this)
        creating = nullptr;
    return hwnd != nullptr;
}

// A modal loop of the library's own, so that PreTranslateMessage sees every message of the
// dialog: the owner is disabled meanwhile.
INT_PTR CDialog::DoModal() {
    HWND owner = AfxModalOwner(m_pParentWnd);
    m_modal = true;
    m_ended = false;
    m_nModalResult = -1;
    CWnd*& creating = State().creating;
    creating = this;
    HWND hwnd = ::CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDHelp), owner,
                                     DialogProc, 0);
    if (creating == this)
        creating = nullptr;
    if (hwnd == nullptr) {
        m_modal = false;
        return -1;
    }
    if (!m_ended)
        ::ShowWindow(hwnd, SW_SHOWNORMAL);
    AfxRunModalLoop(
        owner, [](void* self) { return !static_cast<CDialog*>(self)->m_ended; }, this);
    DestroyWindow();
    m_modal = false;
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult) {
    if (m_modal) {
        m_nModalResult = nResult;
        m_ended = true;
        ::ShowWindow(m_hWnd, SW_HIDE);
        return;
    }
    ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return !dx.m_failed;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// Keys of a dialog go through the dialog manager (Tab, Enter, Esc, mnemonics).
BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST && m_hWnd != nullptr &&
        (pMsg->hwnd == m_hWnd || ::IsChild(m_hWnd, pMsg->hwnd)))
        return ::IsDialogMessageW(m_hWnd, pMsg);
    return FALSE;
}

HWND CDataExchange::PrepareCtrl(int nIDC) {
    HWND control = m_pDlgWnd != nullptr ? ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC) : nullptr;
    if (control == nullptr)
        m_failed = true;
    return control;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    if (rControl.m_hWnd != nullptr)
        return;
    HWND control = pDX->PrepareCtrl(nIDC);
    if (control != nullptr && !rControl.SubclassWindow(control))
        pDX->m_failed = true;
}

void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
    if (pDX->PrepareCtrl(nIDC) == nullptr)
        return;
    HWND dialog = pDX->m_pDlgWnd->m_hWnd;
    if (!pDX->m_bSaveAndValidate) {
        ::SetDlgItemInt(dialog, nIDC, static_cast<UINT>(value), TRUE);
        return;
    }
    BOOL ok = FALSE;
    const int read = static_cast<int>(::GetDlgItemInt(dialog, nIDC, &ok, TRUE));
    if (!ok) {
        AfxMessageBox(u"Please enter an integer.", MB_ICONEXCLAMATION);
        ::SetFocus(::GetDlgItem(dialog, nIDC));
        pDX->m_failed = true;
        return;
    }
    value = read;
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
    if (pDX->PrepareCtrl(nIDC) == nullptr)
        return;
    HWND dialog = pDX->m_pDlgWnd->m_hWnd;
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(::IsDlgButtonChecked(dialog, nIDC));
    else
        ::CheckDlgButton(dialog, nIDC, static_cast<UINT>(value));
}

void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
    HWND control = pDX->PrepareCtrl(nIDC);
    if (control == nullptr)
        return;
    if (pDX->m_bSaveAndValidate)
        value = -1;
    int index = 0;
    // The group's buttons: from the first to the next control that starts a group.
    do {
        if (pDX->m_bSaveAndValidate) {
            if (::SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = index;
        } else {
            ::SendMessageW(control, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
        control = ::GetWindow(control, GW_HWNDNEXT);
    } while (control != nullptr && !(::GetWindowLongPtrW(control, GWL_STYLE) & WS_GROUP));
}

// ---- helpers ----

HWND AfxModalOwner(CWnd* pParentWnd) {
    HWND owner = pParentWnd != nullptr        ? pParentWnd->m_hWnd
                 : AfxGetMainWnd() != nullptr ? AfxGetMainWnd()->m_hWnd
                                              : ::GetActiveWindow();
    return owner != nullptr ? ::GetAncestor(owner, GA_ROOT) : nullptr;
}

void AfxRunModalLoop(HWND owner, bool (*running)(void* context), void* context) {
    const bool ownerWasEnabled = owner != nullptr && ::IsWindowEnabled(owner);
    if (ownerWasEnabled)
        ::EnableWindow(owner, FALSE);
    MSG msg{};
    while (running(context)) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got == -1)
            continue;
        if (!CWnd::WalkPreTranslateTree(nullptr, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (ownerWasEnabled) {
        ::EnableWindow(owner, TRUE);
        ::SetActiveWindow(owner);
    }
}

CWinApp* AfxGetApp() {
    return theApp;
}

CWnd* AfxGetMainWnd() {
    return theApp != nullptr ? theApp->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
    return theApp != nullptr && theApp->m_hInstance != nullptr ? theApp->m_hInstance
                                                               : GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle() {
    return AfxGetInstanceHandle();
}

int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT) {
    CWnd* main = AfxGetMainWnd();
    HWND owner = main != nullptr ? main->m_hWnd : ::GetActiveWindow();
    const LPCWSTR title =
        theApp != nullptr && theApp->m_pszAppName != nullptr ? theApp->m_pszAppName : u"";
    return ::MessageBoxW(owner, lpszText, title, nType);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT) {
    WCHAR text[1024] = {};
    ::LoadStringW(AfxGetResourceHandle(), nIDPrompt, text, 1024);
    return AfxMessageBox(text, nType, 0);
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return -1;
    app->m_hInstance = hInstance != nullptr ? hInstance : GetModuleHandleW(nullptr);
    app->m_lpCmdLine = lpCmdLine;
    app->m_nCmdShow = nCmdShow;
    if (!app->InitApplication() || !app->InitInstance()) {
        if (app->m_pMainWnd != nullptr)
            app->m_pMainWnd->DestroyWindow();
        const int code = app->ExitInstance();
        DeleteTemporaries();
        return code;
    }
    const int code = app->Run();
    DeleteTemporaries();
    return code;
}
