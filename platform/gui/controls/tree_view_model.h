// The tree view's item model and layout, shared by its procedure and its painting: finding
// items by handle, the rows shown, and where each part of a row lies.
#pragma once

#include <vector>

#include "platform/gui/controls/tree_view.h"

namespace platform::gui::controls::tree {

HTREEITEM Handle(const TreeNode* node);
// The item behind a handle, or null for a handle that is no item of this tree.
TreeNode* Find(TreeData& data, HTREEITEM item);
std::vector<TreeNode*>& Siblings(TreeData& data, TreeNode* node);
int Level(const TreeNode* node);
bool HasButton(const TreeNode* node);
// Whether a node lies under `ancestor` (or is it).
bool Within(const TreeNode* node, const TreeNode* ancestor);
// Every item shown when scrolled to the top: roots and the children of expanded items.
std::vector<TreeNode*> Rows(const TreeData& data);
int RowOf(const TreeData& data, const TreeNode* node); // -1 under a collapsed item

struct Layout {
    int itemHeight = 16;
    int imageWidth = 0, imageHeight = 0;
    bool rootColumn = false; // TVS_LINESATROOT with lines or buttons
};
Layout LayoutOf(HWND hwnd, const TreeData& data);
// The x where an item's image (or its text without images) begins.
int ContentLeft(const Layout& layout, const TreeData& data, const TreeNode* node);
// The item's text rectangle, in a row whose top is `top`.
RECT TextRect(HWND hwnd, const Layout& layout, const TreeData& data, const TreeNode* node, int top);
int VisibleCount(HWND hwnd, const Layout& layout);

void Paint(HWND hwnd, HDC dc, TreeData& data);

} // namespace platform::gui::controls::tree
