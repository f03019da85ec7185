// Menus as programs use them: menus and pop-up menus made, loaded from resources and
// changed item by item, a window's menu, and pop-up menus tracked at a point (a test
// script chooses, since nobody is there to click).
#pragma once

#include <functional>

#include "platform/gui/dialogs/winuser_menuinfo.h"
#include "platform/gui/resources/winuser_resources.h"
#include "platform/gui/winuser.h"

#define MF_INSERT 0x00000000L
#define MF_CHANGE 0x00000080L
#define MF_APPEND 0x00000100L
#define MF_DELETE 0x00000200L
#define MF_REMOVE 0x00001000L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_SEPARATOR 0x00000800L
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_STRING 0x00000000L
#define MF_BITMAP 0x00000004L
#define MF_OWNERDRAW 0x00000100L
#define MF_POPUP 0x00000010L
#define MF_MENUBARBREAK 0x00000020L
#define MF_MENUBREAK 0x00000040L
#define MF_HILITE 0x00000080L
#define MF_DEFAULT 0x00001000L
#define MF_HELP 0x00004000L
#define MF_END 0x00000080L

#define TPM_LEFTBUTTON 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_LEFTALIGN 0x0000L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_TOPALIGN 0x0000L
#define TPM_VCENTERALIGN 0x0010L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_HORIZONTAL 0x0000L
#define TPM_VERTICAL 0x0040L
#define TPM_NONOTIFY 0x0080L
#ifndef ERROR_POPUP_ALREADY_ACTIVE
#define ERROR_POPUP_ALREADY_ACTIVE 1446L
#endif
#define TPM_RETURNCMD 0x0100L

struct TPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
};

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU hMenu);
// A MENU resource of the module, its pop-ups as sub-menus.
HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName);
HMENU LoadMenuIndirectW(const void* lpMenuTemplate);
BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
BOOL InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
int GetMenuItemCount(HMENU hMenu);
UINT GetMenuItemID(HMENU hMenu, int nPos);
HMENU GetSubMenu(HMENU hMenu, int nPos);
// The previous check state (MF_CHECKED or MF_UNCHECKED), or -1 for a missing item.
DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);
// The previous state (MF_ENABLED, MF_GRAYED, MF_DISABLED), or -1.
BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
int GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags);
BOOL SetMenu(HWND hWnd, HMENU hMenu);
// The window's copy of the system menu, made on first use (bRevert: the copy goes, null).
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
HMENU GetMenu(HWND hWnd);
// Tracks a pop-up menu: the owner hears WM_ENTERMENULOOP and WM_INITMENUPOPUP, the test
// script chooses (0 for none; a chosen item is highlighted first, WM_MENUSELECT), the menu
// closes (WM_MENUSELECT 0xFFFF, WM_UNINITMENUPOPUP, WM_EXITMENULOOP; none of these with
// TPM_NONOTIFY), and the choice is returned with TPM_RETURNCMD or else posted to the owner
// as WM_COMMAND. Without a script nothing is chosen.
BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, TPMPARAMS* lptpm);
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd,
                    const RECT* prcRect);
// Closes the calling thread's tracked menu without a choice.
BOOL EndMenu();

namespace platform::gui::dialogs {

// A test's hand on pop-up menus: given the menu, the point and the owner, it returns the
// command id to choose (0: none). Null: no script.
using PopupMenuScript = std::function<UINT(HMENU menu, POINT at, HWND owner)>;
void SetPopupMenuScript(PopupMenuScript script);
// From a script: a key pressed in the open menu. The thread's message-filter hooks see it
// first (MSGF_MENU, as WM_KEYDOWN); unless one takes it, Esc closes the menu without a
// choice. False when no menu is open on this thread.
bool PressInPopupMenu(UINT vk);
// A window being destroyed takes its menu with it (the dialog layer calls this), so that a
// later window with the same handle starts without one.
void DropWindowMenu(HWND hwnd);

} // namespace platform::gui::dialogs
