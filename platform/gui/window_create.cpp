// Creating and destroying windows, with the messages Windows sends on the way.
#include <algorithm>

#include "platform/gui/window_manager.h"
#include "platform/sched/scheduler.h"

using platform::gui::Window;
using platform::gui::WindowManager;

namespace {

using Change = WindowManager::WindowChange;

// Where top-level windows with CW_USEDEFAULT go: a cascade, as Windows places them.
int gCascade = 0;

// Sends WM_PARENTNOTIFY up the chain of parents of a child, while each child in the chain
// lets its parent know.
void NotifyParents(WindowManager& manager, HWND hwnd, WORD event) {
    HWND current = hwnd;
    for (;;) {
        HWND parent = nullptr;
        ULONG_PTR id = 0;
        {
            auto guard = manager.Lock();
            const Window* window = manager.FindLocked(current);
            if (window == nullptr || (window->style & WS_CHILD) == 0 ||
                (window->exStyle & WS_EX_NOPARENTNOTIFY) != 0)
                return;
            parent = window->parent;
            id = window->id;
        }
        SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(event, id),
                     reinterpret_cast<LPARAM>(hwnd));
        current = parent;
    }
}

// Frees a window whose creation failed after WM_NCCREATE refused it.
void Discard(WindowManager& manager, HWND hwnd) {
    SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
    std::unique_ptr<Window> freed; // destroyed after the lock
    auto guard = manager.Lock();
    if (Window* window = manager.FindLocked(hwnd))
        freed = manager.FreeLocked(window);
}

// The window's place, given as CreateWindowExW takes it.
void Place(const RECT& screen, Window& window, int x, int y, int width, int height) {
    const bool overlapped = (window.style & (WS_CHILD | WS_POPUP)) == 0;
    if (overlapped && x == CW_USEDEFAULT) {
        x = y = 22 + 26 * (gCascade++ % 8);
    } else if (x == CW_USEDEFAULT) {
        x = y = 0;
    }
    if (overlapped && width == CW_USEDEFAULT) {
        width = (screen.right - screen.left) * 3 / 4;
        height = (screen.bottom - screen.top) * 3 / 4;
    } else if (width == CW_USEDEFAULT) {
        width = height = 0;
    }
    window.windowRect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
}

