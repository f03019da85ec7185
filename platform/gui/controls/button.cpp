// The button's behaviour: pressing with the mouse and the space bar, clicks and their
// notifications, check states and automatic radio groups, the button messages.
#include "platform/gui/controls/button.h"

#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"

namespace platform::gui::controls {

namespace {

// The type is a number in the low bits, not a set of flags, so it must be compared as a whole:
// BS_AUTORADIOBUTTON (9) contains the bit of BS_DEFPUSHBUTTON (1).
UINT TypeOf(DWORD style) {
    return style & BS_TYPEMASK;
}

// BS_PUSHLIKE lies outside the type, so a check box that looks like a push button still counts
// here and keeps its check state.
bool IsCheckType(UINT type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
           type == BS_AUTO3STATE || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

bool IsRadio(UINT type) {
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// Buttons that tell their parent more than clicks: BS_NOTIFY, owner-drawn and user buttons.
bool Notifies(DWORD style) {
    return (style & BS_NOTIFY) || TypeOf(style) == BS_OWNERDRAW || TypeOf(style) == BS_USERBUTTON;
}

void Redraw(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, FALSE);
}

void SetPushed(HWND hwnd, ButtonData& data, bool pushed) {
    // Mouse moves call this over and over during a press; leaving early avoids a repaint and a
    // repeated notification for each of them.
    if (data.pushed == pushed)
        return;
    data.pushed = pushed;
    Redraw(hwnd);
    if (Notifies(StyleOf(hwnd)))
        NotifyParent(hwnd, pushed ? BN_HILITE : BN_UNHILITE);
}

void SetCheck(HWND hwnd, ButtonData& data, UINT check) {
    const DWORD style = StyleOf(hwnd);
    const UINT type = TypeOf(style);
    if (!IsCheckType(type))
        return;
    // Two-state types have no indeterminate state, so BST_INDETERMINATE (2) becomes BST_CHECKED
    // (1).
    if (type != BS_3STATE && type != BS_AUTO3STATE && check > BST_CHECKED)
        check = BST_CHECKED;
    // A checked radio button is its group's tab stop.
    if (IsRadio(type))
        SetWindowLongPtrW(hwnd, GWL_STYLE, check ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
    // The tab stop above is updated even if the check stays the same; the repaint is reserved for
    // a real change.
    if (data.check != check) {
        data.check = check;
        Redraw(hwnd);
    }
}

// The other radio buttons of the group: from the sibling with WS_GROUP at or before this
// one up to the next one with WS_GROUP.
void ClearGroup(HWND hwnd) {
    HWND first = hwnd;
    while (!(StyleOf(first) & WS_GROUP)) {
        HWND previous = GetWindow(first, GW_HWNDPREV);
        if (previous == nullptr)
            break;
        first = previous;
    }
    // Siblings may be any kind of window, so each is asked for its dialog code, and those that
    // answer as radio buttons are unchecked by message. That message leads to SetCheck in this
    // class, which also takes away their tab stop.
    for (HWND w = first; w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w != first && (StyleOf(w) & WS_GROUP))
            break;
        if (w != hwnd && (SendMessageW(w, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
            SendMessageW(w, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

// A completed press: automatic buttons change their check first, then the parent hears
// BN_CLICKED.
void Click(HWND hwnd, ButtonData& data) {
    switch (TypeOf(StyleOf(hwnd))) {
    case BS_AUTOCHECKBOX:
        SetCheck(hwnd, data, data.check ? BST_UNCHECKED : BST_CHECKED);
        break;
    case BS_AUTO3STATE:
        // Cycles unchecked (0), checked (1), indeterminate (2) and back: (2 + 1) % 3 = 0.
        SetCheck(hwnd, data, (data.check + 1) % 3);
        break;
    case BS_AUTORADIOBUTTON:
        SetCheck(hwnd, data, BST_CHECKED);
        ClearGroup(hwnd);
        break;
    default:
        break;
    }
    // Comes last so that the parent, on hearing of the click, already reads the new check state.
    // Types that aren't automatic leave the change to the parent.
    NotifyParent(hwnd, BN_CLICKED);
}

// Tells the dialog code how to treat the button. The radio flag is also what ClearGroup looks for,
// and a group box answers as static because it takes no input.
LRESULT DialogCode(DWORD style) {
    switch (TypeOf(style)) {
    case BS_DEFPUSHBUTTON:
        return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    case BS_PUSHBUTTON:
    case BS_PUSHBOX:
        return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return DLGC_BUTTON | DLGC_RADIOBUTTON;
    case BS_GROUPBOX:
        return DLGC_STATIC;
    default:
        return DLGC_BUTTON;
    }
}

bool Inside(HWND hwnd, LPARAM lParam) {
    RECT client;
    GetClientRect(hwnd, &client);
    // The coordinates are signed: under capture the mouse may be left of or above the window, and
    // a low word of 0xFFFB must read as -5, not 65531.
    const POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    return PtInRect(&client, p) != FALSE;
}

} // namespace

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The state is attached with the first creation message that needs it. Messages that arrive
    // while there is no state get default handling below.
    if (message == WM_NCCREATE)
        AttachData(hwnd, std::make_unique<ButtonData>());
    ButtonData* data = DataOf<ButtonData>(hwnd);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    const DWORD style = StyleOf(hwnd);
    switch (message) {
    case WM_GETDLGCODE:
        return DialogCode(style);
    case WM_ENABLE:
        Redraw(hwnd);
        return 0;
    case WM_SETTEXT: {
        const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        Redraw(hwnd);
        return result;
    }
    case WM_SETFONT:
        data->font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            Redraw(hwnd);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(data->font);
    // Claims the background is erased, so it isn't cleared before WM_PAINT, which would flicker.
    // Painting has to fill what it needs itself.
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc != nullptr)
            PaintButton(hwnd, dc, *data);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_NCHITTEST:
        // A group box lets the mouse through to what lies under it.
        if (TypeOf(style) == BS_GROUPBOX)
            return HTTRANSPARENT;
        break;
    case WM_LBUTTONDBLCLK:
        // Types that report double clicks send BN_DOUBLECLICKED and start no new press. For the
        // others the second press counts as an ordinary one, so quick clicking gives a click each
        // time.
        if (Notifies(style) || IsRadio(TypeOf(style))) {
            NotifyParent(hwnd, BN_DOUBLECLICKED);
            return 0;
        }
        [[fallthrough]];
    case WM_LBUTTONDOWN:
        if (TypeOf(style) == BS_GROUPBOX)
            return 0;
        // The capture keeps moves and the release coming here when the mouse leaves the button;
        // without it a press could stay stuck.
        SetCapture(hwnd);
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        data->tracking = true;
        SetPushed(hwnd, *data, true);
        return 0;
    case WM_MOUSEMOVE:
        // Dragging off the button lets it up and dragging back pushes it again, while the press
        // itself goes on.
        if (data->tracking && GetCapture() == hwnd)
            SetPushed(hwnd, *data, Inside(hwnd, lParam));
        return 0;
    case WM_LBUTTONUP:
        if (data->tracking) {
            // Cleared before the capture is released, because ReleaseCapture sends
            // WM_CAPTURECHANGED back here and that handler would treat the press as cancelled.
            // Whether it was a click is worked out before the pushed state is reset.
            data->tracking = false;
            const bool inside = Inside(hwnd, lParam) && data->pushed;
            SetPushed(hwnd, *data, false);
            ReleaseCapture();
            if (inside)
                Click(hwnd, *data);
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Another window took the capture, so the press is dropped without a click.
        if (data->tracking && reinterpret_cast<HWND>(lParam) != hwnd) {
            data->tracking = false;
            SetPushed(hwnd, *data, false);
        }
        return 0;
    case WM_KEYDOWN:
        // The key repeats while it is held; spaceDown lets just the first WM_KEYDOWN start a
        // press.
        if (wParam == VK_SPACE && !data->spaceDown && TypeOf(style) != BS_GROUPBOX) {
            data->spaceDown = true;
            SetPushed(hwnd, *data, true);
            return 0;
        }
        break;
    case WM_KEYUP:
        if (wParam == VK_SPACE && data->spaceDown) {
            data->spaceDown = false;
            // The button may have been let up in the meantime, for example by BM_SETSTATE, and
            // then releasing the key doesn't click.
            if (data->pushed) {
                SetPushed(hwnd, *data, false);
                Click(hwnd, *data);
            }
            return 0;
        }
        break;
    case WM_CHAR:
        // The space was already handled as key down and key up, so its character goes no further.
        if (wParam == u' ')
            return 0;
        break;
    case WM_SETFOCUS:
        data->focus = true;
        Redraw(hwnd);
        if (style & BS_NOTIFY)
            NotifyParent(hwnd, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        data->focus = false;
        // Losing the focus cancels a press by key or mouse. A later key release then finds
        // spaceDown false and doesn't click.
        data->spaceDown = false;
        if (data->tracking && GetCapture() == hwnd)
            ReleaseCapture();
        data->tracking = false;
        SetPushed(hwnd, *data, false);
        Redraw(hwnd);
        if (style & BS_NOTIFY)
            NotifyParent(hwnd, BN_KILLFOCUS);
        return 0;
    case BM_GETCHECK:
        return IsCheckType(TypeOf(style)) ? data->check : BST_UNCHECKED;
    case BM_SETCHECK:
        SetCheck(hwnd, *data, static_cast<UINT>(wParam));
        return 0;
    case BM_GETSTATE:
        // The check value sits in the low two bits with the flags above it: checked, pushed and
        // focused give 1 | 4 | 8 = 13.
        return data->check | (data->pushed ? BST_PUSHED : 0) | (data->focus ? BST_FOCUS : 0);
    case BM_SETSTATE:
        SetPushed(hwnd, *data, wParam != 0);
        return 0;
    case BM_SETSTYLE:
        // The button styles fill the low word and the window styles the high one, which must
        // survive: 0x50010000 with a new style of 3 gives 0x50010003.
        SetWindowLongPtrW(hwnd, GWL_STYLE, (style & 0xFFFF0000u) | (wParam & 0xFFFF));
        if (LOWORD(lParam))
            Redraw(hwnd);
        return 0;
    case BM_CLICK:
        if (IsWindowEnabled(hwnd) && TypeOf(style) != BS_GROUPBOX) {
            // Goes through a full press and release, so types that report it also send BN_HILITE
            // and BN_UNHILITE before the click.
            SetPushed(hwnd, *data, true);
            SetPushed(hwnd, *data, false);
            Click(hwnd, *data);
        }
        return 0;
    case BM_SETIMAGE: {
        if (wParam != IMAGE_BITMAP && wParam != IMAGE_ICON)
            return 0;
        // The previous image is returned if it was of the same type, otherwise null. Neither
        // handle is freed here, so the old one remains the caller's business.
        HANDLE old = data->imageType == wParam ? data->image : nullptr;
        data->image = reinterpret_cast<HANDLE>(lParam);
        data->imageType = static_cast<UINT>(wParam);
        Redraw(hwnd);
        return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE:
        return data->imageType == wParam ? reinterpret_cast<LRESULT>(data->image) : 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
