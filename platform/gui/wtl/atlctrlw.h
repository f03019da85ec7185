// The command bar: a frame's menu drawn as a flat toolbar of text buttons (the machine's
// windows draw no menu bars). A click on a button drops its pop-up menu below it, owned by
// the frame, which hears WM_INITMENUPOPUP, WM_MENUSELECT and the chosen WM_COMMAND as from a
// menu bar. The keyboard: Alt alone or F10 makes the first button hot (Left and Right move,
// Down, Up or Enter drop, a letter drops its menu, Esc leaves), Alt with a letter drops that
// menu at once, and Left and Right in a dropped menu move to the next menu. Menu items whose
// command has an image of the toolbar resource given to LoadImages carry that image as
// their item bitmap.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/gui/dialogs/winuser_hooks.h"
#include "platform/gui/dialogs/winuser_menus.h"
#include "platform/gui/resources/toolbar_block.h"
#include "platform/gui/wtl/atlctrls.h"

#define ATL_SIMPLE_CMDBAR_PANE_STYLE                                                               \
    (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | CCS_NODIVIDER | CCS_NORESIZE |    \
     CCS_NOPARENTALIGN)
#define ATL_IDW_COMMAND_BAR 0xE802

namespace WTL {

template <class T, class TBase = CToolBarCtrl, class TWinTraits = ATL::CControlWinTraits>
class CCommandBarCtrlImpl : public ATL::CWindowImpl<T, TBase, TWinTraits> {
public:
    DECLARE_WND_SUPERCLASS(u"WTL_CommandBar", TOOLBARCLASSNAMEW)

    HMENU m_hMenu = nullptr;
    HIMAGELIST m_hImageList = nullptr;
    std::vector<WORD> m_arrCommand; // the commands with images, in image order
    HWND m_hWndParent = nullptr;    // the frame, owner of the menus
    bool m_bMenuActive = false;

    ~CCommandBarCtrlImpl() { FreeImages(); }

    HWND Create(HWND hWndParent, RECT& rcPos, LPCWSTR szWindowName = nullptr,
                DWORD dwStyle = ATL_SIMPLE_CMDBAR_PANE_STYLE, DWORD dwExStyle = 0,
                UINT nID = ATL_IDW_COMMAND_BAR) {
        m_hWndParent = hWndParent;
        HWND hWnd = ATL::CWindowImpl<T, TBase, TWinTraits>::Create(
            hWndParent, rcPos, szWindowName, dwStyle | TBSTYLE_FLAT | TBSTYLE_LIST, dwExStyle, nID);
        if (hWnd == nullptr)
            return nullptr;
        this->SetButtonStructSize();
        SubclassParent(hWndParent);
        return hWnd;
    }

    HMENU GetMenu() const { return m_hMenu; }
    HIMAGELIST GetImageList() const { return m_hImageList; }

