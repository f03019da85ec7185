// Finding windows and walking the window tree.
#include <algorithm>

#include "platform/base/wide_string.h"
#include "platform/gui/window_manager.h"

using platform::gui::Window;
using platform::gui::WindowManager;

namespace {

// Whether a window's class and text match the names FindWindow was given (null: any). The
// comparison ignores case.
bool Matches(WindowManager& manager, const Window& window, LPCWSTR className, LPCWSTR title) {
    if (className != nullptr) {
        const std::u16string wanted = manager.Classes().NameOf(className);
        if (wanted.empty() || !window.windowClass ||
            !platform::base::EqualNoCase(window.windowClass->name, wanted))
            return false;
    }
    if (title != nullptr &&
        !platform::base::EqualNoCase(window.text,
                                     std::u16string_view(title, platform::base::WideLength(title))))
        return false;
    return true;
}

HWND FindChild(WindowManager& manager, HWND parent, HWND after, LPCWSTR className, LPCWSTR title) {
    auto guard = manager.Lock();
    const Window* container = manager.RequireLocked(parent);
    if (container == nullptr)
        return nullptr;
    const auto& children = container->children;
    auto it = children.begin();
    if (after != nullptr) {
        it = std::find(children.begin(), children.end(), after);
        if (it == children.end())
            return nullptr;
        ++it;
    }
    for (; it != children.end(); ++it) {
        const Window* window = manager.FindLocked(*it);
        if (window != nullptr && Matches(manager, *window, className, title))
            return *it;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

// Calls the procedure for each window that still exists, until it answers FALSE.
BOOL CallEach(const std::vector<HWND>& windows, WNDENUMPROC proc, LPARAM lParam) {
    if (proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (HWND hwnd : windows)
        if (IsWindow(hwnd) && !proc(hwnd, lParam))
            return FALSE;
    return TRUE;
}

bool IsTopLevel(WindowManager& manager, const Window& window) {
    return window.parent == manager.Desktop() || window.parent == manager.MessageRoot();
}

} // namespace

BOOL IsWindow(HWND hWnd) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    return manager.FindLocked(hWnd) != nullptr ? TRUE : FALSE;
}

BOOL IsChild(HWND hWndParent, HWND hWnd) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    // Only the chain of child windows counts, not owners or the desktop.
    for (const Window* window = manager.FindLocked(hWnd);
         window != nullptr && (window->style & WS_CHILD);
         window = manager.FindLocked(window->parent))
        if (window->parent == hWndParent)
            return TRUE;
    return FALSE;
}

HWND GetParent(HWND hWnd) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* window = manager.RequireLocked(hWnd);
    if (window == nullptr)
        return nullptr;
    if (window->style & WS_CHILD)
        return window->parent;
    return (window->style & WS_POPUP) ? window->owner : nullptr;
}

HWND SetParent(HWND hWndChild, HWND hWndNewParent) {
    auto& manager = WindowManager::Current();
    RECT oldScreen{};
    HWND previous = nullptr;
    {
        auto guard = manager.Lock();
        Window* window = manager.RequireLocked(hWndChild);
        if (window == nullptr)
            return nullptr;
        const HWND target = hWndNewParent != nullptr ? hWndNewParent : manager.Desktop();
        const Window* parent = manager.RequireLocked(target);
        if (parent == nullptr)
            return nullptr;
        if (hWndChild == manager.Desktop() || target == hWndChild ||
            manager.IsDescendantLocked(hWndChild, target) ||
            window->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        oldScreen = manager.ScreenRectLocked(*window);
        previous = window->parent;
        manager.UnlinkLocked(window);
        window->parent = target;
        manager.LinkLocked(window);
    }
    manager.Notify(WindowManager::WindowChange{WindowManager::WindowChange::Kind::Moved, hWndChild,
                                               oldScreen});
    return previous;
}

HWND GetAncestor(HWND hwnd, UINT gaFlags) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* window = manager.FindLocked(hwnd);
    if (window == nullptr || hwnd == manager.Desktop())
        return nullptr;
    switch (gaFlags) {
    case GA_PARENT:
        return window->parent;
    case GA_ROOT:
    case GA_ROOTOWNER: {
        while (!IsTopLevel(manager, *window))
            window = manager.FindLocked(window->parent);
        if (gaFlags == GA_ROOTOWNER)
            while (const Window* owner = manager.FindLocked(window->owner))
                window = owner;
        return window->handle;
    }
    default:
        return nullptr;
    }
}

HWND GetWindow(HWND hWnd, UINT uCmd) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* window = manager.RequireLocked(hWnd);
    if (window == nullptr)
        return nullptr;
    if (uCmd == GW_CHILD)
        return window->children.empty() ? nullptr : window->children.front();
    if (uCmd == GW_OWNER)
        return window->owner;
    const Window* parent = manager.FindLocked(window->parent);
    if (parent == nullptr)
        return nullptr;
    const auto& siblings = parent->children;
    const auto at = std::find(siblings.begin(), siblings.end(), hWnd);
    switch (uCmd) {
    case GW_HWNDFIRST:
        return siblings.front();
    case GW_HWNDLAST:
        return siblings.back();
    case GW_HWNDNEXT:
        return at == siblings.end() || std::next(at) == siblings.end() ? nullptr : *std::next(at);
    case GW_HWNDPREV:
        return at == siblings.begin() || at == siblings.end() ? nullptr : *std::prev(at);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND GetDesktopWindow() {
    return WindowManager::Current().Desktop();
}

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    auto& manager = WindowManager::Current();
    return FindChild(manager, manager.Desktop(), nullptr, lpClassName, lpWindowName);
}

HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow) {
    auto& manager = WindowManager::Current();
    HWND parent = hWndParent;
    if (parent == nullptr)
        parent = manager.Desktop();
    else if (parent == HWND_MESSAGE)
        parent = manager.MessageRoot();
    return FindChild(manager, parent, hWndChildAfter, lpszClass, lpszWindow);
}

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    auto& manager = WindowManager::Current();
    std::vector<HWND> windows;
    {
        auto guard = manager.Lock();
        windows = manager.FindLocked(manager.Desktop())->children;
    }
    return CallEach(windows, lpEnumFunc, lParam);
}

BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    auto& manager = WindowManager::Current();
    std::vector<HWND> windows;
    {
        auto guard = manager.Lock();
        std::vector<HWND> pending = {hWndParent != nullptr ? hWndParent : manager.Desktop()};
        while (!pending.empty()) {
            const Window* window = manager.FindLocked(pending.back());
            pending.pop_back();
            if (window == nullptr)
                continue;
            // Depth first, in z-order.
            for (auto it = window->children.rbegin(); it != window->children.rend(); ++it)
                pending.push_back(*it);
            if (window->handle != hWndParent && window->handle != manager.Desktop())
                windows.push_back(window->handle);
        }
    }
    return CallEach(windows, lpEnumFunc, lParam);
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* window = manager.RequireLocked(hWnd);
    if (window == nullptr)
        return 0;
    if (lpdwProcessId != nullptr)
        *lpdwProcessId = window->processId;
    return window->threadId;
}
