// The toolbar ("ToolbarWindow32"): a row of buttons with images from an image list and texts,
// laid out left to right. A click on a button tells its notify window WM_COMMAND then
// NM_CLICK; check buttons toggle, check groups keep one checked; a drop-down button tells
// TBN_DROPDOWN at the press. Flat toolbars track the hot button (TBN_HOTITEMCHANGE).
#pragma once

#include <string>
#include <vector>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/control_common.h"

namespace platform::gui::controls {

struct ToolbarButton {
    int image = 0;
    int command = 0;
    BYTE state = 0;
    BYTE style = 0;
    DWORD_PTR data = 0;
    std::u16string text;
    int width = 0; // TBIF_SIZE; 0: from the layout
    RECT rect{};   // client rectangle, from the last layout
};

struct ToolbarData : WindowLayerData {
    ~ToolbarData() override;

    std::vector<ToolbarButton> buttons;
    std::vector<std::u16string> strings; // TB_ADDSTRING
    UINT structSize = sizeof(TBBUTTON);
    SIZE bitmap{16, 15};
    SIZE buttonSize{0, 0}; // TB_SETBUTTONSIZE; 0: from the contents
    SIZE padding{7, 6};
    int indent = 0;
    DWORD extended = 0;
    HIMAGELIST images = nullptr;    // TB_SETIMAGELIST (the program's)
    HIMAGELIST ownImages = nullptr; // TB_ADDBITMAP (the toolbar's, destroyed with it)
    HIMAGELIST hotImages = nullptr, disabledImages = nullptr;
    HWND notify = nullptr;   // TB_SETPARENT; the parent at creation
    HWND tooltips = nullptr; // TB_SETTOOLTIPS (kept, not driven)
    HFONT font = nullptr;
    int hot = -1;     // index of the hot button
    int pressed = -1; // index of the button held with the mouse
    bool leaveTracked = false;
    int rowHeight = 0; // from the last layout
};

LRESULT ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Layout (toolbar_layout.cpp): every button's rectangle and the row's height.
void LayoutToolbar(HWND hwnd, ToolbarData& data);
// The height the toolbar takes along its parent's edge.
int ToolbarHeight(HWND hwnd, const ToolbarData& data);
// The button index at a client point, or -1.
int ToolbarButtonAt(const ToolbarData& data, POINT at, bool separators);
// Painting (toolbar_paint.cpp).
void PaintToolbar(HWND hwnd, HDC dc, const ToolbarData& data);

} // namespace platform::gui::controls
