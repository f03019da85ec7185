// Which class-library object stands behind a window: the library's window and dialog
// procedures find their object by the window's handle. An object being created is held for
// its thread until its window's first message binds the two.
#pragma once

#include "platform/gui/winuser.h"

namespace platform::gui::wtl {

// What the shared procedures call on a window's object.
class WindowObject {
public:
    virtual LRESULT RouteWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual INT_PTR RouteDialogMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~WindowObject() = default;
};

// Holds `object` as the one the calling thread's next window of the library belongs to.
void BeginCreate(WindowObject* object);
// Forgets it when the window could not be made.
void EndCreate(WindowObject* object);
// The object of a window; a window without one takes the object its thread is creating.
WindowObject* ObjectOf(HWND hwnd);
void Bind(HWND hwnd, WindowObject* object);
void Unbind(HWND hwnd);

// The procedures of every window and dialog made by the library.
LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ObjectDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The module whose resources the library loads (dialogs, menus, strings, icons).
HINSTANCE ResourceInstance();
void SetResourceInstance(HINSTANCE instance);

} // namespace platform::gui::wtl
