// Keyboard navigation in dialogs: tab stops, groups, the default button, Esc and
// mnemonics, and IsDialogMessageW.
#include <cwctype>
#include <vector>

#include "platform/gui/controls/winuser_controls.h"
#include "platform/gui/dialogs/dialog_state.h"
#include "platform/gui/input/winuser_input.h"

namespace {

DWORD StyleOf(HWND w) {
    return static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
}

// A control's own styles decide, so that a dialog not shown yet has its tab stops too.
bool Usable(HWND w) {
    return (StyleOf(w) & (WS_VISIBLE | WS_DISABLED)) == WS_VISIBLE;
}
DWORD ExStyleOf(HWND w) {
    return static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE));
}

// The dialog's controls in z-order (creation order); a child that is a control parent
// (a property page in a sheet, a DS_CONTROL dialog) gives its own controls in its place.
void Controls(HWND parent, std::vector<HWND>& out, int depth = 0) {
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((ExStyleOf(child) & WS_EX_CONTROLPARENT) && depth < 8) {
            if (Usable(child))
                Controls(child, out, depth + 1);
            continue;
        }
        out.push_back(child);
    }
}

std::ptrdiff_t IndexOf(const std::vector<HWND>& controls, HWND control) {
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i] == control)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// The dialog a control belongs to for navigation: the outermost of its ancestors up to the
// dialog window that IsDialogMessageW was given.
HWND ControlOf(HWND dialog, HWND window) {
    while (window != nullptr && GetParent(window) != dialog) {
        HWND parent = GetParent(window);
        if (parent == nullptr)
            return nullptr;
        if ((ExStyleOf(parent) & WS_EX_CONTROLPARENT) && GetParent(parent) == dialog)
            return window;
        window = parent;
    }
    return window;
}

WCHAR Mnemonic(HWND control) {
    WCHAR text[256];
    const int length = GetWindowTextW(control, text, 256);
    for (int i = 0; i + 1 < length; ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return static_cast<WCHAR>(std::towupper(text[i + 1]));
    }
    return 0;
}

void Command(HWND dialog, UINT id, HWND control) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

// Alt+letter (or the letter, where the focused control takes no characters): the control
// whose text has it after "&" gets the focus; a button is clicked, a static's next control
// gets the focus instead.
bool ByMnemonic(HWND dialog, WCHAR key) {
    key = static_cast<WCHAR>(std::towupper(key));
    std::vector<HWND> controls;
    Controls(dialog, controls);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        HWND c = controls[i];
        if (!Usable(c) || Mnemonic(c) != key)
            continue;
        const LRESULT code = SendMessageW(c, WM_GETDLGCODE, 0, 0);
        if (code & DLGC_STATIC) {
            for (std::size_t j = i + 1; j < controls.size(); ++j)
                if (Usable(controls[j]) &&
                    !(SendMessageW(controls[j], WM_GETDLGCODE, 0, 0) & DLGC_STATIC)) {
                    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(controls[j]),
                                 TRUE);
                    return true;
                }
            return true;
        }
        if (code & DLGC_BUTTON) {
            SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c), TRUE);
            SendMessageW(c, BM_CLICK, 0, 0);
        } else {
            SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(c), TRUE);
        }
        return true;
    }
    return false;
}

} // namespace

HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    std::vector<HWND> controls;
    Controls(hDlg, controls);
    if (controls.empty())
        return nullptr;
    const auto count = static_cast<std::ptrdiff_t>(controls.size());
    std::ptrdiff_t start = hCtl != nullptr ? IndexOf(controls, ControlOf(hDlg, hCtl)) : -1;
    if (start < 0)
        start = bPrevious ? 0 : count - 1;
    for (std::ptrdiff_t step = 1; step <= count; ++step) {
        const std::ptrdiff_t i = ((start + (bPrevious ? -step : step)) % count + count) % count;
        if ((StyleOf(controls[i]) & WS_TABSTOP) && Usable(controls[i]))
            return controls[i];
    }
    return hCtl;
}

HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    std::vector<HWND> controls;
    Controls(hDlg, controls);
    const std::ptrdiff_t at = hCtl != nullptr ? IndexOf(controls, ControlOf(hDlg, hCtl)) : -1;
    if (at < 0)
        return controls.empty() ? nullptr : controls.front();
    // The group: from the control with WS_GROUP at or before it up to the next WS_GROUP.
    std::ptrdiff_t first = at;
    while (first > 0 && !(StyleOf(controls[first]) & WS_GROUP))
        --first;
    std::ptrdiff_t end = at + 1;
    while (end < static_cast<std::ptrdiff_t>(controls.size()) &&
           !(StyleOf(controls[end]) & WS_GROUP))
        ++end;
    const std::ptrdiff_t size = end - first;
    for (std::ptrdiff_t step = 1; step < size; ++step) {
        const std::ptrdiff_t i =
            first + (((at - first) + (bPrevious ? -step : step)) % size + size) % size;
        if (Usable(controls[i]))
            return controls[i];
    }
    return hCtl;
}

BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
    if (hDlg == nullptr || lpMsg == nullptr || (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)))
        return FALSE;
    const UINT message = lpMsg->message;
    if (message == WM_KEYDOWN || message == WM_CHAR || message == WM_SYSCHAR) {
        const LRESULT code = lpMsg->hwnd != hDlg
                                 ? SendMessageW(lpMsg->hwnd, WM_GETDLGCODE, lpMsg->wParam,
                                                reinterpret_cast<LPARAM>(lpMsg))
                                 : 0;
        if (!(code & (DLGC_WANTMESSAGE | DLGC_WANTALLKEYS))) {
            const WPARAM key = lpMsg->wParam;
            if (message == WM_KEYDOWN && key == VK_TAB && !(code & DLGC_WANTTAB)) {
                const bool back = GetKeyState(VK_SHIFT) < 0;
                SendMessageW(hDlg, WM_NEXTDLGCTL, back, FALSE);
                return TRUE;
            }
            if (message == WM_KEYDOWN && !(code & DLGC_WANTARROWS) &&
                (key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN)) {
                HWND next = GetNextDlgGroupItem(hDlg, lpMsg->hwnd, key == VK_LEFT || key == VK_UP);
                if (next != nullptr && next != lpMsg->hwnd) {
                    SendMessageW(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
                    // Moving onto a radio button checks it.
                    if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
                        SendMessageW(next, BM_CLICK, 0, 0);
                }
                return TRUE;
            }
            if (message == WM_KEYDOWN && key == VK_RETURN) {
                // A focused push button answers for itself; otherwise the default button.
                HWND focus = GetFocus();
                const LRESULT focusCode = focus != nullptr && IsChild(hDlg, focus)
                                              ? SendMessageW(focus, WM_GETDLGCODE, 0, 0)
                                              : 0;
                if (focusCode & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
                    if (IsWindowEnabled(focus))
                        Command(hDlg, static_cast<UINT>(GetDlgCtrlID(focus)), focus);
                    return TRUE;
                }
                const LRESULT def = SendMessageW(hDlg, DM_GETDEFID, 0, 0);
                const UINT id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
                HWND button = GetDlgItem(hDlg, static_cast<int>(id));
                if (button == nullptr || IsWindowEnabled(button))
                    Command(hDlg, id, button);
                return TRUE;
            }
            if (message == WM_KEYDOWN && key == VK_ESCAPE) {
                HWND cancel = GetDlgItem(hDlg, IDCANCEL);
                if (cancel == nullptr || IsWindowEnabled(cancel))
                    Command(hDlg, IDCANCEL, cancel);
                return TRUE;
            }
            if (message == WM_SYSCHAR || (message == WM_CHAR && !(code & DLGC_WANTCHARS))) {
                if (ByMnemonic(hDlg, static_cast<WCHAR>(key)))
                    return TRUE;
            }
        }
    }
    TranslateMessage(lpMsg);
    DispatchMessageW(lpMsg);
    return TRUE;
}
