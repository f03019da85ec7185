// The rebar ("ReBarWindow32"): bands in rows along its parent's top edge, each holding a child
// window (a toolbar, a command bar) after its header (gripper, text). Rows are as tall as
// their tallest band (with RBS_VARHEIGHT; else every row as the tallest of all), the last band
// of a row takes the rest of the width. The rebar passes its children's WM_COMMAND and
// WM_NOTIFY on to its notify window and tells it RBN_HEIGHTCHANGE when its height changes.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/control_common.h"

namespace platform::gui::controls {

struct RebarBand {
    UINT style = 0;
    COLORREF fore = CLR_DEFAULT, back = CLR_DEFAULT;
    std::u16string text;
    int image = -1;
    HWND child = nullptr;
    UINT cxMinChild = 0, cyMinChild = 0, cx = 0;
    UINT id = 0;
    UINT cyChild = 0, cyMaxChild = 0, cyIntegral = 0, cxIdeal = 0;
    LPARAM param = 0;
    UINT cxHeader = 0; // 0: from the gripper and text
    bool headerSet = false;
    RECT rect{}; // client rectangle from the last layout
    int row = 0;
};

struct RebarData : WindowLayerData {
    std::vector<RebarBand> bands;
    HWND notify = nullptr; // RB_SETPARENT; the parent at creation
    HFONT font = nullptr;
    COLORREF background = CLR_DEFAULT;
    int height = 0; // from the last layout
    std::vector<int> rowHeights;
};

LRESULT RebarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::gui::controls
