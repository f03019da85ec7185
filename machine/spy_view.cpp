#include "machine/spy_view.h"

#include <cstring>
#include <functional>

#include "diag/res/resource.h"
#include "diag/spy_guids.h"
#include "platform/gui/wtl/atlframe.h"

namespace machine {
namespace {

std::u16string ClassOf(HWND window) {
    WCHAR name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

// The first descendant (depth first) whose class is `className`.
HWND FindByClass(HWND parent, std::u16string_view className) {
    for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (ClassOf(child) == className)
            return child;
        if (HWND found = FindByClass(child, className))
            return found;
    }
    return nullptr;
}

HTREEITEM Next(HWND tree, HTREEITEM item, UINT code) {
    return reinterpret_cast<HTREEITEM>(
        ::SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

} // namespace

HWND FindSpyFrame() {
    return ::FindWindowW(ZENTORSPY_INSTANCE_GUID_STRING, nullptr);
}

HWND SpyTree(HWND frame) {
    return frame != nullptr ? FindByClass(frame, WC_TREEVIEWW) : nullptr;
}

std::vector<SpyNode> SpyTreeNodes(HWND frame) {
    std::vector<SpyNode> nodes;
    HWND tree = SpyTree(frame);
    if (tree == nullptr)
        return nodes;
    std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int depth) {
        for (; item != nullptr; item = Next(tree, item, TVGN_NEXT)) {
            WCHAR text[128] = {};
            TVITEMW info{};
            info.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_HANDLE;
            info.hItem = item;
            info.pszText = text;
            info.cchTextMax = 128;
            ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info));
            nodes.push_back(SpyNode{std::u16string(static_cast<size_t>(depth) * 2, u' ') + text,
                                    info.iImage, item});
            walk(Next(tree, item, TVGN_CHILD), depth + 1);
        }
    };
    walk(Next(tree, nullptr, TVGN_ROOT), 0);
    return nodes;
}

HTREEITEM SpyFindNode(HWND frame, std::u16string_view label) {
    for (const SpyNode& node : SpyTreeNodes(frame)) {
        std::u16string_view text = node.label;
        text.remove_prefix(std::min(text.find_first_not_of(u' '), text.size()));
        if (text == label)
            return node.item;
    }
    return nullptr;
}

std::u16string SpyStatusText(HWND frame, int pane) {
    WCHAR text[128] = {};
    HWND bar = ::GetDlgItem(frame, ATL_IDW_STATUS_BAR);
    ::SendMessageW(bar, SB_GETTEXTW, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(text));
    return text;
}

HWND SpyRightForm(HWND frame) {
    HWND tree = SpyTree(frame);
    if (tree == nullptr)
        return nullptr;
    HWND treeForm = ::GetParent(tree);
    HWND splitter = ::GetParent(treeForm);
    for (HWND child = ::GetWindow(splitter, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
        if (child != treeForm && ::IsWindowVisible(child))
            return child;
    return nullptr;
}

std::vector<std::pair<std::u16string, std::u16string>> SpyRows(HWND frame) {
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    HWND list = ::GetDlgItem(SpyRightForm(frame), IDC_STATISTICS_LIST);
    if (list == nullptr)
        return rows;
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::u16string cells[2];
        for (int column = 0; column < 2; ++column) {
            WCHAR text[128] = {};
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = text;
            item.cchTextMax = 128;
            ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i),
                           reinterpret_cast<LPARAM>(&item));
            cells[column] = text;
        }
        if (!cells[0].empty() && cells[0][0] == u' ')
            cells[0].erase(0, 1);
        rows.emplace_back(cells[0], cells[1]);
    }
    return rows;
}

} // namespace machine
