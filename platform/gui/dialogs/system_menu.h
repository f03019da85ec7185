// The window's system menu (GetSystemMenu) and its opening by the default window procedure.
#pragma once

#include "platform/gui/dialogs/winuser_menus.h"
#include "platform/gui/window_manager.h"

namespace platform::gui::dialogs {

// Makes WM_SYSCOMMAND SC_MOUSEMENU and SC_KEYMENU ' ' open the system menu.
void InstallSystemMenu(WindowManager& manager);
// A destroyed window's system menu goes with it.
void DropSystemMenu(HWND hwnd);
// Tracks a system menu for its window at a screen point; the choice is posted as
// WM_SYSCOMMAND and returned (0: none).
UINT TrackSystemMenu(HWND hwnd, HMENU menu, POINT at);

} // namespace platform::gui::dialogs
