// The tree view ("SysTreeView32"): items in a hierarchy with texts, images, item data and
// states; expanding and collapsing by button, double click, keys or TVM_EXPAND; one
// selected item chosen by click or keys after the parent allowed it (TVN_SELCHANGING, then
// TVN_SELCHANGED); the classic look with buttons, dotted lines and the image list.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/control_common.h"

namespace platform::gui::controls {

struct TreeNode {
    ULONG_PTR id = 0; // the item's handle value
    TreeNode* parent = nullptr;
    std::vector<TreeNode*> children;
    std::u16string text;
    int image = 0, selectedImage = 0;
    int childrenFlag = 0; // TVIF_CHILDREN: 1 shows a button before children exist
    UINT state = 0;
    LPARAM param = 0;
};

struct TreeData : WindowLayerData {
    std::unordered_map<ULONG_PTR, std::unique_ptr<TreeNode>> nodes;
    std::vector<TreeNode*> roots;
    ULONG_PTR nextId = 1;
    TreeNode* selected = nullptr;
    HIMAGELIST images = nullptr, stateImages = nullptr;
    HFONT font = nullptr;
    bool focus = false;
    int indent = 19;
    int itemHeight = 0; // 0: from the font and the images
    int top = 0;        // the first visible row shown
    COLORREF background = CLR_NONE, textColour = CLR_NONE;
};

LRESULT TreeViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::gui::controls
