// MessageBoxW: a modal dialog with the icon of the type, the text and its buttons in the
// message font, laid out as the system lays them out.
#include "platform/gui/dialogs/message_box.h"

#include <algorithm>
#include <mutex>

#include "platform/gui/controls/winuser_controls.h"
#include "platform/gui/dialogs/dialog_modal.h"
#include "platform/gui/dialogs/dialog_state.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::dialogs {

namespace {

// Builds a message box by hand and keeps a record of its answer. MessageBoxW measures the text,
// sizes and creates the window, adds the buttons and passes BoxProc the address of a BoxData on
// its own stack; BoxProc paints from it and turns button commands into EndDialog. A script, if
// set, runs on the painted box before RunModal, which yields the answer on either path. The script
// and the recorded calls are shared by all threads and touched only under the one mutex, which is
// not held while the script or the modal loop runs.
struct Recorded {
    std::mutex mutex;
    MessageBoxScript script;
    std::vector<MessageBoxCall> calls;
};

Recorded& Record() {
    static Recorded recorded;
    return recorded;
}

struct ButtonSpec {
    int id;
    const char16_t* text;
};

// The order is both the left-to-right order on screen and the index that MB_DEFMASK selects. An
// unknown type falls back to a single OK, so the list has at least one entry and buttonCount - 1
// cannot go negative.
std::vector<ButtonSpec> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
    case MB_YESNOCANCEL:
        return {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
    case MB_YESNO:
        return {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
    case MB_CANCELTRYCONTINUE:
        return {{IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"&Try Again"}, {IDCONTINUE, u"&Continue"}};
    default:
        return {{IDOK, u"OK"}};
    }
}

// Null means no icon: the text then starts at 11 and the 32-pixel minimum height does not apply.
LPCWSTR IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return IDI_HAND;
    case MB_ICONQUESTION:
        return IDI_QUESTION;
    case MB_ICONEXCLAMATION:
        return IDI_EXCLAMATION;
    case MB_ICONASTERISK:
        return IDI_ASTERISK;
    default:
        return nullptr;
    }
}

// The window holds only a raw pointer to this, so it must outlive every message that BoxProc
// handles with it.
struct BoxData {
    UINT type = 0;
    std::u16string text;
    HICON icon = nullptr;
    RECT textRect{};
    std::vector<ButtonSpec> buttons;
};

