// Menus: a process-wide table of menu objects (handles are checked against it), items with
// their flags, ids, texts and sub-menus; resources read with bounds checks.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gui/dialogs/menu_window.h"
#include "platform/gui/dialogs/system_menu.h"
#include "platform/gui/dialogs/winuser_hooks.h"
#include "platform/gui/dialogs/winuser_menus.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/resources/module_resources.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace {

struct MenuItem {
    UINT flags = 0; // MF_ state and type bits
    UINT_PTR id = 0;
    std::u16string text;
    HMENU sub = nullptr;
    HBITMAP bitmap = nullptr; // MIIM_BITMAP: an HBMMENU_ value or a bitmap
    ULONG_PTR data = 0;
};

struct Menu {
    bool popup = false;
    std::vector<MenuItem> items;
    DWORD style = 0; // MNS_
    UINT maxHeight = 0;
    HBRUSH background = nullptr;
    DWORD helpId = 0;
    ULONG_PTR data = 0;
};

struct Table {
    std::recursive_mutex mutex;
    std::map<HMENU, std::unique_ptr<Menu>> menus;
    std::map<HWND, HMENU> windows; // SetMenu
    std::uintptr_t next = 0x10;
    platform::gui::dialogs::PopupMenuScript script;
};

Table& Menus() {
    static Table table;
    return table;
}

using Guard = std::lock_guard<std::recursive_mutex>;

Menu* Find(HMENU handle) {
    auto it = Menus().menus.find(handle);
    if (it == Menus().menus.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    return it->second.get();
}

HMENU Make(bool popup) {
    Guard guard(Menus().mutex);
    auto handle = reinterpret_cast<HMENU>((Menus().next++) << 4);
    auto menu = std::make_unique<Menu>();
    menu->popup = popup;
    Menus().menus.emplace(handle, std::move(menu));
    return handle;
}

// The item by position or by command (searched through sub-menus), with its menu.
MenuItem* Locate(HMENU handle, UINT at, UINT flags, int depth = 0) {
    Menu* menu = Find(handle);
    if (menu == nullptr || depth > 16)
        return nullptr;
    if (flags & MF_BYPOSITION)
        return at < menu->items.size() ? &menu->items[at] : nullptr;
    for (auto& item : menu->items) {
        if (!(item.flags & MF_POPUP) && item.id == at)
            return &item;
        if (item.sub != nullptr)
            if (MenuItem* found = Locate(item.sub, at, flags, depth + 1))
                return found;
    }
    return nullptr;
}

MenuItem ItemFrom(UINT flags, UINT_PTR id, LPCWSTR text) {
    MenuItem item;
    item.flags =
        flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR | MF_MENUBARBREAK |
                 MF_MENUBREAK | MF_DEFAULT | MF_HELP | MF_OWNERDRAW | MF_BITMAP);
    if (flags & MF_POPUP)
        item.sub = reinterpret_cast<HMENU>(id);
    else
        item.id = id;
    if (!(flags & (MF_SEPARATOR | MF_OWNERDRAW | MF_BITMAP)) && text != nullptr)
        item.text = text;
    return item;
}

void DestroyLocked(HMENU handle, int depth) {
    auto it = Menus().menus.find(handle);
    if (it == Menus().menus.end() || depth > 16)
        return;
    std::unique_ptr<Menu> menu = std::move(it->second);
    Menus().menus.erase(it);
    for (const auto& item : menu->items)
        if (item.sub != nullptr)
            DestroyLocked(item.sub, depth + 1);
}

