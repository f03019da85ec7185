#include "platform/gui/controls/tree_view_model.h"

#include <algorithm>

#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls::tree {

HTREEITEM Handle(const TreeNode* node) {
    return node != nullptr ? reinterpret_cast<HTREEITEM>(node->id) : nullptr;
}

TreeNode* Find(TreeData& data, HTREEITEM item) {
    const auto it = data.nodes.find(reinterpret_cast<ULONG_PTR>(item));
    return it != data.nodes.end() ? it->second.get() : nullptr;
}

std::vector<TreeNode*>& Siblings(TreeData& data, TreeNode* node) {
    return node->parent != nullptr ? node->parent->children : data.roots;
}

int Level(const TreeNode* node) {
    int level = 0;
    for (const TreeNode* p = node->parent; p != nullptr; p = p->parent)
        ++level;
    return level;
}

bool HasButton(const TreeNode* node) {
    return !node->children.empty() || node->childrenFlag != 0;
}

bool Within(const TreeNode* node, const TreeNode* ancestor) {
    for (; node != nullptr; node = node->parent)
        if (node == ancestor)
            return true;
    return false;
}

namespace {
void AddRows(const std::vector<TreeNode*>& nodes, std::vector<TreeNode*>& out) {
    for (TreeNode* node : nodes) {
        out.push_back(node);
        if (node->state & TVIS_EXPANDED)
            AddRows(node->children, out);
    }
}
} // namespace

std::vector<TreeNode*> Rows(const TreeData& data) {
    std::vector<TreeNode*> rows;
    AddRows(data.roots, rows);
    return rows;
}

int RowOf(const TreeData& data, const TreeNode* node) {
    const std::vector<TreeNode*> rows = Rows(data);
    const auto it = std::find(rows.begin(), rows.end(), node);
    return it != rows.end() ? static_cast<int>(it - rows.begin()) : -1;
}

Layout LayoutOf(HWND hwnd, const TreeData& data) {
    Layout layout;
    if (data.images != nullptr)
        ImageList_GetIconSize(data.images, &layout.imageWidth, &layout.imageHeight);
    const DWORD style = StyleOf(hwnd);
    layout.rootColumn = (style & TVS_LINESATROOT) && (style & (TVS_HASLINES | TVS_HASBUTTONS)) != 0;
    if (data.itemHeight > 0) {
        layout.itemHeight = data.itemHeight;
        return layout;
    }
    const TEXTMETRICW metrics = CommonFontMetrics(data.font);
    int height = std::max<int>(metrics.tmHeight + 3, layout.imageHeight);
    if ((height & 1) && !(style & TVS_NONEVENHEIGHT))
        ++height;
    layout.itemHeight = height;
    return layout;
}

int ContentLeft(const Layout& layout, const TreeData& data, const TreeNode* node) {
    return (Level(node) + (layout.rootColumn ? 1 : 0)) * data.indent;
}

RECT TextRect(HWND hwnd, const Layout& layout, const TreeData& data, const TreeNode* node,
              int top) {
    int left = ContentLeft(layout, data, node);
    if (data.images != nullptr)
        left += layout.imageWidth + 3;
    (void)hwnd;
    return RECT{left, top, left + CommonTextWidth(data.font, node->text) + 4,
                top + layout.itemHeight};
}

int VisibleCount(HWND hwnd, const Layout& layout) {
    RECT client{};
    GetClientRect(hwnd, &client);
    return std::max(1, static_cast<int>(client.bottom / layout.itemHeight));
}

} // namespace platform::gui::controls::tree
