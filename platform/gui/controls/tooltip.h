// The tooltip ("tooltips_class32"): a borderless popup that shows a tool's text when the
// pointer rests on the tool. The owner relays its mouse messages (TTM_RELAYEVENT); after the
// initial delay the tip appears below the pointer (TTN_SHOW), and it goes when the pointer
// leaves the tool, a button is pressed, or the automatic pop delay has passed (TTN_POP).
#pragma once

#include <string>
#include <vector>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/control_common.h"

namespace platform::gui::controls {

struct Tool {
    UINT flags = 0;
    HWND window = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE module = nullptr;
    std::u16string text;
    bool callback = false; // LPSTR_TEXTCALLBACKW: asked with TTN_GETDISPINFOW
    UINT resource = 0;     // a string resource of `module`
    LPARAM param = 0;
};

struct TooltipData : WindowLayerData {
    std::vector<Tool> tools;
    bool active = true;
    int current = -1; // the tool under the pointer
    bool shown = false;
    POINT pointer{}; // screen point of the last relayed mouse message
    std::u16string shownText;
    UINT initial = 0, autoPop = 0, reshow = 0; // 0: from the double-click time
    int maxWidth = -1;
    COLORREF background = CLR_INVALID, textColour = CLR_INVALID;
    HFONT font = nullptr;
};

LRESULT TooltipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::gui::controls