// Reads the items of one level of a menu template; false for bytes that end early.
bool ReadLevel(platform::gui::resources::ByteReader& reader, HMENU menu, int depth) {
    if (depth > 16)
        return false;
    for (;;) {
        auto flags = reader.U16();
        if (!flags)
            return false;
        const bool popup = (*flags & MF_POPUP) != 0;
        std::optional<std::uint16_t> id;
        if (!popup && !(id = reader.U16()))
            return false;
        auto text = reader.String();
        if (!text)
            return false;
        const UINT itemFlags = *flags & ~MF_END & 0xFFFF;
        if (popup) {
            HMENU sub = Make(true);
            if (!ReadLevel(reader, sub, depth + 1)) {
                DestroyMenu(sub);
                return false;
            }
            AppendMenuW(menu, itemFlags, reinterpret_cast<UINT_PTR>(sub), text->c_str());
        } else if (*id == 0 && text->empty() && (itemFlags & ~MF_END) == 0) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            AppendMenuW(menu, itemFlags, *id, text->c_str());
        }
        if (*flags & MF_END)
            return true;
    }
}

HMENU FromTemplate(std::span<const std::uint8_t> bytes) {
    platform::gui::resources::ByteReader reader(bytes);
    auto version = reader.U16();
    auto offset = reader.U16();
    if (!version || !offset || *version != 0 || !reader.Skip(*offset)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    HMENU menu = Make(false);
    if (!ReadLevel(reader, menu, 0)) {
        DestroyMenu(menu);
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return menu;
}

} // namespace

void platform::gui::dialogs::SetPopupMenuScript(PopupMenuScript script) {
    Guard guard(Menus().mutex);
    Menus().script = std::move(script);
}

HMENU CreateMenu() {
    return Make(false);
}
HMENU CreatePopupMenu() {
    return Make(true);
}

BOOL DestroyMenu(HMENU hMenu) {
    Guard guard(Menus().mutex);
    if (Find(hMenu) == nullptr)
        return FALSE;
    DestroyLocked(hMenu, 0);
    return TRUE;
}

HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName) {
    const auto* entry = platform::gui::resources::FindEntry(hInstance, RT_MENU, lpMenuName);
    return entry != nullptr ? FromTemplate(entry->data) : nullptr;
}

HMENU LoadMenuIndirectW(const void* lpMenuTemplate) {
    if (lpMenuTemplate == nullptr)
        return nullptr;
    // A template in the program's memory is read as far as its own items reach.
    return FromTemplate(std::span(static_cast<const std::uint8_t*>(lpMenuTemplate), 1 << 20));
}

BOOL InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
    Guard guard(Menus().mutex);
    Menu* menu = Find(hMenu);
    if (menu == nullptr)
        return FALSE;
    std::size_t at = menu->items.size();
    if (uPosition != static_cast<UINT>(-1)) {
        if (uFlags & MF_BYPOSITION) {
            at = std::min<std::size_t>(uPosition, menu->items.size());
        } else {
            for (std::size_t i = 0; i < menu->items.size(); ++i)
                if (menu->items[i].id == uPosition)
                    at = i;
        }
    }
    menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at),
                       ItemFrom(uFlags, uIDNewItem, lpNewItem));
    return TRUE;
}

BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
    return InsertMenuW(hMenu, static_cast<UINT>(-1), uFlags | MF_BYPOSITION, uIDNewItem, lpNewItem);
}

namespace {

BOOL Remove(HMENU hMenu, UINT uPosition, UINT uFlags, bool destroy) {
    Guard guard(Menus().mutex);
    Menu* menu = Find(hMenu);
    if (menu == nullptr)
        return FALSE;
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        const bool match =
            (uFlags & MF_BYPOSITION) ? i == uPosition : menu->items[i].id == uPosition;
        if (!match)
            continue;
        if (destroy && menu->items[i].sub != nullptr)
            DestroyLocked(menu->items[i].sub, 0);
        menu->items.erase(menu->items.begin() + static_cast<std::ptrdiff_t>(i));
        return TRUE;
    }
    return FALSE;
}

} // namespace

BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags) {
    return Remove(hMenu, uPosition, uFlags, true);
}
BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags) {
    return Remove(hMenu, uPosition, uFlags, false);
}

int GetMenuItemCount(HMENU hMenu) {
    Guard guard(Menus().mutex);
    Menu* menu = Find(hMenu);
    return menu != nullptr ? static_cast<int>(menu->items.size()) : -1;
}

