// Drawing pieces the controls share: their text in the enabled or disabled (embossed)
// look, the check box and radio button marks, and images.
#pragma once

#include <string>

#include "platform/gui/gdi/windef.h"

namespace platform::gui::controls {

// Text in the DC's current font; a disabled control's text is embossed (highlight one
// pixel down and right, then shadow). `colour` is used when enabled.
void DrawControlText(HDC dc, const std::u16string& text, RECT r, UINT format, bool enabled,
                     COLORREF colour);
// The 13 x 13 check box at `r`'s top left: sunken, window-coloured (face-coloured while
// pushed or disabled), with the tick for BST_CHECKED and a grey tick for BST_INDETERMINATE.
void DrawCheckBox(HDC dc, POINT at, UINT check, bool pushed, bool enabled);
// The 12 x 12 radio button with its dot when checked.
void DrawRadio(HDC dc, POINT at, bool checked, bool pushed, bool enabled);
// A bitmap or icon centred in `r`.
void DrawImageCentred(HDC dc, HANDLE image, UINT type, const RECT& r);

constexpr int kCheckSize = 13;

} // namespace platform::gui::controls
