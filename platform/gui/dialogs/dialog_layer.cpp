#include "platform/gui/dialogs/dialog_layer.h"

#include "platform/gui/dialogs/menu_window.h"
#include "platform/gui/dialogs/system_menu.h"

#include "platform/gui/dialogs/tray_window.h"
#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/dialogs/winuser_menus.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::dialogs {

namespace {

constexpr UINT kColourMessages[] = {WM_CTLCOLORMSGBOX, WM_CTLCOLOREDIT, WM_CTLCOLORLISTBOX,
                                    WM_CTLCOLORBTN,    WM_CTLCOLORDLG,  WM_CTLCOLORSCROLLBAR,
                                    WM_CTLCOLORSTATIC};

} // namespace

LRESULT DefaultControlColour(HWND, UINT message, WPARAM wParam, LPARAM) {
    auto dc = reinterpret_cast<HDC>(wParam);
    const bool window = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
    const int background = window ? COLOR_WINDOW : COLOR_3DFACE;
    if (dc != nullptr) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(background));
    }
    return reinterpret_cast<LRESULT>(GetSysColorBrush(background));
}

void RegisterSystemClass(WindowManager& manager, LPCWSTR name, WNDPROC proc, UINT style,
                         LPCWSTR cursor) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style | CS_GLOBALCLASS;
    wc.lpfnWndProc = proc;
    wc.hCursor = LoadCursorW(nullptr, cursor);
    wc.lpszClassName = name;
    ATOM atom = 0;
    auto guard = manager.Lock();
    manager.Classes().Register(wc, 0, &atom);
}

void UnregisterSystemClass(WindowManager& manager, LPCWSTR name) {
    auto guard = manager.Lock();
    manager.Classes().Unregister(name, nullptr, 0);
}

DialogLayer::DialogLayer(WindowManager& manager) : manager_(manager) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = DefDlgProcW;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = u"#32770";
    ATOM atom = 0;
    {
        auto guard = manager.Lock();
        manager.Classes().Register(wc, 0, &atom);
    }
    for (UINT message : kColourMessages)
        manager.SetDefaultHandler(message, DefaultControlColour);
    RegisterTrayClass(manager);
    RegisterMenuClass(manager);
    InstallSystemMenu(manager);
    observer_ = manager.AddObserver([](const WindowManager::WindowChange& change) {
        if (change.kind == WindowManager::WindowChange::Kind::Destroying) {
            DropWindowMenu(change.hwnd);
            DropSystemMenu(change.hwnd);
        }
    });
}

DialogLayer::~DialogLayer() {
    manager_.RemoveObserver(observer_);
    UnregisterTrayClass(manager_);
    UnregisterMenuClass(manager_);
    for (UINT message : kColourMessages)
        manager_.SetDefaultHandler(message, nullptr);
    auto guard = manager_.Lock();
    manager_.Classes().Unregister(u"#32770", nullptr, 0);
}

} // namespace platform::gui::dialogs