UINT GetMenuItemID(HMENU hMenu, int nPos) {
    Guard guard(Menus().mutex);
    MenuItem* item = nPos >= 0 ? Locate(hMenu, static_cast<UINT>(nPos), MF_BYPOSITION) : nullptr;
    if (item == nullptr || item->sub != nullptr)
        return static_cast<UINT>(-1);
    return static_cast<UINT>(item->id);
}

HMENU GetSubMenu(HMENU hMenu, int nPos) {
    Guard guard(Menus().mutex);
    MenuItem* item = nPos >= 0 ? Locate(hMenu, static_cast<UINT>(nPos), MF_BYPOSITION) : nullptr;
    return item != nullptr ? item->sub : nullptr;
}

DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck) {
    Guard guard(Menus().mutex);
    MenuItem* item = Locate(hMenu, uIDCheckItem, uCheck);
    if (item == nullptr)
        return static_cast<DWORD>(-1);
    const DWORD old = item->flags & MF_CHECKED;
    item->flags = (item->flags & ~MF_CHECKED) | (uCheck & MF_CHECKED);
    return old;
}

BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
    Guard guard(Menus().mutex);
    MenuItem* item = Locate(hMenu, uIDEnableItem, uEnable);
    if (item == nullptr)
        return -1;
    const UINT old = item->flags & (MF_GRAYED | MF_DISABLED);
    item->flags =
        (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(old);
}

UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
    Guard guard(Menus().mutex);
    MenuItem* item = Locate(hMenu, uId, uFlags);
    if (item == nullptr)
        return static_cast<UINT>(-1);
    if (item->sub != nullptr) {
        Menu* sub = Find(item->sub);
        const UINT count = sub != nullptr ? static_cast<UINT>(sub->items.size()) : 0;
        return (count << 8) | (item->flags & 0xFF);
    }
    return item->flags;
}

int GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags) {
    Guard guard(Menus().mutex);
    MenuItem* item = Locate(hMenu, uIDItem, flags);
    if (item == nullptr)
        return 0;
    if (lpString == nullptr || cchMax <= 0)
        return static_cast<int>(item->text.size());
    const std::size_t n =
        std::min<std::size_t>(item->text.size(), static_cast<std::size_t>(cchMax - 1));
    item->text.copy(lpString, n);
    lpString[n] = 0;
    return static_cast<int>(n);
}

BOOL SetMenu(HWND hWnd, HMENU hMenu) {
    Guard guard(Menus().mutex);
    if (!IsWindow(hWnd) || (hMenu != nullptr && Find(hMenu) == nullptr))
        return FALSE;
    Menus().windows[hWnd] = hMenu;
    return TRUE;
}

void platform::gui::dialogs::DropWindowMenu(HWND hwnd) {
    HMENU menu = nullptr;
    {
        Guard guard(Menus().mutex);
        menu = GetMenu(hwnd);
        Menus().windows.erase(hwnd);
    }
    if (menu != nullptr)
        DestroyMenu(menu);
}

HMENU GetMenu(HWND hWnd) {
    Guard guard(Menus().mutex);
    if (!IsWindow(hWnd))
        return nullptr;
    auto it = Menus().windows.find(hWnd);
    if (it != Menus().windows.end())
        return it->second;
    // A top-level window made with a menu has it until SetMenu changes it.
    if (GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_CHILD)
        return nullptr;
    const auto made = reinterpret_cast<HMENU>(GetWindowLongPtrW(hWnd, GWLP_ID));
    return made != nullptr && Find(made) != nullptr ? made : nullptr;
}

namespace {
// The menu the thread is tracking, while its script runs.
struct Tracking {
    HMENU menu = nullptr;
    HWND owner = nullptr;
    bool ended = false;
};
thread_local Tracking* tracking = nullptr;
} // namespace

