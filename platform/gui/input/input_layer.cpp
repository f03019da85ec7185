#include "platform/gui/input/input_layer.h"

#include "platform/gui/gdi/icons.h"
#include "platform/gui/input/frame_tracking.h"
#include "platform/gui/input/input_state.h"

namespace platform::gui::input {
namespace {

LRESULT DefaultSetCursor(HWND hwnd, UINT, WPARAM wParam, LPARAM lParam) {
    // The parent decides first.
    if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) {
        HWND parent = GetParent(hwnd);
        if (parent && SendMessageW(parent, WM_SETCURSOR, wParam, lParam))
            return TRUE;
    }
    const auto hit = static_cast<SHORT>(LOWORD(lParam));
    LPCWSTR shape = IDC_ARROW;
    switch (hit) {
    case HTCLIENT: {
        auto cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrW(hwnd, GCLP_HCURSOR));
        if (cursor)
            SetCursor(cursor);
        return FALSE;
    }
    case HTLEFT:
    case HTRIGHT:
        shape = IDC_SIZEWE;
        break;
    case HTTOP:
    case HTBOTTOM:
        shape = IDC_SIZENS;
        break;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
        shape = IDC_SIZENWSE;
        break;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
        shape = IDC_SIZENESW;
        break;
    default:
        break;
    }
    SetCursor(LoadCursorW(nullptr, shape));
    return FALSE;
}

// A key read by a thread goes to the focus, else the active window, when that window is the
// thread's; otherwise to the window it was queued for (manager lock held; the input lock is
// taken inside it and nothing else under it).
HWND RouteKey(WindowManager& manager, DWORD threadId, HWND queued) {
    HWND focus = nullptr, active = nullptr;
    {
        std::lock_guard<std::mutex> guard(InputLock());
        focus = State().focus;
        active = State().active;
    }
    for (HWND candidate : {focus, active}) {
        const Window* window = candidate ? manager.FindLocked(candidate) : nullptr;
        if (window != nullptr && window->threadId == threadId)
            return candidate;
    }
    return queued;
}

LRESULT DefaultMouseActivate(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) {
        HWND parent = GetParent(hwnd);
        if (parent) {
            const LRESULT answer = SendMessageW(parent, message, wParam, lParam);
            if (answer)
                return answer;
        }
    }
    return MA_ACTIVATE;
}

LRESULT DefaultActivate(HWND hwnd, UINT, WPARAM wParam, LPARAM) {
    if (LOWORD(wParam) != WA_INACTIVE && !(GetWindowLongW(hwnd, GWL_STYLE) & WS_MINIMIZE))
        SetFocus(hwnd);
    return 0;
}

// Alt pressed and released with no other key between, F10, and Alt with a character ask
// the top-level window for its menu (WM_SYSCOMMAND SC_KEYMENU; lParam the character).
thread_local bool altAlone = false;

LRESULT DefaultSystemKey(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    switch (message) {
    case WM_SYSKEYDOWN:
        altAlone = wParam == VK_MENU && !(lParam & (1 << 30)) ? true
                   : wParam == VK_MENU                        ? altAlone
                                                              : false;
        return 0;
    case WM_SYSKEYUP: {
        const bool menu = (wParam == VK_MENU && altAlone) || wParam == VK_F10;
        altAlone = false;
        if (menu && root != nullptr)
            SendMessageW(root, WM_SYSCOMMAND, SC_KEYMENU, 0);
        return 0;
    }
    case WM_SYSCHAR:
        altAlone = false;
        if (root != nullptr && wParam != u'\r')
            SendMessageW(root, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
        return 0;
    default:
        return 0;
    }
}

BOOL Translate(const MSG* msg) {
    if (!msg || msg->message < WM_KEYDOWN || msg->message > WM_SYSKEYUP)
        return FALSE;
    const bool down = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    if (msg->message != WM_CHAR && msg->message != WM_SYSCHAR && msg->message != WM_DEADCHAR &&
        msg->message != WM_SYSDEADCHAR) {
        std::lock_guard<std::mutex> guard(InputLock());
        UpdateKey(State().syncKeys, static_cast<UINT>(msg->wParam), down, nullptr);
    }
    if (!down)
        return FALSE;
    const WCHAR c = CharacterOf(static_cast<UINT>(msg->wParam), GetKeyState(VK_SHIFT) < 0,
                                (GetKeyState(VK_CAPITAL) & 1) != 0, GetKeyState(VK_CONTROL) < 0);
    if (!c)
        return FALSE;
    return PostMessageW(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, c,
                        msg->lParam);
}

} // namespace

WCHAR CharacterOf(UINT vk, bool shift, bool capsLock, bool control) {
    if (vk >= 'A' && vk <= 'Z') {
        if (control)
            return static_cast<WCHAR>(vk - 'A' + 1);
        return static_cast<WCHAR>((shift != capsLock) ? vk : vk - 'A' + 'a');
    }
    if (vk >= '0' && vk <= '9') {
        static constexpr char16_t kShifted[] = u")!@#$%^&*(";
        return shift ? kShifted[vk - '0'] : static_cast<WCHAR>(vk);
    }
    switch (vk) {
    case VK_SPACE:
        return u' ';
    case VK_RETURN:
        return u'\r';
    case VK_TAB:
        return u'\t';
    case VK_BACK:
        return 0x08;
    case VK_ESCAPE:
        return 0x1B;
    default:
        return 0;
    }
}

InputLayer::InputLayer(WindowManager& manager) : manager_(manager) {
    ResetState();
    manager.SetDefaultHandler(WM_SETCURSOR, DefaultSetCursor);
    manager.SetDefaultHandler(WM_MOUSEACTIVATE, DefaultMouseActivate);
    manager.SetDefaultHandler(WM_ACTIVATE, DefaultActivate);
    for (UINT message : {WM_SYSKEYDOWN, WM_SYSKEYUP, WM_SYSCHAR})
        manager.SetDefaultHandler(message, DefaultSystemKey);
    manager.SetTranslator(Translate);
    manager.SetKeyRouter(RouteKey);
    InstallFrameTracking(manager);
    observer_ = manager.AddObserver([](const WindowManager::WindowChange& change) {
        if (change.kind != WindowManager::WindowChange::Kind::Destroying)
            return;
        std::lock_guard<std::mutex> guard(InputLock());
        InputState& s = State();
        for (HWND* h : {&s.capture, &s.focus, &s.active, &s.tracking.hwnd, &s.lastClick.hwnd})
            if (*h == change.hwnd)
                *h = nullptr;
    });
}

InputLayer::~InputLayer() {
    manager_.RemoveObserver(observer_);
    manager_.SetTranslator(nullptr);
    manager_.SetKeyRouter(nullptr);
    ResetState();
}

} // namespace platform::gui::input