// Sends WM_GETMINMAXINFO and keeps the size within what the window answered.
void ApplyMinMax(WindowManager& manager, HWND hwnd) {
    const RECT screen = manager.Screen();
    MINMAXINFO info{};
    info.ptMaxSize = POINT{screen.right - screen.left, screen.bottom - screen.top};
    info.ptMaxPosition = POINT{0, 0};
    info.ptMinTrackSize = POINT{0, 0};
    info.ptMaxTrackSize = info.ptMaxSize;
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    auto guard = manager.Lock();
    Window* window = manager.FindLocked(hwnd);
    if (window == nullptr)
        return;
    RECT& rect = window->windowRect;
    const LONG width = std::clamp(rect.right - rect.left, info.ptMinTrackSize.x,
                                  std::max(info.ptMinTrackSize.x, info.ptMaxTrackSize.x));
    const LONG height = std::clamp(rect.bottom - rect.top, info.ptMinTrackSize.y,
                                   std::max(info.ptMinTrackSize.y, info.ptMaxTrackSize.y));
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
}

} // namespace

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam) {
    // Tests hold a creating thread here to stand for a slow window creation.
    platform::sched::HoldPoint("CreateWindowExW");
    const HINSTANCE instance = hInstance != nullptr ? hInstance : GetModuleHandleW(nullptr);
    auto& manager = WindowManager::Current();
    const RECT screen = manager.Screen();
    HWND hwnd = nullptr;
    HWND parent = nullptr;
    ULONG_PTR id = reinterpret_cast<ULONG_PTR>(hMenu);
    {
        auto guard = manager.Lock();
        const auto queue = manager.RequireQueueLocked("CreateWindowExW");
        auto windowClass = manager.Classes().Find(lpClassName, instance, GetCurrentProcessId());
        if (!windowClass) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        HWND owner = nullptr;
        if (dwStyle & WS_CHILD) {
            if (hWndParent == nullptr) {
                SetLastError(ERROR_TLW_WITH_WSCHILD);
                return nullptr;
            }
            parent = hWndParent == HWND_MESSAGE ? manager.MessageRoot() : hWndParent;
        } else if (hWndParent == HWND_MESSAGE) {
            parent = manager.MessageRoot();
        } else {
            parent = manager.Desktop();
            // The owner of a top-level window is the top-level window of the one given.
            for (owner = hWndParent; owner != nullptr;) {
                const Window* candidate = manager.FindLocked(owner);
                if (candidate == nullptr || candidate->parent == manager.Desktop() ||
                    candidate->parent == manager.MessageRoot())
                    break;
                owner = candidate->parent;
            }
        }
        if (manager.FindLocked(parent) == nullptr ||
            (owner != nullptr && manager.FindLocked(owner) == nullptr)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        Window* window = manager.AllocateLocked();
        if (window == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        ++windowClass->windows;
        window->windowClass = windowClass;
        window->threadId = queue->threadId;
        window->processId = queue->processId;
        window->queue = queue;
        window->proc = windowClass->proc;
        // Overlapped windows always have a caption and clip their siblings.
        window->style = dwStyle & ~WS_VISIBLE;
        if ((dwStyle & (WS_CHILD | WS_POPUP)) == 0)
            window->style |= WS_CAPTION | WS_CLIPSIBLINGS;
        window->exStyle = dwExStyle;
        window->parent = parent;
        window->owner = owner;
        window->id = id;
        window->instance = instance;
        window->extra.assign(static_cast<size_t>(windowClass->windowExtra), 0);
        hwnd = window->handle;
        Place(screen, *window, X, Y, nWidth, nHeight);
        manager.LinkLocked(window);
    }
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    if ((style & WS_THICKFRAME) || (style & (WS_POPUP | WS_CHILD)) == 0)
        ApplyMinMax(manager, hwnd);
    RECT rect{};
    {
        auto guard = manager.Lock();
        rect = manager.FindLocked(hwnd)->windowRect;
    }
    CREATESTRUCTW create{lpParam,
                         instance,
                         hMenu,
                         hWndParent,
                         rect.bottom - rect.top,
                         rect.right - rect.left,
                         rect.top,
                         rect.left,
                         static_cast<LONG>(dwStyle),
                         lpWindowName,
                         lpClassName,
                         dwExStyle};
    if (!SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
        Discard(manager, hwnd);
        return nullptr;
    }
    // The client area: the whole window unless the non-client layer says otherwise.
    RECT client = rect;
    SendMessageW(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
    {
        auto guard = manager.Lock();
        if (Window* window = manager.FindLocked(hwnd))
            window->clientRect = client;
    }
    if (SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    {
        auto guard = manager.Lock();
        Window* window = manager.FindLocked(hwnd);
        if (window == nullptr)
            return nullptr; // destroyed by its own WM_CREATE
        window->state = Window::State::Live;
    }
    manager.Notify(Change{Change::Kind::Created, hwnd, {}});
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(client.right - client.left, client.bottom - client.top));
    SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    NotifyParents(manager, hwnd, WM_CREATE);
    if (dwStyle & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOW);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

namespace {

// The window and everything below it, parents first.
std::vector<HWND> Subtree(WindowManager& manager, HWND hwnd) {
    auto guard = manager.Lock();
    std::vector<HWND> order;
    std::vector<HWND> pending = {hwnd};
    while (!pending.empty()) {
        const HWND next = pending.back();
        pending.pop_back();
        const Window* window = manager.FindLocked(next);
        if (window == nullptr)
            continue;
        order.push_back(next);
        pending.insert(pending.end(), window->children.rbegin(), window->children.rend());
    }
    return order;
}

// Top-level windows the window owns, on the calling thread.
std::vector<HWND> OwnedWindows(WindowManager& manager, HWND owner) {
    auto guard = manager.Lock();
    std::vector<HWND> owned;
    for (HWND top : manager.FindLocked(manager.Desktop())->children) {
        const Window* window = manager.FindLocked(top);
        if (window != nullptr && window->owner == owner && window->threadId == GetCurrentThreadId())
            owned.push_back(top);
    }
    return owned;
}

} // namespace

BOOL DestroyWindow(HWND hWnd) {
    auto& manager = WindowManager::Current();
    {
        auto guard = manager.Lock();
        Window* window = manager.RequireLocked(hWnd);
        if (window == nullptr)
            return FALSE;
        if (!window->queue || window->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (window->state == Window::State::Destroying)
            return TRUE;
    }
    NotifyParents(manager, hWnd, WM_DESTROY);
    for (HWND owned : OwnedWindows(manager, hWnd))
        DestroyWindow(owned);
    if (IsWindowVisible(hWnd))
        SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    const std::vector<HWND> doomed = Subtree(manager, hWnd);
    {
        auto guard = manager.Lock();
        for (HWND handle : doomed)
            if (Window* window = manager.FindLocked(handle))
                window->state = Window::State::Destroying;
    }
    manager.Notify(Change{Change::Kind::Destroying, hWnd, {}});
    for (HWND handle : doomed)
        SendMessageW(handle, WM_DESTROY, 0, 0);
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        SendMessageW(*it, WM_NCDESTROY, 0, 0);
    std::vector<std::unique_ptr<Window>> freed; // destroyed after the lock
    auto guard = manager.Lock();
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
        Window* window = manager.FindLocked(*it);
        if (window == nullptr)
            continue;
        // Its timers and the messages posted to it go with it.
        if (const auto queue = window->queue) {
            std::erase_if(queue->timers, [&](const auto& timer) { return timer.hwnd == *it; });
            std::erase_if(queue->posted, [&](const MSG& msg) { return msg.hwnd == *it; });
            std::erase_if(queue->input, [&](const MSG& msg) { return msg.hwnd == *it; });
        }
        freed.push_back(manager.FreeLocked(window));
    }
    return TRUE;
}
