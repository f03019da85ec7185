// Modal dialogs: the owner is disabled and the dialog runs its own message loop until
// EndDialog.
#include "platform/gui/dialogs/dialog_modal.h"
#include "platform/gui/dialogs/dialog_create.h"
#include "platform/gui/dialogs/dialog_state.h"
#include "platform/gui/input/winuser_input.h"

namespace platform::gui::dialogs {

INT_PTR RunModal(HWND dialog, HWND owner) {
    if (dialog == nullptr) {
        if (owner != nullptr)
            EnableWindow(owner, TRUE);
        return -1;
    }
    DialogState* state = StateOf(dialog);
    if (!state->ended) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        SetActiveWindow(dialog);
        HWND focus = IsWindow(state->savedFocus) ? state->savedFocus
                                                 : GetNextDlgTabItem(dialog, nullptr, FALSE);
        // Unless the dialog procedure put the focus somewhere itself.
        if (focus != nullptr && !IsChild(dialog, GetFocus()))
            SetFocus(focus);
    }
    MSG msg;
    while (!state->ended) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The quit message ends the dialog and goes on to the program's own loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0)
            break;
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!IsWindow(dialog)) {
            // The program destroyed its dialog without ending it.
            if (owner != nullptr)
                EnableWindow(owner, TRUE);
            return 0;
        }
    }
    const INT_PTR result = state->ended ? state->result : 0;
    if (owner != nullptr)
        EnableWindow(owner, TRUE);
    DestroyWindow(dialog);
    return result;
}

HWND ModalOwner(HWND parent) {
    HWND owner = parent != nullptr ? GetAncestor(parent, GA_ROOT) : nullptr;
    if (owner != nullptr && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        return owner;
    }
    return nullptr;
}

} // namespace platform::gui::dialogs

using namespace platform::gui::dialogs;

INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                        DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    const auto bytes = TemplateBytes(hInstance, lpTemplateName);
    if (bytes.empty())
        return -1;
    HWND owner = ModalOwner(hWndParent);
    return RunModal(CreateFromTemplate(hInstance, bytes, owner != nullptr ? owner : hWndParent,
                                       lpDialogFunc, dwInitParam, true),
                    owner);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate,
                                HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    const auto bytes = TemplateBytes(hInstance, hDialogTemplate);
    if (bytes.empty())
        return -1;
    HWND owner = ModalOwner(hWndParent);
    return RunModal(CreateFromTemplate(hInstance, bytes, owner != nullptr ? owner : hWndParent,
                                       lpDialogFunc, dwInitParam, true),
                    owner);
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    DialogState* state = StateOf(hDlg);
    if (state == nullptr)
        return FALSE;
    state->ended = true;
    state->result = nResult;
    if (state->modal) {
        // The owner comes back before the dialog goes, so that it is activated again.
        HWND owner = GetWindow(hDlg, GW_OWNER);
        if (owner != nullptr)
            EnableWindow(owner, TRUE);
        ShowWindow(hDlg, SW_HIDE);
        // Wakes the loop should the call come from outside its messages.
        PostMessageW(hDlg, WM_NULL, 0, 0);
    }
    return TRUE;
}
