// The system menu: each window's own copy of the standard items (GetSystemMenu), which a
// program may change; opened by a click on the caption's icon (SC_MOUSEMENU) or Alt+Space
// (SC_KEYMENU ' '), its items enabled for the window's state, the choice posted as
// WM_SYSCOMMAND.
#include <map>
#include <mutex>

#include "platform/gui/dialogs/menu_window.h"
#include "platform/gui/dialogs/system_menu.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/paint/winuser_paint.h"

namespace platform::gui::dialogs {
namespace {

std::mutex g_mutex;
std::map<HWND, HMENU> g_menus;
DefaultHandler g_nextSysCommand = nullptr;

HMENU MakeSystemMenu(HWND hwnd) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    HMENU menu = CreatePopupMenu();
    // Windows that can change their size have the whole menu; fixed frames (dialogs) only
    // Move and Close.
    if (style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) {
        AppendMenuW(menu, MF_STRING, SC_RESTORE, u"&Restore");
        AppendMenuW(menu, MF_STRING, SC_MOVE, u"&Move");
        AppendMenuW(menu, MF_STRING, SC_SIZE, u"&Size");
        AppendMenuW(menu, MF_STRING, SC_MINIMIZE, u"Mi&nimize");
        AppendMenuW(menu, MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
        AppendMenuW(menu, MF_STRING, SC_MOVE, u"&Move");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    }
    AppendMenuW(menu, MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
    SetMenuDefaultItem(menu, SC_CLOSE, FALSE);
    return menu;
}

// Enables the standard items for what the window can do now.
void UpdateStates(HWND hwnd, HMENU menu) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    const bool minimized = style & WS_MINIMIZE, maximized = style & WS_MAXIMIZE;
    auto enable = [&](UINT command, bool on) {
        EnableMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    };
    enable(SC_RESTORE, minimized || maximized);
    enable(SC_MOVE, !minimized && !maximized);
    enable(SC_SIZE, (style & WS_THICKFRAME) && !minimized && !maximized);
    enable(SC_MINIMIZE, (style & WS_MINIMIZEBOX) && !minimized);
    enable(SC_MAXIMIZE, (style & WS_MAXIMIZEBOX) && !maximized);
}

// Opens the menu below the caption's icon.
void Open(HWND hwnd) {
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    if (menu == nullptr)
        return;
    UpdateStates(hwnd, menu);
    RECT window{};
    GetWindowRect(hwnd, &window);
    POINT client{0, 0};
    ClientToScreen(hwnd, &client);
    const int border = (GetWindowLongW(hwnd, GWL_STYLE) & WS_THICKFRAME)
                           ? GetSystemMetrics(SM_CXFRAME)
                           : GetSystemMetrics(SM_CXDLGFRAME);
    TrackSystemMenu(hwnd, menu, POINT{window.left + border, client.y});
}

LRESULT OnSysCommand(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const WPARAM command = wParam & 0xFFF0;
    const bool hasMenu = (GetWindowLongW(hwnd, GWL_STYLE) & WS_SYSMENU) != 0;
    if (hasMenu && (command == SC_MOUSEMENU || (command == SC_KEYMENU && lParam == u' '))) {
        Open(hwnd);
        return 0;
    }
    return g_nextSysCommand ? g_nextSysCommand(hwnd, message, wParam, lParam) : 0;
}

} // namespace

void InstallSystemMenu(WindowManager& manager) {
    g_nextSysCommand = manager.SetDefaultHandler(WM_SYSCOMMAND, OnSysCommand);
}

void DropSystemMenu(HWND hwnd) {
    HMENU menu = nullptr;
    {
        std::lock_guard lock(g_mutex);
        const auto found = g_menus.find(hwnd);
        if (found == g_menus.end())
            return;
        menu = found->second;
        g_menus.erase(found);
    }
    DestroyMenu(menu);
}

} // namespace platform::gui::dialogs

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert) {
    using namespace platform::gui::dialogs;
    if (!IsWindow(hWnd))
        return nullptr;
    if (bRevert) {
        DropSystemMenu(hWnd);
        return nullptr;
    }
    {
        std::lock_guard lock(g_mutex);
        const auto found = g_menus.find(hWnd);
        if (found != g_menus.end())
            return found->second;
    }
    HMENU menu = MakeSystemMenu(hWnd);
    std::lock_guard lock(g_mutex);
    const auto [at, added] = g_menus.emplace(hWnd, menu);
    if (!added)
        DestroyMenu(menu);
    return at->second;
}
