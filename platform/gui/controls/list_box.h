// The "ListBox" class: single-selection lists of texts with item data, sorted or in order,
// owner-drawn items, selection by mouse and keys with LBN_* notifications (LBS_NOTIFY).
#pragma once

#include "platform/gui/controls/control_common.h"
#include "platform/gui/controls/list_model.h"

namespace platform::gui::controls {

struct ListBoxData : WindowLayerData {
    ListModel model;
    HFONT font = nullptr;
    int itemHeight = 0;
    bool focus = false;
};

LRESULT ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The list messages both list boxes and combo boxes answer over a model: LB_* codes.
// `handled` is false for messages that are not list messages.
LRESULT ListMessage(ListModel& model, bool sorted, bool hasStrings, UINT message, WPARAM wParam,
                    LPARAM lParam, bool& handled);
// Draws the visible items of a list into `area` (owner-drawn items through WM_DRAWITEM to
// `owner` with `controlType`), the selection highlighted, the focus rectangle on it.
void PaintList(HDC dc, HWND control, HWND owner, UINT controlType, const ListModel& model,
               int highlight, RECT area, int itemHeight, HFONT font, bool focus, bool ownerDrawn,
               bool hasStrings);
// The height of an item in a font (its text height).
int ItemHeightOf(HFONT font);

} // namespace platform::gui::controls
