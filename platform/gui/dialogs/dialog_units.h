// Dialog units: the base units of a font (the average width of the Latin letters, rounded,
// and the font's height), and dialog-unit rectangles in pixels.
#pragma once

#include "platform/gui/gdi/windef.h"

namespace platform::gui::dialogs {

struct BaseUnits {
    int x = 8;
    int y = 16;
};
// The base units of a font; null: the system font.
BaseUnits BaseUnitsOf(HFONT font);
RECT ToPixels(const RECT& dialogUnits, BaseUnits units);

} // namespace platform::gui::dialogs
