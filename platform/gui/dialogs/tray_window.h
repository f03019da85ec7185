// The notification area on the machine: each icon is shown as a small topmost window of the
// program that added it, along the bottom right of the screen, so a test can capture it and
// a person can click it. Mouse messages on it go to the icon's window as its callback message
// (wParam the icon's id, lParam the mouse message), and it never takes the activation.
#pragma once

#include "platform/gui/window_manager.h"

namespace platform::gui::dialogs {

constexpr int kTrayWindowSize = 24;

// The tray windows' class, a system class while the dialog layer exists.
void RegisterTrayClass(WindowManager& manager);
void UnregisterTrayClass(WindowManager& manager);

// A tray window for the icon at `slot` (counting from the right), made on the calling
// thread when it is a program's; null otherwise.
HWND CreateTrayWindow(int slot);

} // namespace platform::gui::dialogs