    // A button per item of the menu's top level, with its text and state.
    BOOL AttachMenu(HMENU hMenu) {
        if (this->m_hWnd == nullptr)
            return FALSE;
        while (this->GetButtonCount() > 0)
            this->DeleteButton(0);
        m_hMenu = hMenu;
        const int count = hMenu != nullptr ? ::GetMenuItemCount(hMenu) : 0;
        for (int i = 0; i < count; ++i) {
            WCHAR text[128] = {};
            ::GetMenuStringW(hMenu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
            const UINT state = ::GetMenuState(hMenu, static_cast<UINT>(i), MF_BYPOSITION);
            TBBUTTON button{};
            button.iBitmap = I_IMAGENONE;
            button.idCommand = i;
            button.fsState =
                static_cast<BYTE>((state & (MF_GRAYED | MF_DISABLED)) ? 0 : TBSTATE_ENABLED);
            button.fsStyle = BTNS_BUTTON | BTNS_DROPDOWN | BTNS_AUTOSIZE;
            button.iString = reinterpret_cast<INT_PTR>(text);
            this->AddButtons(1, &button);
        }
        return TRUE;
    }

    // The images of a toolbar resource (its bitmap of the same number, light grey
    // transparent), for the menu items with those commands.
    BOOL LoadImages(UINT nResourceID) {
        HINSTANCE instance = platform::gui::wtl::ResourceInstance();
        const auto layout = platform::gui::resources::LoadToolbarLayout(instance, nResourceID);
        if (!layout)
            return FALSE;
        HBITMAP bitmap = ::LoadBitmapW(instance, MAKEINTRESOURCEW(static_cast<WORD>(nResourceID)));
        if (bitmap == nullptr)
            return FALSE;
        if (m_hImageList == nullptr)
            m_hImageList =
                ::ImageList_Create(layout->width, layout->height, ILC_COLOR32 | ILC_MASK, 8, 4);
        const int first = m_hImageList != nullptr
                              ? ::ImageList_AddMasked(m_hImageList, bitmap, RGB(192, 192, 192))
                              : -1;
        ::DeleteObject(bitmap);
        if (first < 0)
            return FALSE;
        for (std::uint16_t command : layout->commands)
            if (command != 0)
                m_arrCommand.push_back(command);
        return TRUE;
    }

    BEGIN_MSG_MAP(CCommandBarCtrlImpl)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDown)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
    MESSAGE_HANDLER(WM_SYSKEYDOWN, OnSysKeyDown)
    MESSAGE_HANDLER(WM_SYSKEYUP, OnSysKeyUp)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&) {
        POINT at{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        const int index = this->HitTest(&at);
        if (index >= 0 && this->IsButtonEnabled(index)) {
            LeaveKeyboardMode();
            DoTrackPopupMenu(index, false);
        }
        return 0;
    }
    // Keys reach the bar while it holds the focus in keyboard mode.
    LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        if (!m_bKeyboard) {
            bHandled = FALSE;
            return 0;
        }
        const int count = this->GetButtonCount();
        const int hot = this->GetHotItem();
        switch (wParam) {
        case VK_LEFT:
            if (count > 0)
                this->SetHotItem((hot - 1 + count) % count);
            break;
        case VK_RIGHT:
            if (count > 0)
                this->SetHotItem((hot + 1) % count);
            break;
        case VK_DOWN:
        case VK_UP:
        case VK_RETURN:
            if (hot >= 0)
                DoTrackPopupMenu(hot, true);
            break;
        case VK_ESCAPE:
            LeaveKeyboardMode();
            break;
        default:
            break;
        }
        return 0;
    }
    LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        if (!m_bKeyboard) {
            bHandled = FALSE;
            return 0;
        }
        const int index = FindMnemonic(static_cast<WCHAR>(wParam));
        if (index >= 0)
            DoTrackPopupMenu(index, true);
        return 0;
    }
    // In keyboard mode Alt or F10 again leaves it; Alt with a letter goes on to the frame as
    // the menu key.
    LRESULT OnSysKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        if (m_bKeyboard && (wParam == VK_MENU || wParam == VK_F10)) {
            LeaveKeyboardMode();
            m_bSwallowKeyUp = true;
            return 0;
        }
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnSysKeyUp(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        if (m_bSwallowKeyUp) {
            m_bSwallowKeyUp = false;
            return 0;
        }
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        if (m_bKeyboard && !m_bMenuActive) {
            m_hWndFocus = nullptr;
            LeaveKeyboardMode();
        }
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        UnsubclassParent();
        FreeImages();
        if (m_hMenu != nullptr) {
            ::DestroyMenu(m_hMenu);
            m_hMenu = nullptr;
        }
        bHandled = FALSE;
        return 0;
    }

    // The frame's WM_SYSCOMMAND SC_KEYMENU: 0 for Alt alone or F10, else the letter.
    void OnKeyMenu(LPARAM key) {
        if (key == 0) {
            if (m_bKeyboard)
                LeaveKeyboardMode();
            else
                EnterKeyboardMode(0);
            return;
        }
        const int index = FindMnemonic(static_cast<WCHAR>(key));
        if (index < 0)
            return;
        EnterKeyboardMode(index);
        DoTrackPopupMenu(index, true);
    }

    // Drops the menu of button `index` and, while the person moves on with Left or Right,
    // the next ones.
    void DoTrackPopupMenu(int index, bool keyboard) {
        for (;;) {
            const int count = this->GetButtonCount();
            if (index < 0 || index >= count || m_hMenu == nullptr)
                return;
            HMENU popup = ::GetSubMenu(m_hMenu, index);
            if (popup == nullptr) {
                const UINT id = ::GetMenuItemID(m_hMenu, index);
                if (id != static_cast<UINT>(-1))
                    ::PostMessageW(m_hWndParent, WM_COMMAND, MAKEWPARAM(id, 0), 0);
                return;
            }
            ApplyImages(popup);
            this->SetHotItem(index);
            this->PressButton(index, TRUE);
            this->UpdateWindow();
            RECT button{};
            this->GetItemRect(index, &button);
            POINT at{button.left, button.bottom};
            ::ClientToScreen(this->m_hWnd, &at);
            m_nPopBtn = index;
            m_nNextPopBtn = -1;
            m_bEscape = false;
            s_pCurrent = this;
            HHOOK hook =
                ::SetWindowsHookExW(WH_MSGFILTER, MenuFilterProc, nullptr, ::GetCurrentThreadId());
            m_bMenuActive = true;
            ::TrackPopupMenuEx(popup, TPM_LEFTBUTTON | TPM_VERTICAL | TPM_LEFTALIGN | TPM_TOPALIGN,
                               at.x, at.y, m_hWndParent, nullptr);
            m_bMenuActive = false;
            if (hook != nullptr)
                ::UnhookWindowsHookEx(hook);
            s_pCurrent = nullptr;
            if (!::IsWindow(this->m_hWnd))
                return;
            this->PressButton(index, FALSE);
            if (m_nNextPopBtn >= 0) {
                index = m_nNextPopBtn;
                continue;
            }
            break;
        }
        // Esc closes the menu and keeps the keyboard on the bar; anything else ends it.
        if (keyboard && m_bEscape)
            this->SetHotItem(index);
        else
            LeaveKeyboardMode();
    }

