// The "ComboBox" class in its drop-down list form (CBS_DROPDOWNLIST): the chosen item shown
// in a field with a drop button, the list dropped below in a pop-up ("ComboLBox"), choice by
// mouse and keys with the CBN_* notifications; owner-drawn fields and items.
#pragma once

#include "platform/gui/controls/control_common.h"
#include "platform/gui/controls/list_model.h"

namespace platform::gui::controls {

struct ComboData : WindowLayerData {
    ListModel model;
    HFONT font = nullptr;
    int itemHeight = 0;
    int dropHeight = 0; // the height given at creation: the dropped list's room
    bool focus = false;
    bool dropped = false;
    bool pressToDrop = false; // the press that dropped the list is still held
    int hot = -1;             // the item under the pointer while dropped
    HWND list = nullptr;      // the pop-up list window
};

LRESULT ComboBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ComboListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::gui::controls