bool platform::gui::dialogs::PressInPopupMenu(UINT vk) {
    if (tracking == nullptr)
        return false;
    MSG msg{tracking->owner, WM_KEYDOWN, vk, 1, 0, {}};
    if (!CallMsgFilterW(&msg, MSGF_MENU) && vk == VK_ESCAPE && tracking != nullptr)
        tracking->ended = true;
    return true;
}

BOOL EndMenu() {
    if (tracking == nullptr)
        return FALSE;
    tracking->ended = true;
    return TRUE;
}

std::vector<platform::gui::dialogs::MenuEntry> platform::gui::dialogs::MenuEntries(HMENU menu) {
    Guard guard(Menus().mutex);
    std::vector<MenuEntry> entries;
    const Menu* found = Find(menu);
    if (found == nullptr)
        return entries;
    for (const MenuItem& item : found->items)
        entries.push_back(MenuEntry{item.flags, item.id, item.text, item.sub, item.bitmap});
    return entries;
}

namespace {

// Tracks a menu for its owner: the script of a test chooses when one is set, else a person
// does in the menu's windows. A system menu's choice is WM_SYSCOMMAND, any other WM_COMMAND.
UINT TrackMenu(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, bool systemMenu, BOOL* ok) {
    *ok = FALSE;
    platform::gui::dialogs::PopupMenuScript script;
    {
        Guard guard(Menus().mutex);
        if (Find(hMenu) == nullptr)
            return 0;
        script = Menus().script;
    }
    if (tracking != nullptr) {
        // One menu at a time per thread.
        SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
        return 0;
    }
    *ok = TRUE;
    const bool notify = hwnd != nullptr && !(uFlags & TPM_NONOTIFY);
    if (notify) {
        SendMessageW(hwnd, WM_ENTERMENULOOP, TRUE, 0);
        if (systemMenu)
            SendMessageW(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(hMenu), 0);
        SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(hMenu),
                     MAKELPARAM(0, systemMenu ? TRUE : FALSE));
    }
    Tracking state{hMenu, hwnd, false};
    tracking = &state;
    UINT chosen = script ? script(hMenu, POINT{x, y}, hwnd)
                         : platform::gui::dialogs::TrackMenuWindows(hMenu, uFlags, POINT{x, y},
                                                                    notify ? hwnd : nullptr,
                                                                    systemMenu, &state.ended);
    tracking = nullptr;
    UINT itemFlags = 0;
    // Only an enabled command of the menu can be chosen, and only while it is open.
    if (chosen != 0) {
        Guard guard(Menus().mutex);
        MenuItem* item = state.ended ? nullptr : Locate(hMenu, chosen, MF_BYCOMMAND);
        if (item == nullptr || (item->flags & (MF_GRAYED | MF_DISABLED)))
            chosen = 0;
        else
            itemFlags = item->flags & (MF_CHECKED | MF_DEFAULT);
    }
    if (notify) {
        if (chosen != 0 && script)
            SendMessageW(hwnd, WM_MENUSELECT, MAKEWPARAM(chosen, itemFlags | MF_HILITE),
                         reinterpret_cast<LPARAM>(hMenu));
        SendMessageW(hwnd, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
        SendMessageW(hwnd, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(hMenu), 0);
        SendMessageW(hwnd, WM_EXITMENULOOP, TRUE, 0);
    }
    return chosen;
}

} // namespace

BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, TPMPARAMS*) {
    BOOL ok = FALSE;
    const UINT chosen = TrackMenu(hMenu, uFlags, x, y, hwnd, false, &ok);
    if (!ok)
        return FALSE;
    if (uFlags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    if (chosen != 0 && !(uFlags & TPM_NONOTIFY))
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
}

UINT platform::gui::dialogs::TrackSystemMenu(HWND hwnd, HMENU menu, POINT at) {
    BOOL ok = FALSE;
    const UINT chosen = TrackMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, hwnd, true, &ok);
    if (chosen != 0)
        PostMessageW(hwnd, WM_SYSCOMMAND, chosen, 0);
    return chosen;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*) {
    return TrackPopupMenuEx(hMenu, uFlags, x, y, hWnd, nullptr);
}