INT_PTR CALLBACK BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer, hence the checks in the cases below.
    auto* data = reinterpret_cast<BoxData*>(GetWindowLongPtrW(box, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(box, DWLP_USER, lParam);
        return TRUE;
    case WM_PAINT: {
        if (data == nullptr)
            return FALSE;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(box, &ps);
        if (data->icon != nullptr)
            DrawIconEx(dc, 11, 11, data->icon, 0, 0, 0, nullptr, DI_NORMAL);
        // The old font goes back before EndPaint, so the DC is not released with the box's font
        // still selected.
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        RECT r = data->textRect;
        // The flags match the measuring call except for DT_CALCRECT; if they differed, lines could
        // break elsewhere and overrun textRect.
        DrawTextW(dc, data->text.c_str(), static_cast<int>(data->text.size()), &r,
                  DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
        SelectObject(dc, old);
        EndPaint(box, &ps);
        return TRUE;
    }
    case WM_COMMAND: {
        if (data == nullptr)
            return FALSE;
        const int id = LOWORD(wParam);
        // Only the box's own buttons can end it here. In a Yes/No box, Esc sends IDCANCEL, which
        // matches neither button nor the OK case below, so the box stays open.
        for (const auto& b : data->buttons)
            if (b.id == id) {
                EndDialog(box, id);
                return TRUE;
            }
        // Esc and the close box: Cancel when there is none, OK for a single OK box.
        if (id == IDCANCEL && (data->type & MB_TYPEMASK) == MB_OK)
            EndDialog(box, IDOK);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// The message font: 8-point "MS Shell Dlg".
HFONT MessageFont() {
    // A negative height asks for character height rather than cell height: 8 points at 96 dpi is 8
    // * 96 / 72 = 10.67, rounded to 11. The caller owns the font.
    return CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, u"MS Shell Dlg");
}

} // namespace

// Affects boxes that have not yet taken their copy; an empty function removes the script.
void SetMessageBoxScript(MessageBoxScript script) {
    std::lock_guard lock(Record().mutex);
    Record().script = std::move(script);
}

// Returns a copy made under the lock, so the caller can walk it while other threads add calls.
std::vector<MessageBoxCall> MessageBoxCalls() {
    std::lock_guard lock(Record().mutex);
    return Record().calls;
}

void ClearMessageBoxCalls() {
    std::lock_guard lock(Record().mutex);
    Record().calls.clear();
}

} // namespace platform::gui::dialogs

using namespace platform::gui::dialogs;

// Returns the id of the chosen button, or 0 if the window cannot be created. A null caption
// becomes "Error", while an empty one stays empty.
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    BoxData data;
    data.type = uType;
    data.text = lpText != nullptr ? lpText : u"";
    data.buttons = ButtonsOf(uType);
    if (LPCWSTR icon = IconOf(uType))
        data.icon = LoadIconW(nullptr, icon);
    MessageBoxCall call{hWnd, data.text, lpCaption != nullptr ? lpCaption : u"Error", uType, 0};

    // Layout in pixels: the icon at 11,11; the text beside it (or at 11) measured with word
    // breaks within half the screen; buttons of 75 x 23, 6 apart, centred below.
    HFONT font = MessageFont();
    HDC measure = CreateCompatibleDC(nullptr);
    HGDIOBJ oldFont = SelectObject(measure, font);
    RECT screen;
    GetWindowRect(GetDesktopWindow(), &screen);
    const int textLeft = data.icon != nullptr ? 11 + 32 + 12 : 11;
    RECT text{0, 0, (screen.right - screen.left) / 2, 0};
    // DT_CALCRECT draws nothing and writes the measured size back into text.
    DrawTextW(measure, data.text.c_str(), static_cast<int>(data.text.size()), &text,
              DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_CALCRECT);
    SelectObject(measure, oldFont);
    DeleteDC(measure);
    const int buttonCount = static_cast<int>(data.buttons.size());
    // Gaps lie only between buttons: three take 3 * 75 + 2 * 6 = 237.
    const int buttonsWidth = buttonCount * 75 + (buttonCount - 1) * 6;
    const int textHeight = std::max<int>(text.bottom - text.top, data.icon != nullptr ? 32 : 0);
    // Text lower than the icon is centred beside it: a height of 13 gives 11 + (32 - 13) / 2 = 20.
    const int textTop = 11 + (data.icon != nullptr && text.bottom - text.top < 32
                                  ? (32 - (text.bottom - text.top)) / 2
                                  : 0);
    data.textRect = RECT{textLeft, textTop, textLeft + (text.right - text.left),
                         textTop + (text.bottom - text.top)};
    const int clientWidth =
        std::max<int>(textLeft + (text.right - text.left) + 11, buttonsWidth + 22);
    // With an icon and one short line this is 11 + 32 + 17 = 60, and the client height 60 + 23 +
    // 11 = 94.
    const int buttonsTop = 11 + textHeight + 17;
    const int clientHeight = buttonsTop + 23 + 11;

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | ((uType & MB_TOPMOST) ? WS_EX_TOPMOST : 0);
    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HWND owner = ModalOwner(hWnd);
    HWND box = CreateWindowExW(exStyle, u"#32770", call.caption.c_str(), style,
                               screen.left + (screen.right - screen.left - width) / 2,
                               screen.top + (screen.bottom - screen.top - height) / 2, width,
                               height, owner != nullptr ? owner : hWnd, nullptr, nullptr, nullptr);
    if (box == nullptr) {
        // The font has no DialogState to own it yet, and RunModal, which is otherwise given the
        // owner, is not reached, so both are dealt with here.
        DeleteObject(font);
        if (owner != nullptr)
            EnableWindow(owner, TRUE);
        return 0;
    }
    DialogState* state = AttachState(box);
    state->font = font;
    state->ownsFont = true;
    state->modal = true;
    // Must precede WM_INITDIALOG below, or BoxProc would not receive its data.
    SetWindowLongPtrW(box, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(BoxProc));
    // MB_DEFBUTTON3 gives index 2; in a box of two buttons it is clamped to 1, the last.
    const UINT defaultIndex = std::min<UINT>((uType & MB_DEFMASK) >> 8, buttonCount - 1);
    int x = (clientWidth - buttonsWidth) / 2;
    for (int i = 0; i < buttonCount; ++i, x += 81) {
        const DWORD buttonStyle =
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) |
            (static_cast<UINT>(i) == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        // The id passed as the menu handle comes back in the low word of WM_COMMAND's wParam,
        // where BoxProc looks it up.
        HWND button = CreateWindowExW(
            0, u"Button", data.buttons[i].text, buttonStyle, x, buttonsTop, 75, 23, box,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(data.buttons[i].id)), nullptr, nullptr);
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (static_cast<UINT>(i) == defaultIndex)
            state->savedFocus = button;
    }
    SendMessageW(box, WM_INITDIALOG, reinterpret_cast<WPARAM>(state->savedFocus),
                 reinterpret_cast<LPARAM>(&data));

    MessageBoxScript script;
    {
        // The script is copied and run outside the lock, since it may itself call MessageBoxCalls
        // or SetMessageBoxScript, and the mutex is not recursive.
        std::lock_guard lock(Record().mutex);
        script = Record().script;
    }
    if (script) {
        ShowWindow(box, SW_SHOWNORMAL);
        SetActiveWindow(box);
        if (state->savedFocus != nullptr)
            SetFocus(state->savedFocus);
        UpdateWindow(box);
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            UpdateWindow(child);
        if (const int answer = script(box, call))
            EndDialog(box, answer);
    }
    call.answer = static_cast<int>(RunModal(box, owner));
    std::lock_guard lock(Record().mutex);
    // Added once the box is answered, so a box opened while another is up is recorded before it.
    Record().calls.push_back(call);
    return call.answer;
}
