// DefDlgProcW: the dialog procedure first; what it leaves, the dialog manager's default
// handling (background, focus kept across activation, the default button, Esc and close).
#include "platform/gui/controls/winuser_controls.h"
#include "platform/gui/dialogs/dialog_state.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"

using namespace platform::gui::dialogs;

namespace {

// Messages whose answer is the dialog procedure's return value itself rather than
// DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
    switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        return true;
    default:
        return false;
    }
}

// The push button that is the default one now: the id the program set, else the first
// control that says it is a default push button.
HWND DefaultButton(HWND dialog, DialogState* state) {
    if (state != nullptr && state->defaultId != 0)
        return GetDlgItem(dialog, static_cast<int>(state->defaultId));
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (SendMessageW(child, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
            return child;
    return nullptr;
}

void FocusControl(HWND control) {
    if (control == nullptr)
        return;
    if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageW(control, EM_SETSEL, 0, -1);
    SetFocus(control);
}

bool IsOwnControl(HWND dialog, HWND control) {
    return control != nullptr && control != dialog && IsChild(dialog, control);
}

LRESULT DefaultHandling(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogState* state = StateOf(dialog);
    switch (message) {
    case WM_ERASEBKGND: {
        // The brush the dialog's WM_CTLCOLORDLG answer names (the face colour by default).
        auto brush = reinterpret_cast<HBRUSH>(
            SendMessageW(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
        if (brush == nullptr)
            brush = GetSysColorBrush(COLOR_3DFACE);
        RECT client;
        GetClientRect(dialog, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return 1;
    }
    case WM_SETFONT:
        if (state != nullptr)
            state->font = reinterpret_cast<HFONT>(wParam);
        return 0;
    case WM_GETFONT:
        return state != nullptr ? reinterpret_cast<LRESULT>(state->font) : 0;
    case WM_ACTIVATE:
        if (state == nullptr)
            break;
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (IsOwnControl(dialog, focus))
                state->savedFocus = focus;
        } else {
            HWND target = IsWindow(state->savedFocus) ? state->savedFocus
                                                      : GetNextDlgTabItem(dialog, nullptr, FALSE);
            if (target != nullptr && GetFocus() != target)
                FocusControl(target);
        }
        return 0;
    case WM_SETFOCUS: {
        HWND target = state != nullptr && IsWindow(state->savedFocus)
                          ? state->savedFocus
                          : GetNextDlgTabItem(dialog, nullptr, FALSE);
        if (target != nullptr)
            FocusControl(target);
        return 0;
    }
    case WM_SHOWWINDOW:
        if (!wParam && state != nullptr && IsOwnControl(dialog, GetFocus()))
            state->savedFocus = GetFocus();
        break;
    case WM_CLOSE: {
        // As pressing Cancel: unless the Cancel button is there and disabled.
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel == nullptr || IsWindowEnabled(cancel))
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case WM_NEXTDLGCTL: {
        HWND target = nullptr;
        if (LOWORD(lParam))
            target = reinterpret_cast<HWND>(wParam);
        else
            target = GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
        if (IsOwnControl(dialog, target))
            FocusControl(target);
        return 0;
    }
    case DM_GETDEFID: {
        HWND button = DefaultButton(dialog, state);
        if (state != nullptr && state->defaultId != 0)
            return MAKELRESULT(state->defaultId, DC_HASDEFID);
        return button != nullptr ? MAKELRESULT(GetDlgCtrlID(button), DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
        if (state == nullptr)
            return FALSE;
        // The old default button loses its look, the new one takes it.
        HWND old = DefaultButton(dialog, state);
        state->defaultId = static_cast<UINT>(wParam);
        HWND now = DefaultButton(dialog, state);
        if (old != nullptr && old != now &&
            (SendMessageW(old, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON))
            SendMessageW(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        if (now != nullptr && (SendMessageW(now, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON))
            SendMessageW(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        return TRUE;
    }
    default:
        break;
    }
    return DefWindowProcW(dialog, message, wParam, lParam);
}

} // namespace

namespace {

// The dialog's own font goes with the window's last message: GDI objects are never deleted
// while the window manager's lock is held (as it is when a window's data is freed).
void ReleaseOwnedFont(HWND dialog) {
    DialogState* state = StateOf(dialog);
    if (state == nullptr || !state->ownsFont || state->font == nullptr)
        return;
    HFONT font = state->font;
    state->font = nullptr;
    state->ownsFont = false;
    DeleteObject(font);
}

LRESULT Dispatch(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hDlg, DWLP_DLGPROC));
    if (proc != nullptr) {
        SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, 0);
        const INT_PTR handled = proc(hDlg, Msg, wParam, lParam);
        if (!IsWindow(hDlg))
            return 0;
        if (AnswersDirectly(Msg)) {
            if (handled || Msg == WM_INITDIALOG)
                return handled;
        } else if (handled) {
            return GetWindowLongPtrW(hDlg, DWLP_MSGRESULT);
        }
    }
    if (Msg == WM_INITDIALOG)
        return TRUE;
    return DefaultHandling(hDlg, Msg, wParam, lParam);
}

} // namespace

LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = Dispatch(hDlg, Msg, wParam, lParam);
    if (Msg == WM_NCDESTROY)
        ReleaseOwnedFont(hDlg);
    return result;
}