namespace {
// The menu a MENUINFO call is about, when the record has the one size there is (lock held).
Menu* MenuForInfo(HMENU handle, const MENUINFO* record) {
    Menu* menu = Find(handle);
    if (menu != nullptr && (record == nullptr || record->cbSize != sizeof(MENUINFO))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return menu;
}
} // namespace

BOOL SetMenuInfo(HMENU hMenu, LPCMENUINFO lpcmi) {
    Guard guard(Menus().mutex);
    Menu* menu = MenuForInfo(hMenu, lpcmi);
    if (menu == nullptr)
        return FALSE;
    std::vector<Menu*> targets{menu};
    if (lpcmi->fMask & MIM_APPLYTOSUBMENUS)
        for (std::size_t i = 0; i < targets.size() && i < 256; ++i)
            for (const MenuItem& item : targets[i]->items)
                if (item.sub != nullptr)
                    if (Menu* sub = Find(item.sub))
                        targets.push_back(sub);
    for (Menu* target : targets) {
        if (lpcmi->fMask & MIM_STYLE)
            target->style = lpcmi->dwStyle;
        if (lpcmi->fMask & MIM_MAXHEIGHT)
            target->maxHeight = lpcmi->cyMax;
        if (lpcmi->fMask & MIM_BACKGROUND)
            target->background = lpcmi->hbrBack;
        if (lpcmi->fMask & MIM_HELPID)
            target->helpId = lpcmi->dwContextHelpID;
        if (lpcmi->fMask & MIM_MENUDATA)
            target->data = lpcmi->dwMenuData;
    }
    return TRUE;
}

BOOL GetMenuInfo(HMENU hMenu, LPMENUINFO lpcmi) {
    Guard guard(Menus().mutex);
    Menu* menu = MenuForInfo(hMenu, lpcmi);
    if (menu == nullptr)
        return FALSE;
    if (lpcmi->fMask & MIM_STYLE)
        lpcmi->dwStyle = menu->style;
    if (lpcmi->fMask & MIM_MAXHEIGHT)
        lpcmi->cyMax = menu->maxHeight;
    if (lpcmi->fMask & MIM_BACKGROUND)
        lpcmi->hbrBack = menu->background;
    if (lpcmi->fMask & MIM_HELPID)
        lpcmi->dwContextHelpID = menu->helpId;
    if (lpcmi->fMask & MIM_MENUDATA)
        lpcmi->dwMenuData = menu->data;
    return TRUE;
}

BOOL SetMenuDefaultItem(HMENU hMenu, UINT uItem, UINT fByPos) {
    Guard guard(Menus().mutex);
    Menu* menu = Find(hMenu);
    if (menu == nullptr)
        return FALSE;
    MenuItem* target = nullptr;
    if (uItem != static_cast<UINT>(-1)) {
        if (fByPos)
            target = uItem < menu->items.size() ? &menu->items[uItem] : nullptr;
        else
            for (MenuItem& item : menu->items)
                if (item.sub == nullptr && item.id == uItem)
                    target = &item;
        if (target == nullptr)
            return FALSE;
    }
    for (MenuItem& item : menu->items)
        item.flags &= ~static_cast<UINT>(MF_DEFAULT);
    if (target != nullptr)
        target->flags |= MF_DEFAULT;
    return TRUE;
}

UINT GetMenuDefaultItem(HMENU hMenu, UINT fByPos, UINT gmdiFlags) {
    Guard guard(Menus().mutex);
    Menu* menu = Find(hMenu);
    if (menu == nullptr)
        return static_cast<UINT>(-1);
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        const MenuItem& item = menu->items[i];
        if (!(item.flags & MF_DEFAULT))
            continue;
        if ((item.flags & (MF_GRAYED | MF_DISABLED)) && !(gmdiFlags & GMDI_USEDISABLED))
            return static_cast<UINT>(-1);
        return fByPos ? static_cast<UINT>(i) : static_cast<UINT>(item.id);
    }
    return static_cast<UINT>(-1);
}

