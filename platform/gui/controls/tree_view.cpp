#include "platform/gui/controls/tree_view.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/gui/controls/tree_view_model.h"
#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/win32/charapi.h"

namespace platform::gui::controls {

using namespace tree;

namespace {

constexpr std::size_t kMaxItems = 1u << 20;
const LPWSTR kTextCallback = reinterpret_cast<LPWSTR>(static_cast<INT_PTR>(-1));

TVITEMW Describe(const TreeNode* node) {
    TVITEMW item{};
    if (node != nullptr) {
        item.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
        item.hItem = Handle(node);
        item.state = node->state;
        item.stateMask = 0xFFFF;
        item.lParam = node->param;
    }
    return item;
}

LRESULT Notify(HWND hwnd, NMHDR& header, UINT code) {
    return NotifyParent(hwnd, header, code);
}

LRESULT NotifyCode(HWND hwnd, UINT code) {
    NMHDR header{};
    return Notify(hwnd, header, code);
}

LRESULT NotifyTree(HWND hwnd, UINT code, UINT action, const TreeNode* before,
                   const TreeNode* after) {
    NMTREEVIEWW nm{};
    nm.action = action;
    nm.itemOld = Describe(before);
    nm.itemNew = Describe(after);
    return Notify(hwnd, nm.hdr, code);
}

// The tree's data again after a notification: the parent may have destroyed the tree.
TreeData* Again(HWND hwnd) {
    return DataOf<TreeData>(hwnd);
}

void ClampTop(HWND hwnd, TreeData& data) {
    const int rows = static_cast<int>(Rows(data).size());
    const int visible = VisibleCount(hwnd, LayoutOf(hwnd, data));
    data.top = std::max(0, std::min(data.top, rows - visible));
}

// Expands the ancestors of an item and scrolls it into view.
void EnsureVisible(HWND hwnd, TreeData& data, TreeNode* node) {
    for (TreeNode* p = node->parent; p != nullptr; p = p->parent)
        p->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    const int row = RowOf(data, node);
    const int visible = VisibleCount(hwnd, LayoutOf(hwnd, data));
    if (row < data.top)
        data.top = row;
    else if (row >= data.top + visible)
        data.top = row - visible + 1;
    ClampTop(hwnd, data);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Moves the selection: the parent may refuse in TVN_SELCHANGING unless `forced`.
bool Select(HWND hwnd, TreeNode* node, UINT action, bool forced = false) {
    TreeData* data = Again(hwnd);
    if (data == nullptr || data->selected == node)
        return data != nullptr;
    const ULONG_PTR oldId = data->selected != nullptr ? data->selected->id : 0;
    const ULONG_PTR newId = node != nullptr ? node->id : 0;
    if (NotifyTree(hwnd, TVN_SELCHANGINGW, action, data->selected, node) && !forced)
        return false;
    if ((data = Again(hwnd)) == nullptr)
        return false;
    TreeNode* before = Find(*data, reinterpret_cast<HTREEITEM>(oldId));
    TreeNode* after = newId != 0 ? Find(*data, reinterpret_cast<HTREEITEM>(newId)) : nullptr;
    if (newId != 0 && after == nullptr)
        return false;
    if (before != nullptr)
        before->state &= ~static_cast<UINT>(TVIS_SELECTED);
    data->selected = after;
    if (after != nullptr) {
        after->state |= TVIS_SELECTED;
        EnsureVisible(hwnd, *data, after);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    NotifyTree(hwnd, TVN_SELCHANGEDW, action, before, after);
    return true;
}

bool Expand(HWND hwnd, TreeNode* node, UINT code, bool byUser);

void DeleteItem(HWND hwnd, TreeNode* node);

// Expands, collapses or toggles; a program's TVM_EXPAND tells the parent only the first
// time an item is expanded, a person's every time. FALSE when nothing could change.
bool Expand(HWND hwnd, TreeNode* node, UINT code, bool byUser) {
    TreeData* data = Again(hwnd);
    if (data == nullptr || node == nullptr)
        return false;
    const UINT how = code & TVE_TOGGLE;
    const bool expanded = (node->state & TVIS_EXPANDED) != 0;
    const bool expand = how == TVE_TOGGLE ? !expanded : how == TVE_EXPAND;
    if (how == 0 || (expand && !HasButton(node)))
        return false;
    const ULONG_PTR id = node->id;
    const bool tell = byUser || (expand && !(node->state & TVIS_EXPANDEDONCE));
    if (expand == expanded && !(code & TVE_COLLAPSERESET))
        return true;
    if (tell &&
        NotifyTree(hwnd, TVN_ITEMEXPANDINGW, expand ? TVE_EXPAND : TVE_COLLAPSE, nullptr, node))
        return false;
    if ((data = Again(hwnd)) == nullptr ||
        (node = Find(*data, reinterpret_cast<HTREEITEM>(id))) == nullptr)
        return false;
    if (expand) {
        node->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    } else {
        node->state &= ~static_cast<UINT>(TVIS_EXPANDED);
        // A selection hidden by the collapse moves to the collapsed item.
        if (data->selected != nullptr && data->selected != node && Within(data->selected, node))
            Select(hwnd, node, TVC_UNKNOWN, true);
        if ((data = Again(hwnd)) == nullptr ||
            (node = Find(*data, reinterpret_cast<HTREEITEM>(id))) == nullptr)
            return false;
        if (code & TVE_COLLAPSERESET) {
            node->state &= ~static_cast<UINT>(TVIS_EXPANDEDONCE);
            while (node != nullptr && !node->children.empty()) {
                DeleteItem(hwnd, node->children.back());
                data = Again(hwnd);
                node = data != nullptr ? Find(*data, reinterpret_cast<HTREEITEM>(id)) : nullptr;
            }
            if (node == nullptr)
                return true;
        }
    }
    ClampTop(hwnd, *data);
    InvalidateRect(hwnd, nullptr, TRUE);
    if (tell)
        NotifyTree(hwnd, TVN_ITEMEXPANDEDW, expand ? TVE_EXPAND : TVE_COLLAPSE, nullptr, node);
    return true;
}

void CollectPostOrder(TreeNode* node, std::vector<ULONG_PTR>& out) {
    for (TreeNode* child : node->children)
        CollectPostOrder(child, out);
    out.push_back(node->id);
}

void Erase(TreeData& data, TreeNode* node) {
    for (TreeNode* child : node->children)
        Erase(data, child);
    data.nodes.erase(node->id);
}

// Removes an item with its children. The selection, when inside, first moves to the next
// sibling, the previous one or the parent; TVN_DELETEITEMW tells the parent of each item
// while it still exists.
void DeleteItem(HWND hwnd, TreeNode* node) {
    TreeData* data = Again(hwnd);
    if (data == nullptr)
        return;
    const ULONG_PTR id = node->id;
    if (data->selected != nullptr && Within(data->selected, node)) {
        auto& siblings = Siblings(*data, node);
        const auto at = std::find(siblings.begin(), siblings.end(), node);
        TreeNode* next = nullptr;
        if (at + 1 != siblings.end())
            next = *(at + 1);
        else if (at != siblings.begin())
            next = *(at - 1);
        else
            next = node->parent;
        Select(hwnd, next, TVC_UNKNOWN, true);
        if ((data = Again(hwnd)) == nullptr ||
            (node = Find(*data, reinterpret_cast<HTREEITEM>(id))) == nullptr)
            return;
        if (data->selected != nullptr && Within(data->selected, node)) {
            data->selected->state &= ~static_cast<UINT>(TVIS_SELECTED);
            data->selected = nullptr;
        }
    }
    std::vector<ULONG_PTR> doomed;
    CollectPostOrder(node, doomed);
    for (ULONG_PTR each : doomed) {
        if ((data = Again(hwnd)) == nullptr)
            return;
        if (TreeNode* item = Find(*data, reinterpret_cast<HTREEITEM>(each)))
            NotifyTree(hwnd, TVN_DELETEITEMW, 0, item, nullptr);
    }
    if ((data = Again(hwnd)) == nullptr ||
        (node = Find(*data, reinterpret_cast<HTREEITEM>(id))) == nullptr)
        return;
    if (data->selected != nullptr && Within(data->selected, node))
        data->selected = nullptr;
    auto& siblings = Siblings(*data, node);
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    Erase(*data, node);
    ClampTop(hwnd, *data);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void DeleteAll(HWND hwnd) {
    for (;;) {
        TreeData* data = Again(hwnd);
        if (data == nullptr || data->roots.empty())
            return;
        DeleteItem(hwnd, data->roots.back());
    }
}

void ApplyItem(TreeNode& node, const TVITEMW& item) {
    if ((item.mask & TVIF_TEXT) && item.pszText != nullptr && item.pszText != kTextCallback)
        node.text = item.pszText;
    if (item.mask & TVIF_IMAGE)
        node.image = item.iImage;
    if (item.mask & TVIF_SELECTEDIMAGE)
        node.selectedImage = item.iSelectedImage;
    if (item.mask & TVIF_PARAM)
        node.param = item.lParam;
    if (item.mask & TVIF_CHILDREN)
        node.childrenFlag = item.cChildren;
    if (item.mask & TVIF_STATE) {
        // The selection moves only by selecting.
        const UINT mask = item.stateMask & ~static_cast<UINT>(TVIS_SELECTED);
        node.state = (node.state & ~mask) | (item.state & mask);
    }
}

HTREEITEM Insert(HWND hwnd, TreeData& data, const TVINSERTSTRUCTW* insert) {
    if (insert == nullptr || data.nodes.size() >= kMaxItems)
        return nullptr;
    TreeNode* parent = nullptr;
    if (insert->hParent != nullptr && insert->hParent != TVI_ROOT &&
        (parent = Find(data, insert->hParent)) == nullptr)
        return nullptr;
    auto& siblings = parent != nullptr ? parent->children : data.roots;
    auto node = std::make_unique<TreeNode>();
    node->id = data.nextId++;
    node->parent = parent;
    ApplyItem(*node, insert->item);
    std::vector<TreeNode*>::iterator at;
    const HTREEITEM after = insert->hInsertAfter;
    if (after == TVI_FIRST) {
        at = siblings.begin();
    } else if (after == TVI_LAST || after == nullptr) {
        at = siblings.end();
    } else if (after == TVI_SORT) {
        at = std::find_if(siblings.begin(), siblings.end(), [&](const TreeNode* other) {
            return lstrcmpiW(node->text.c_str(), other->text.c_str()) < 0;
        });
    } else {
        TreeNode* previous = Find(data, after);
        at = std::find(siblings.begin(), siblings.end(), previous);
        if (previous == nullptr || at == siblings.end())
            return nullptr;
        ++at;
    }
    TreeNode* raw = node.get();
    siblings.insert(at, raw);
    data.nodes.emplace(raw->id, std::move(node));
    InvalidateRect(hwnd, nullptr, TRUE);
    return Handle(raw);
}

BOOL GetItem(TreeData& data, TVITEMW* item) {
    const TreeNode* node = item != nullptr ? Find(data, item->hItem) : nullptr;
    if (node == nullptr)
        return FALSE;
    if ((item->mask & TVIF_TEXT) && item->pszText != nullptr && item->cchTextMax > 0) {
        const std::size_t n = std::min<std::size_t>(node->text.size(),
                                                    static_cast<std::size_t>(item->cchTextMax) - 1);
        node->text.copy(item->pszText, n);
        item->pszText[n] = 0;
    }
    if (item->mask & TVIF_IMAGE)
        item->iImage = node->image;
    if (item->mask & TVIF_SELECTEDIMAGE)
        item->iSelectedImage = node->selectedImage;
    if (item->mask & TVIF_PARAM)
        item->lParam = node->param;
    if (item->mask & TVIF_STATE)
        item->state = node->state & item->stateMask;
    if (item->mask & TVIF_CHILDREN)
        item->cChildren = node->children.empty() ? node->childrenFlag : 1;
    return TRUE;
}

TreeNode* NextItem(HWND hwnd, TreeData& data, UINT code, TreeNode* node) {
    const std::vector<TreeNode*> rows = Rows(data);
    const auto row = [&](TreeNode* n) {
        return static_cast<int>(std::find(rows.begin(), rows.end(), n) - rows.begin());
    };
    switch (code) {
    case TVGN_ROOT:
        return data.roots.empty() ? nullptr : data.roots.front();
    case TVGN_CARET:
        return data.selected;
    case TVGN_FIRSTVISIBLE:
        return data.top < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(data.top)]
                                                        : nullptr;
    case TVGN_LASTVISIBLE:
        return rows.empty() ? nullptr : rows.back();
    case TVGN_DROPHILITE:
        for (auto& [id, n] : data.nodes)
            if (n->state & TVIS_DROPHILITED)
                return n.get();
        return nullptr;
    default:
        break;
    }
    if (node == nullptr)
        return nullptr;
    switch (code) {
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
        auto& siblings = Siblings(data, node);
        const auto at = std::find(siblings.begin(), siblings.end(), node);
        if (code == TVGN_NEXT)
            return at + 1 < siblings.end() ? *(at + 1) : nullptr;
        return at != siblings.begin() ? *(at - 1) : nullptr;
    }
    case TVGN_PARENT:
        return node->parent;
    case TVGN_CHILD:
        return node->children.empty() ? nullptr : node->children.front();
    case TVGN_NEXTVISIBLE: {
        const int r = row(node);
        return r + 1 < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(r + 1)]
                                                     : nullptr;
    }
    case TVGN_PREVIOUSVISIBLE: {
        const int r = row(node);
        return r > 0 && r < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(r - 1)]
                                                          : nullptr;
    }
    default:
        (void)hwnd;
        return nullptr;
    }
}

struct Hit {
    TreeNode* node = nullptr;
    UINT flags = TVHT_NOWHERE;
};

Hit HitTest(HWND hwnd, TreeData& data, POINT p) {
    Hit hit;
    RECT client{};
    GetClientRect(hwnd, &client);
    if (p.y < 0)
        return Hit{nullptr, TVHT_ABOVE};
    if (p.y >= client.bottom)
        return Hit{nullptr, TVHT_BELOW};
    if (p.x < 0)
        return Hit{nullptr, TVHT_TOLEFT};
    if (p.x >= client.right)
        return Hit{nullptr, TVHT_TORIGHT};
    const Layout layout = LayoutOf(hwnd, data);
    const std::vector<TreeNode*> rows = Rows(data);
    const int row = data.top + p.y / layout.itemHeight;
    if (row >= static_cast<int>(rows.size()))
        return hit;
    TreeNode* node = rows[static_cast<std::size_t>(row)];
    hit.node = node;
    const int left = ContentLeft(layout, data, node);
    const RECT text = TextRect(hwnd, layout, data, node, 0);
    if (p.x < left - data.indent)
        hit.flags = TVHT_ONITEMINDENT;
    else if (p.x < left)
        hit.flags = (StyleOf(hwnd) & TVS_HASBUTTONS) && HasButton(node) ? TVHT_ONITEMBUTTON
                                                                        : TVHT_ONITEMINDENT;
    else if (data.images != nullptr && p.x < left + layout.imageWidth)
        hit.flags = TVHT_ONITEMICON;
    else if (p.x < text.right)
        hit.flags = TVHT_ONITEMLABEL;
    else
        hit.flags = TVHT_ONITEMRIGHT;
    return hit;
}

void Click(HWND hwnd, POINT p, bool twice) {
    TreeData* data = Again(hwnd);
    if (data == nullptr)
        return;
    if (GetFocus() != hwnd)
        SetFocus(hwnd);
    if ((data = Again(hwnd)) == nullptr)
        return;
    const Hit hit = HitTest(hwnd, *data, p);
    const ULONG_PTR id = hit.node != nullptr ? hit.node->id : 0;
    const bool onItem = (hit.flags & TVHT_ONITEM) ||
                        ((StyleOf(hwnd) & TVS_FULLROWSELECT) && (hit.flags & TVHT_ONITEMRIGHT));
    if (hit.flags == TVHT_ONITEMBUTTON && !twice) {
        Expand(hwnd, hit.node, TVE_TOGGLE, true);
        return;
    }
    // The parent hears the click before the selection moves.
    if (NotifyCode(hwnd, twice ? NM_DBLCLK : NM_CLICK) != 0 || !onItem)
        return;
    if ((data = Again(hwnd)) == nullptr)
        return;
    TreeNode* node = Find(*data, reinterpret_cast<HTREEITEM>(id));
    if (node == nullptr)
        return;
    if (twice)
        Expand(hwnd, node, TVE_TOGGLE, true);
    else
        Select(hwnd, node, TVC_BYMOUSE);
}

void Key(HWND hwnd, WPARAM vk) {
    NMTVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(vk);
    Notify(hwnd, nm.hdr, TVN_KEYDOWN);
    TreeData* data = Again(hwnd);
    if (data == nullptr)
        return;
    const std::vector<TreeNode*> rows = Rows(*data);
    if (rows.empty())
        return;
    TreeNode* current = data->selected;
    int row = current != nullptr ? RowOf(*data, current) : -1;
    const int visible = VisibleCount(hwnd, LayoutOf(hwnd, *data));
    const int last = static_cast<int>(rows.size()) - 1;
    int target = row;
    switch (vk) {
    case VK_UP:
        target = std::max(0, row - 1);
        break;
    case VK_DOWN:
        target = std::min(last, row + 1);
        break;
    case VK_PRIOR:
        target = std::max(0, row - (visible - 1));
        break;
    case VK_NEXT:
        target = std::min(last, row + (visible - 1));
        break;
    case VK_HOME:
        target = 0;
        break;
    case VK_END:
        target = last;
        break;
    case VK_LEFT:
        if (current == nullptr)
            return;
        if (current->state & TVIS_EXPANDED) {
            Expand(hwnd, current, TVE_COLLAPSE, true);
            return;
        }
        if (current->parent != nullptr)
            Select(hwnd, current->parent, TVC_BYKEYBOARD);
        return;
    case VK_RIGHT:
        if (current == nullptr || !HasButton(current))
            return;
        if (!(current->state & TVIS_EXPANDED)) {
            Expand(hwnd, current, TVE_EXPAND, true);
            return;
        }
        if (!current->children.empty())
            Select(hwnd, current->children.front(), TVC_BYKEYBOARD);
        return;
    case VK_ADD:
    case VK_SUBTRACT:
        if (current != nullptr)
            Expand(hwnd, current, vk == VK_ADD ? TVE_EXPAND : TVE_COLLAPSE, true);
        return;
    default:
        return;
    }
    if (target < 0)
        target = 0;
    Select(hwnd, rows[static_cast<std::size_t>(target)], TVC_BYKEYBOARD);
}

} // namespace

