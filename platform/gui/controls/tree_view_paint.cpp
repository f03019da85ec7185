// The tree view's classic look: dotted lines joining items to their parents, boxed plus and
// minus buttons, the item's image, and its text, highlighted when selected.
#include "platform/gui/controls/control_paint.h"
#include "platform/gui/controls/tree_view_model.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls::tree {

namespace {

constexpr COLORREF kLineColour = RGB(128, 128, 128);

// Every other pixel, starting on an even coordinate so lines of neighbouring rows meet.
void DottedVertical(HDC dc, int x, int y0, int y1) {
    for (int y = y0 + (y0 & 1); y < y1; y += 2)
        SetPixel(dc, x, y, kLineColour);
}

void DottedHorizontal(HDC dc, int x0, int x1, int y) {
    for (int x = x0 + (x0 & 1); x < x1; x += 2)
        SetPixel(dc, x, y, kLineColour);
}

bool HasNextSibling(TreeData& data, TreeNode* node) {
    const auto& siblings = Siblings(data, node);
    return !siblings.empty() && siblings.back() != node;
}

void Button(HDC dc, int cx, int cy, bool expanded) {
    const RECT box{cx - 4, cy - 4, cx + 5, cy + 5};
    FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
    HBRUSH frame = CreateSolidBrush(kLineColour);
    FrameRect(dc, &box, frame);
    DeleteObject(frame);
    const COLORREF mark = GetSysColor(COLOR_WINDOWTEXT);
    for (int x = cx - 2; x <= cx + 2; ++x)
        SetPixel(dc, x, cy, mark);
    if (!expanded)
        for (int y = cy - 2; y <= cy + 2; ++y)
            SetPixel(dc, cx, y, mark);
}

} // namespace

void Paint(HWND hwnd, HDC dc, TreeData& data) {
    const DWORD style = StyleOf(hwnd);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    RECT client{};
    GetClientRect(hwnd, &client);
    HBRUSH background = nullptr;
    if (!enabled)
        background = GetSysColorBrush(COLOR_BTNFACE);
    else if (data.background != CLR_NONE)
        background = CreateSolidBrush(data.background);
    else
        background = GetSysColorBrush(COLOR_WINDOW);
    FillRect(dc, &client, background);
    if (enabled && data.background != CLR_NONE)
        DeleteObject(background);

    const Layout layout = LayoutOf(hwnd, data);
    HGDIOBJ oldFont = SelectCommonControlFont(dc, data.font);
    SetBkMode(dc, TRANSPARENT);
    const std::vector<TreeNode*> rows = Rows(data);
    const int h = layout.itemHeight;
    for (int row = data.top; row < static_cast<int>(rows.size()); ++row) {
        const int top = (row - data.top) * h;
        if (top >= client.bottom)
            break;
        TreeNode* node = rows[static_cast<std::size_t>(row)];
        const int left = ContentLeft(layout, data, node);
        const int mid = top + h / 2;
        const int column = left - data.indent / 2; // the button's and the joining line's x
        if ((style & TVS_HASLINES) && left > 0) {
            DottedHorizontal(dc, column, left, mid);
            const bool first = node->parent == nullptr && data.roots.front() == node;
            DottedVertical(dc, column, first ? mid : top,
                           HasNextSibling(data, node) ? top + h : mid);
            // The lines of ancestors that continue below this row.
            int x = column - data.indent;
            for (TreeNode* p = node->parent; p != nullptr && x >= 0;
                 p = p->parent, x -= data.indent)
                if (HasNextSibling(data, p))
                    DottedVertical(dc, x, top, top + h);
        }
        if ((style & TVS_HASBUTTONS) && left > 0 && HasButton(node))
            Button(dc, column, mid, (node->state & TVIS_EXPANDED) != 0);
        if (data.images != nullptr) {
            const bool selected = node == data.selected;
            const int image = selected ? node->selectedImage : node->image;
            ImageList_Draw(data.images, image, dc, left, top + (h - layout.imageHeight) / 2,
                           ILD_TRANSPARENT);
        }
        const RECT text = TextRect(hwnd, layout, data, node, top);
        const bool selected = node == data.selected;
        const bool showSelection = selected && (data.focus || (style & TVS_SHOWSELALWAYS));
        COLORREF ink =
            data.textColour != CLR_NONE ? data.textColour : GetSysColor(COLOR_WINDOWTEXT);
        if (showSelection && enabled) {
            FillRect(dc, &text, GetSysColorBrush(data.focus ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
            if (data.focus)
                ink = GetSysColor(COLOR_HIGHLIGHTTEXT);
        }
        if (!enabled)
            ink = GetSysColor(COLOR_GRAYTEXT);
        SetTextColor(dc, ink);
        RECT inner = text;
        inner.left += 2;
        DrawTextW(dc, node->text.c_str(), static_cast<int>(node->text.size()), &inner,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        if (selected && data.focus)
            DrawFocusRect(dc, &text);
    }
    SelectObject(dc, oldFont);
}

} // namespace platform::gui::controls::tree
