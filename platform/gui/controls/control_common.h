// What the standard controls share: their data on the window, notifications to the parent,
// the colours the parent chooses, the font, and their class registration.
#pragma once

#include <memory>
#include <string>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/winuser_controls.h"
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
// The control's font (WM_SETFONT), selected into the DC: the system font when none was set.
HGDIOBJ SelectControlFont(HDC dc, HFONT font);
// The same for the common controls, whose own font is the system's GUI font.
HGDIOBJ SelectCommonControlFont(HDC dc, HFONT font);

DWORD StyleOf(HWND hwnd);

// Measures in a control's font (the common controls' default when null).
TEXTMETRICW CommonFontMetrics(HFONT font);
int CommonTextWidth(HFONT font, const std::u16string& text);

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

// The text a window holds, whole.
std::u16string TextOf(HWND hwnd);

} // namespace platform::gui::controls

namespace platform::gui {
class WindowManager;
}

namespace platform::gui::controls {

// Registers a system window class (process 0) with the window manager.
void RegisterSystemClass(WindowManager& manager, LPCWSTR name, WNDPROC proc, UINT style,
                         LPCWSTR cursor);
void UnregisterSystemClass(WindowManager& manager, LPCWSTR name);

} // namespace platform::gui::controls