LRESULT TreeViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    TreeData* data = ControlData<TreeData>(hwnd, message);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    LRESULT drawn = 0;
    if (DrawnControlMessage(
            hwnd, message, wParam, data->font, [&] { RedrawIfAsked(hwnd, lParam); },
            [&](HDC dc) { tree::Paint(hwnd, dc, *data); }, &drawn))
        return drawn;
    const auto item = reinterpret_cast<HTREEITEM>(lParam);
    switch (message) {
    case TVM_INSERTITEMW:
        return reinterpret_cast<LRESULT>(
            Insert(hwnd, *data, reinterpret_cast<const TVINSERTSTRUCTW*>(lParam)));
    case TVM_DELETEITEM:
        if (item == nullptr || item == TVI_ROOT) {
            DeleteAll(hwnd);
            return TRUE;
        }
        if (TreeNode* node = Find(*data, item)) {
            DeleteItem(hwnd, node);
            return TRUE;
        }
        return FALSE;
    case TVM_EXPAND:
        return Expand(hwnd, Find(*data, item), static_cast<UINT>(wParam), false);
    case TVM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        HTREEITEM wanted = nullptr;
        if (r != nullptr)
            std::memcpy(&wanted, r, sizeof wanted);
        TreeNode* node = r != nullptr ? Find(*data, wanted) : nullptr;
        const int row = node != nullptr ? RowOf(*data, node) : -1;
        if (row < 0)
            return FALSE;
        const Layout layout = LayoutOf(hwnd, *data);
        const int top = (row - data->top) * layout.itemHeight;
        if (wParam) {
            *r = TextRect(hwnd, layout, *data, node, top);
        } else {
            RECT client{};
            GetClientRect(hwnd, &client);
            *r = RECT{0, top, client.right, top + layout.itemHeight};
        }
        return TRUE;
    }
    case TVM_GETCOUNT:
        return static_cast<LRESULT>(data->nodes.size());
    case TVM_GETINDENT:
        return data->indent;
    case TVM_SETINDENT:
        data->indent = std::clamp(static_cast<int>(wParam), 0, 1000);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case TVM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(wParam == TVSIL_STATE ? data->stateImages : data->images);
    case TVM_SETIMAGELIST: {
        HIMAGELIST& slot = wParam == TVSIL_STATE ? data->stateImages : data->images;
        const HIMAGELIST old = std::exchange(slot, reinterpret_cast<HIMAGELIST>(lParam));
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETNEXTITEM:
        return reinterpret_cast<LRESULT>(
            Handle(NextItem(hwnd, *data, static_cast<UINT>(wParam), Find(*data, item))));
    case TVM_SELECTITEM: {
        TreeNode* node = Find(*data, item);
        if (item != nullptr && node == nullptr)
            return FALSE;
        switch (wParam) {
        case TVGN_CARET:
            return Select(hwnd, node, TVC_UNKNOWN);
        case TVGN_FIRSTVISIBLE:
            if (node == nullptr)
                return FALSE;
            EnsureVisible(hwnd, *data, node);
            data->top = RowOf(*data, node);
            ClampTop(hwnd, *data);
            return TRUE;
        case TVGN_DROPHILITE:
            for (auto& [id, n] : data->nodes)
                n->state &= ~static_cast<UINT>(TVIS_DROPHILITED);
            if (node != nullptr)
                node->state |= TVIS_DROPHILITED;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        default:
            return FALSE;
        }
    }
    case TVM_GETITEMW:
        return GetItem(*data, reinterpret_cast<TVITEMW*>(lParam));
    case TVM_SETITEMW: {
        const auto* in = reinterpret_cast<const TVITEMW*>(lParam);
        TreeNode* node = in != nullptr ? Find(*data, in->hItem) : nullptr;
        if (node == nullptr)
            return FALSE;
        ApplyItem(*node, *in);
        ClampTop(hwnd, *data);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case TVM_GETITEMSTATE: {
        const TreeNode* node = Find(*data, reinterpret_cast<HTREEITEM>(wParam));
        return node != nullptr ? (node->state & static_cast<UINT>(lParam)) : 0;
    }
    case TVM_HITTEST: {
        auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
        if (info == nullptr)
            return 0;
        const Hit hit = HitTest(hwnd, *data, info->pt);
        info->flags = hit.flags;
        info->hItem = Handle(hit.node);
        return reinterpret_cast<LRESULT>(info->hItem);
    }
    case TVM_ENSUREVISIBLE:
        if (TreeNode* node = Find(*data, item)) {
            EnsureVisible(hwnd, *data, node);
            return TRUE;
        }
        return FALSE;
    case TVM_GETVISIBLECOUNT:
        return VisibleCount(hwnd, LayoutOf(hwnd, *data));
    case TVM_SETITEMHEIGHT: {
        const int old = LayoutOf(hwnd, *data).itemHeight;
        const int height = static_cast<SHORT>(LOWORD(wParam));
        data->itemHeight = height <= 0 ? 0 : std::min(height, 1000);
        ClampTop(hwnd, *data);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case TVM_GETITEMHEIGHT:
        return LayoutOf(hwnd, *data).itemHeight;
    case TVM_SETBKCOLOR:
    case TVM_SETTEXTCOLOR: {
        COLORREF& slot = message == TVM_SETBKCOLOR ? data->background : data->textColour;
        const COLORREF old = std::exchange(slot, static_cast<COLORREF>(lParam));
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(old == CLR_NONE ? static_cast<COLORREF>(-1) : old);
    }
    case TVM_GETBKCOLOR:
        return static_cast<LRESULT>(data->background == CLR_NONE ? static_cast<COLORREF>(-1)
                                                                 : data->background);
    case TVM_GETTEXTCOLOR:
        return static_cast<LRESULT>(data->textColour == CLR_NONE ? static_cast<COLORREF>(-1)
                                                                 : data->textColour);
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SIZE:
        ClampTop(hwnd, *data);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        Click(hwnd, POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))},
              message == WM_LBUTTONDBLCLK);
        return 0;
    case WM_RBUTTONDOWN:
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        if (NotifyCode(hwnd, NM_RCLICK) == 0)
            SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), -1);
        return 0;
    case WM_MOUSEWHEEL: {
        const int steps = static_cast<SHORT>(HIWORD(wParam)) / 120;
        data->top -= steps * 3;
        ClampTop(hwnd, *data);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_KEYDOWN:
        Key(hwnd, wParam);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        data->focus = message == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyCode(hwnd, message == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
        return 0;
    case WM_DESTROY:
        DeleteAll(hwnd);
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
