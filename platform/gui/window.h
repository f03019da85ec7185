// The window manager's records: a window class, a window, and the per-layer data that the
// drawing, input and display layers keep on a window. They are guarded by the window
// manager's lock (window_manager.h); code outside the manager reads them under that lock.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/windef.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

namespace platform::gui {

class ThreadQueue;

struct WindowClass {
    ATOM atom = 0;
    std::u16string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int classExtra = 0;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    // The menu name as given: a string, or a resource number in `menuId`.
    std::u16string menuName;
    ULONG_PTR menuId = 0;
    // The registering process; 0 for a system class, which every process sees.
    ULONG processId = 0;
    bool global = false; // CS_GLOBALCLASS
    std::vector<BYTE> extra;
    ULONG windows = 0; // live windows of the class
};

// Data a layer keeps on a window; destroyed with the window.
struct WindowLayerData {
    virtual ~WindowLayerData() = default;
};

// The layers that keep data on a window.
enum class WindowLayer { Paint, NonClient, Input, Display, Dialog, Control, Count };

struct Window {
    enum class State { Creating, Live, Destroying };

    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    // The thread and process that created the window (0 for the desktop).
    DWORD threadId = 0;
    DWORD processId = 0;
    std::shared_ptr<ThreadQueue> queue;
    State state = State::Creating;

    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr; // the desktop or the message-only root for top-level windows
    HWND owner = nullptr;
    ULONG_PTR id = 0; // a child's id (the hMenu argument); a top-level window's menu
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;
    std::u16string text;
    // The icons WM_SETICON gave the window (ICON_BIG, ICON_SMALL); null when none.
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;

    // Both in the parent's client coordinates (for a top-level window, screen coordinates).
    RECT windowRect{};
    RECT clientRect{};

    // Where a minimized or maximized window goes back to (parent's client coordinates).
    RECT restoreRect{};
    bool hasRestoreRect = false;

    // Children in z-order, topmost first.
    std::vector<HWND> children;

    // The painting layer marks a window that has something to paint; GetMessageW then makes
    // WM_PAINT for it.
    bool paintPending = false;

    std::array<std::unique_ptr<WindowLayerData>, static_cast<size_t>(WindowLayer::Count)> layers;
};

} // namespace platform::gui
