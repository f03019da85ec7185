// The "Button" class: push buttons (and the default one), check boxes, three-state boxes,
// radio buttons and their automatic forms, group boxes, push-like and owner-drawn buttons.
#pragma once

#include "platform/gui/controls/control_common.h"

namespace platform::gui::controls {

struct ButtonData : WindowLayerData {
    UINT check = BST_UNCHECKED;
    bool pushed = false;
    bool focus = false;
    bool tracking = false; // the mouse pressed it and holds the capture
    bool spaceDown = false;
    HFONT font = nullptr;
    HANDLE image = nullptr;
    UINT imageType = 0; // IMAGE_BITMAP or IMAGE_ICON
};

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Paints the button in its current state (button_paint.cpp).
void PaintButton(HWND hwnd, HDC dc, const ButtonData& data);

} // namespace platform::gui::controls
