// Making a dialog from its template: the window, its font and base units, its controls,
// WM_SETFONT and WM_INITDIALOG, and the focus on the first tab stop.
#pragma once

#include <span>

#include "platform/gui/dialogs/winuser_dialogs.h"

namespace platform::gui::dialogs {

// The template's bytes from a module's dialog resource, or from memory a program built.
std::span<const std::uint8_t> TemplateBytes(HINSTANCE instance, LPCWSTR name);
std::span<const std::uint8_t> TemplateBytes(HINSTANCE instance, LPCDLGTEMPLATEW memory);

// `asPage` makes a child page of a property sheet whatever the template's frame: a control
// parent without caption or border, hidden until the sheet shows it.
HWND CreateFromTemplate(HINSTANCE instance, std::span<const std::uint8_t> bytes, HWND parent,
                        DLGPROC proc, LPARAM param, bool modal, bool asPage = false);

} // namespace platform::gui::dialogs
