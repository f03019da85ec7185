// The dialog layer on a window manager (built on the painting and input layers): while it
// exists, the dialog class "#32770" is a system class and the default window procedure
// answers WM_CTLCOLOR* with the system's colours; a destroyed window's menu goes with it. The
// standard controls' classes are the controls layer's.
#pragma once

#include "platform/gui/window_manager.h"

namespace platform::gui::dialogs {

class DialogLayer {
public:
    explicit DialogLayer(WindowManager& manager);
    ~DialogLayer();
    DialogLayer(const DialogLayer&) = delete;
    DialogLayer& operator=(const DialogLayer&) = delete;

private:
    WindowManager& manager_;
    int observer_ = 0;
};

// Registers a system window class (process 0, every program's) with the window manager, and
// takes it away again.
void RegisterSystemClass(WindowManager& manager, LPCWSTR name, WNDPROC proc, UINT style,
                         LPCWSTR cursor);
void UnregisterSystemClass(WindowManager& manager, LPCWSTR name);

// The brush and colours WM_CTLCOLOR* get by default: window colours for edits and list
// boxes, the face colour for the others; text in the window text colour.
LRESULT DefaultControlColour(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::gui::dialogs