namespace {

// The record's size: the first layout, or the second with the item bitmap.
bool RecordFits(LPCMENUITEMINFOW info) {
    return info != nullptr &&
           (info->cbSize == sizeof(MENUITEMINFOW) || info->cbSize == MENUITEMINFOW_V1_SIZE) &&
           (!(info->fMask & MIIM_BITMAP) || info->cbSize == sizeof(MENUITEMINFOW));
}

constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT;
constexpr UINT kTypeBits = MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_MENUBARBREAK | MF_MENUBREAK;

} // namespace

BOOL SetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPositon, LPCMENUITEMINFOW lpmii) {
    Guard guard(Menus().mutex);
    if (!RecordFits(lpmii)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MenuItem* target = Locate(hmenu, item, fByPositon ? MF_BYPOSITION : MF_BYCOMMAND);
    if (target == nullptr)
        return FALSE;
    const UINT mask = lpmii->fMask;
    if (mask & MIIM_STATE)
        target->flags = (target->flags & ~kStateBits) | (lpmii->fState & kStateBits);
    if (mask & (MIIM_FTYPE | MIIM_TYPE))
        target->flags = (target->flags & ~kTypeBits) | (lpmii->fType & kTypeBits);
    if (mask & MIIM_ID)
        target->id = lpmii->wID;
    if (mask & MIIM_SUBMENU) {
        if (lpmii->hSubMenu != nullptr && Find(lpmii->hSubMenu) == nullptr)
            return FALSE;
        target->sub = lpmii->hSubMenu;
        target->flags = lpmii->hSubMenu != nullptr ? (target->flags | MF_POPUP)
                                                   : (target->flags & ~static_cast<UINT>(MF_POPUP));
    }
    if (mask & MIIM_DATA)
        target->data = lpmii->dwItemData;
    if ((mask & (MIIM_STRING | MIIM_TYPE)) && !(target->flags & MF_SEPARATOR))
        target->text = lpmii->dwTypeData != nullptr ? std::u16string(lpmii->dwTypeData) : u"";
    if (mask & MIIM_BITMAP)
        target->bitmap = lpmii->hbmpItem;
    return TRUE;
}

BOOL GetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPosition, LPMENUITEMINFOW lpmii) {
    Guard guard(Menus().mutex);
    if (!RecordFits(lpmii)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MenuItem* target = Locate(hmenu, item, fByPosition ? MF_BYPOSITION : MF_BYCOMMAND);
    if (target == nullptr)
        return FALSE;
    const UINT mask = lpmii->fMask;
    if (mask & MIIM_STATE)
        lpmii->fState = target->flags & kStateBits;
    if (mask & (MIIM_FTYPE | MIIM_TYPE))
        lpmii->fType = target->flags & kTypeBits;
    if (mask & MIIM_ID)
        lpmii->wID = static_cast<UINT>(target->id);
    if (mask & MIIM_SUBMENU)
        lpmii->hSubMenu = target->sub;
    if (mask & MIIM_DATA)
        lpmii->dwItemData = target->data;
    if (mask & (MIIM_STRING | MIIM_TYPE)) {
        // The text's length without the terminator; copied when there is room for it.
        if (lpmii->dwTypeData != nullptr && lpmii->cch > 0) {
            const std::size_t n = std::min<std::size_t>(target->text.size(), lpmii->cch - 1);
            target->text.copy(lpmii->dwTypeData, n);
            lpmii->dwTypeData[n] = 0;
            lpmii->cch = static_cast<UINT>(n);
        } else {
            lpmii->cch = static_cast<UINT>(target->text.size());
        }
    }
    if (mask & MIIM_BITMAP)
        lpmii->hbmpItem = target->bitmap;
    return TRUE;
}
