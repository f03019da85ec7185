// The diagnostics tool's window as a person reads it, from any program of the machine: its
// frame (found by its window class), the object tree's nodes, the status bar's panes and the
// form in the right pane with its counter rows. Tests and the quintara-machine command share
// these.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/winuser.h"

namespace machine {

// One node of the tree: its label with two blanks per level, and its image.
struct SpyNode {
    std::u16string label;
    int image = -1;
    HTREEITEM item = nullptr;
};

// The tool's frame (null when it does not run).
HWND FindSpyFrame();
HWND SpyTree(HWND frame);
std::vector<SpyNode> SpyTreeNodes(HWND frame);
// The node whose label (without its indent) is `label`, or null.
HTREEITEM SpyFindNode(HWND frame, std::u16string_view label);
std::u16string SpyStatusText(HWND frame, int pane);
// The form shown in the right pane (a visible dialog of the splitter other than the tree's).
HWND SpyRightForm(HWND frame);
// The rows of the shown statistics form: name (without its leading blank) and value.
std::vector<std::pair<std::u16string, std::u16string>> SpyRows(HWND frame);

} // namespace machine