protected:
    void EnterKeyboardMode(int hot) {
        if (!m_bKeyboard) {
            m_bKeyboard = true;
            m_hWndFocus = ::GetFocus();
            ::SetFocus(this->m_hWnd);
        }
        this->SetHotItem(hot);
    }
    void LeaveKeyboardMode() {
        if (!m_bKeyboard) {
            this->SetHotItem(-1);
            return;
        }
        m_bKeyboard = false;
        this->SetHotItem(-1);
        HWND back = m_hWndFocus;
        m_hWndFocus = nullptr;
        if (back != nullptr && ::IsWindow(back) && ::GetFocus() == this->m_hWnd)
            ::SetFocus(back);
    }

    // The button whose text has "&" before the letter (case ignored), or -1.
    int FindMnemonic(WCHAR letter) {
        const WCHAR wanted = Lower(letter);
        const int count = this->GetButtonCount();
        for (int i = 0; i < count; ++i) {
            WCHAR text[128] = {};
            TBBUTTONINFOW info{};
            info.cbSize = sizeof info;
            info.dwMask = TBIF_TEXT | TBIF_STATE | TBIF_BYINDEX;
            info.pszText = text;
            info.cchText = 128;
            if (this->GetButtonInfo(i, &info) < 0 || !(info.fsState & TBSTATE_ENABLED))
                continue;
            for (int j = 0; text[j] != 0 && text[j + 1] != 0; ++j)
                if (text[j] == u'&') {
                    if (text[j + 1] != u'&' && Lower(text[j + 1]) == wanted)
                        return i;
                    ++j;
                }
        }
        return -1;
    }
    static WCHAR Lower(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; }

    // Items with an image get it as their bitmap (made once per image, on the menu colour).
    void ApplyImages(HMENU popup) {
        if (m_hImageList == nullptr)
            return;
        const int count = ::GetMenuItemCount(popup);
        for (int i = 0; i < count; ++i) {
            const UINT id = ::GetMenuItemID(popup, i);
            for (std::size_t k = 0; k < m_arrCommand.size(); ++k)
                if (m_arrCommand[k] == id) {
                    MENUITEMINFOW item{};
                    item.cbSize = sizeof item;
                    item.fMask = MIIM_BITMAP;
                    item.hbmpItem = ImageBitmap(static_cast<int>(k));
                    ::SetMenuItemInfoW(popup, id, FALSE, &item);
                }
        }
    }
    HBITMAP ImageBitmap(int image) {
        auto found = m_bitmaps.find(image);
        if (found != m_bitmaps.end())
            return found->second;
        int cx = 0, cy = 0;
        ::ImageList_GetIconSize(m_hImageList, &cx, &cy);
        HDC screen = ::GetDC(nullptr);
        HDC dc = ::CreateCompatibleDC(screen);
        HBITMAP bitmap = ::CreateCompatibleBitmap(screen, cx, cy);
        ::ReleaseDC(nullptr, screen);
        HGDIOBJ old = ::SelectObject(dc, bitmap);
        RECT all{0, 0, cx, cy};
        ::FillRect(dc, &all, ::GetSysColorBrush(COLOR_MENU));
        ::ImageList_Draw(m_hImageList, image, dc, 0, 0, ILD_TRANSPARENT);
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
        m_bitmaps[image] = bitmap;
        return bitmap;
    }
    void FreeImages() {
        for (auto& [image, bitmap] : m_bitmaps)
            ::DeleteObject(bitmap);
        m_bitmaps.clear();
        if (m_hImageList != nullptr) {
            ::ImageList_Destroy(m_hImageList);
            m_hImageList = nullptr;
        }
    }

    // Left and Right in a dropped menu close it and name the next one.
    static LRESULT CALLBACK MenuFilterProc(int code, WPARAM wParam, LPARAM lParam) {
        auto* self = s_pCurrent;
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (code == MSGF_MENU && self != nullptr && msg != nullptr && msg->message == WM_KEYDOWN) {
            const int count = self->GetButtonCount();
            if ((msg->wParam == VK_LEFT || msg->wParam == VK_RIGHT) && count > 0) {
                const int step = msg->wParam == VK_LEFT ? count - 1 : 1;
                self->m_nNextPopBtn = (self->m_nPopBtn + step) % count;
                ::EndMenu();
                return TRUE;
            }
            if (msg->wParam == VK_ESCAPE)
                self->m_bEscape = true;
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }

    // The frame's WM_SYSCOMMAND SC_KEYMENU comes to the bar: the frame's procedure is
    // subclassed while the bar lives.
    void SubclassParent(HWND parent) {
        Subclass existing{};
        if (parent == nullptr || FindParent(parent, &existing))
            return;
        const auto old = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ParentProc)));
        {
            std::lock_guard<std::mutex> guard(ParentsLock());
            Parents()[parent] = Subclass{old, this};
        }
        m_hWndSubclassed = parent;
    }
    void UnsubclassParent() {
        HWND parent = m_hWndSubclassed;
        m_hWndSubclassed = nullptr;
        Subclass entry{};
        if (!FindParent(parent, &entry))
            return;
        if (::IsWindow(parent))
            ::SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(entry.previous));
        ForgetParent(parent);
    }
    static LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        Subclass entry{};
        if (!FindParent(hwnd, &entry))
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
        if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_KEYMENU && entry.bar != nullptr &&
            ::IsWindow(entry.bar->m_hWnd)) {
            entry.bar->OnKeyMenu(lParam);
            return 0;
        }
        if (message == WM_NCDESTROY)
            ForgetParent(hwnd);
        return ::CallWindowProcW(entry.previous, hwnd, message, wParam, lParam);
    }

