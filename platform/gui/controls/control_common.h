// What the standard controls share: their data on the window, notifications to the parent,
// the colours the parent chooses, the font, and their class registration.
#pragma once

#include <memory>
#include <string>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/winuser_controls.h"
#include "platform/gui/dialogs/dialog_layer.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_types.h"
#include "platform/gui/window.h"

namespace platform::gui::controls {

// A control's data, made at WM_NCCREATE and freed with the window.
template <class T>
T* DataOf(HWND hwnd);
WindowLayerData* RawDataOf(HWND hwnd);
void AttachData(HWND hwnd, std::unique_ptr<WindowLayerData> data);

template <class T>
T* DataOf(HWND hwnd) {
    return dynamic_cast<T*>(RawDataOf(hwnd));
}

// WM_COMMAND with the control's id and the code, sent to the parent.
void NotifyParent(HWND control, UINT code);
// WM_NOTIFY to the parent: fills the record's header (control, id, code) and sends it.
LRESULT NotifyParent(HWND control, NMHDR& header, UINT code);
// Sends a WM_CTLCOLOR* message to the parent and returns its brush (the system's default
// when the parent answers none).
HBRUSH ParentColour(HWND control, HDC dc, UINT message);
// The same for a part of the control (a combo box's list): lParam names `asking`.
HBRUSH ParentColourFor(HWND control, HDC dc, UINT message, HWND asking);
// The control's font (WM_SETFONT), selected into the DC: the system font when none was set.
HGDIOBJ SelectControlFont(HDC dc, HFONT font);
// The same for the common controls, whose own font is the system's GUI font.
HGDIOBJ SelectCommonControlFont(HDC dc, HFONT font);

DWORD StyleOf(HWND hwnd);

// Measures in a control's font (the common controls' default when null).
TEXTMETRICW CommonFontMetrics(HFONT font);
int CommonTextWidth(HFONT font, const std::u16string& text);

// WM_SETFONT's redraw flag (the low word of lParam): invalidates the whole window when set.
void RedrawIfAsked(HWND hwnd, LPARAM lParam);

// WM_SETFONT: keeps the font and redraws when the message asks.
LRESULT KeepFont(HWND hwnd, HFONT& slot, WPARAM wParam, LPARAM lParam);

// WM_PAINT: `paint(dc)` between BeginPaint and EndPaint.
template <class Paint>
LRESULT PaintWith(HWND hwnd, Paint paint) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (dc != nullptr)
        paint(dc);
    EndPaint(hwnd, &ps);
    return 0;
}

// The start every control's procedure shares: its data made at WM_NCCREATE, then found for
// every message (null before WM_NCCREATE and once the window's data has gone).
template <class T>
T* ControlData(HWND hwnd, UINT message) {
    if (message == WM_NCCREATE)
        AttachData(hwnd, std::make_unique<T>());
    return DataOf<T>(hwnd);
}

// The messages a control that draws itself whole answers alike: WM_SETFONT keeps the font and
// calls `refit` (the control lays itself out again), WM_GETFONT answers the font,
// WM_ERASEBKGND leaves everything to WM_PAINT, which paints with `paint(dc)`. False for any
// other message.
template <class Refit, class Paint>
bool DrawnControlMessage(HWND hwnd, UINT message, WPARAM wParam, HFONT& font, Refit refit,
                         Paint paint, LRESULT* result) {
    switch (message) {
    case WM_SETFONT:
        font = reinterpret_cast<HFONT>(wParam);
        refit();
        *result = 0;
        return true;
    case WM_GETFONT:
        *result = reinterpret_cast<LRESULT>(font);
        return true;
    case WM_ERASEBKGND:
        *result = 1;
        return true;
    case WM_PAINT:
        *result = PaintWith(hwnd, paint);
        return true;
    default:
        return false;
    }
}

// The text a window holds, whole.
std::u16string TextOf(HWND hwnd);

} // namespace platform::gui::controls

namespace platform::gui {
class WindowManager;
}

namespace platform::gui::controls {

// System window classes are registered as the dialog layer does it.
using dialogs::RegisterSystemClass;
using dialogs::UnregisterSystemClass;

} // namespace platform::gui::controls
