// Pop-up menus a person uses: each level of a tracked menu is a real window (class "#32768")
// drawn with its items (check marks, bitmaps beside items, sub-menu arrows, separators,
// the default item in bold, disabled items etched), and the menu loop takes the mouse and the
// keyboard: the item under the pointer is highlighted (WM_MENUSELECT), a sub-menu opens on
// hover or Right, a click on a command or Enter chooses it, Esc closes a level, a press
// outside every level cancels, letters choose by mnemonic; the thread's message-filter hooks
// see the keys first (MSGF_MENU).
#pragma once

#include <string>
#include <vector>

#include "platform/gui/dialogs/winuser_menus.h"
#include "platform/gui/window_manager.h"

namespace platform::gui::dialogs {

struct MenuEntry {
    UINT flags = 0; // MF_ state and type bits
    UINT_PTR id = 0;
    std::u16string text;
    HMENU sub = nullptr;
    HBITMAP bitmap = nullptr;
};
// The items of a menu as they are now; empty for a bad handle.
std::vector<MenuEntry> MenuEntries(HMENU menu);

// Runs the menu loop for `menu` shown at `at` (TPM_ alignment flags), for `owner`; `ended`
// (EndMenu) ends it without a choice. Returns the chosen command, 0 for none. A system menu
// says so in WM_INITMENUPOPUP of its sub-menus.
UINT TrackMenuWindows(HMENU menu, UINT flags, POINT at, HWND owner, bool systemMenu,
                      const bool* ended);

// The window class of menu levels, registered by the dialog layer.
void RegisterMenuClass(WindowManager& manager);
void UnregisterMenuClass(WindowManager& manager);

} // namespace platform::gui::dialogs