private:
    struct Subclass {
        WNDPROC previous;
        CCommandBarCtrlImpl* bar;
    };
    // The frames the program's bars have subclassed, for the program's threads (process-wide
    // rather than thread-local, so that nothing of it outlives the program's image).
    static std::mutex& ParentsLock() {
        static std::mutex lock;
        return lock;
    }
    static std::map<HWND, Subclass>& Parents() {
        static std::map<HWND, Subclass> parents;
        return parents;
    }
    static bool FindParent(HWND parent, Subclass* entry) {
        std::lock_guard<std::mutex> guard(ParentsLock());
        const auto found = Parents().find(parent);
        if (found == Parents().end())
            return false;
        *entry = found->second;
        return true;
    }
    static void ForgetParent(HWND parent) {
        std::lock_guard<std::mutex> guard(ParentsLock());
        Parents().erase(parent);
    }
    static inline thread_local CCommandBarCtrlImpl* s_pCurrent = nullptr;

    std::map<int, HBITMAP> m_bitmaps;
    HWND m_hWndFocus = nullptr;
    HWND m_hWndSubclassed = nullptr;
    int m_nPopBtn = -1;
    int m_nNextPopBtn = -1;
    bool m_bKeyboard = false;
    bool m_bEscape = false;
    bool m_bSwallowKeyUp = false;
};

class CCommandBarCtrl : public CCommandBarCtrlImpl<CCommandBarCtrl> {
public:
    DECLARE_WND_SUPERCLASS(u"WTL_CommandBar", TOOLBARCLASSNAMEW)
};

} // namespace WTL

#ifndef _WTL_NO_AUTOMATIC_NAMESPACE
using namespace WTL;
#endif
