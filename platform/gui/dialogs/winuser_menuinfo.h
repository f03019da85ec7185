// Menu styles, default items and item records (MENUINFO, MENUITEMINFOW): included by
// winuser_menus.h.
#pragma once

#include <cstddef>

#include "platform/gui/gdi/windef.h"

#define MIM_MAXHEIGHT 0x00000001
#define MIM_BACKGROUND 0x00000002
#define MIM_HELPID 0x00000004
#define MIM_MENUDATA 0x00000008
#define MIM_STYLE 0x00000010
#define MIM_APPLYTOSUBMENUS 0x80000000

#define MNS_NOCHECK 0x80000000
#define MNS_MODELESS 0x40000000
#define MNS_DRAGDROP 0x20000000
#define MNS_AUTODISMISS 0x10000000
#define MNS_NOTIFYBYPOS 0x08000000
#define MNS_CHECKORBMP 0x04000000

struct MENUINFO {
    DWORD cbSize;
    DWORD fMask;
    DWORD dwStyle;
    UINT cyMax;
    HBRUSH hbrBack;
    DWORD dwContextHelpID;
    ULONG_PTR dwMenuData;
};
using LPMENUINFO = MENUINFO*;
using LPCMENUINFO = const MENUINFO*;

#define MIIM_STATE 0x00000001
#define MIIM_ID 0x00000002
#define MIIM_SUBMENU 0x00000004
#define MIIM_CHECKMARKS 0x00000008
#define MIIM_TYPE 0x00000010
#define MIIM_DATA 0x00000020
#define MIIM_STRING 0x00000040
#define MIIM_BITMAP 0x00000080
#define MIIM_FTYPE 0x00000100

#define MFT_STRING 0x00000000
#define MFT_BITMAP 0x00000004
#define MFT_SEPARATOR 0x00000800
#define MFT_RADIOCHECK 0x00000200
#define MFS_GRAYED 0x00000003
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED 0x00000008
#define MFS_HILITE 0x00000080
#define MFS_ENABLED 0x00000000
#define MFS_UNCHECKED 0x00000000
#define MFS_DEFAULT 0x00001000

#define HBMMENU_CALLBACK (reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-1)))
#define HBMMENU_SYSTEM (reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(1)))
#define HBMMENU_MBAR_RESTORE (reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(2)))
#define HBMMENU_MBAR_MINIMIZE (reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(3)))
#define HBMMENU_MBAR_CLOSE (reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(5)))
#define HBMMENU_POPUP_CLOSE (reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(8)))
#define HBMMENU_POPUP_RESTORE (reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(9)))
#define HBMMENU_POPUP_MAXIMIZE (reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(10)))
#define HBMMENU_POPUP_MINIMIZE (reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(11)))

struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};
using LPMENUITEMINFOW = MENUITEMINFOW*;
using LPCMENUITEMINFOW = const MENUITEMINFOW*;
// The first layout ends before the item bitmap.
#define MENUITEMINFOW_V1_SIZE (offsetof(MENUITEMINFOW, hbmpItem))

#define GMDI_USEDISABLED 0x0001L
#define GMDI_GOINTOPOPUPS 0x0002L

BOOL SetMenuInfo(HMENU hMenu, LPCMENUINFO lpcmi);
BOOL GetMenuInfo(HMENU hMenu, LPMENUINFO lpcmi);
// One item of the menu is its default (drawn bold; chosen by a double click on a tray icon);
// (UINT)-1 leaves none.
BOOL SetMenuDefaultItem(HMENU hMenu, UINT uItem, UINT fByPos);
UINT GetMenuDefaultItem(HMENU hMenu, UINT fByPos, UINT gmdiFlags);
// A record shorter than the first layout, or a bitmap without the second layout's field, is
// refused (ERROR_INVALID_PARAMETER).
BOOL SetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPositon, LPCMENUITEMINFOW lpmii);
BOOL GetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPosition, LPMENUITEMINFOW lpmii);
