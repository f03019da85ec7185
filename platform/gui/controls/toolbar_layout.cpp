// Where a toolbar's buttons go: one row from the indent, each button as wide as its contents
// (auto-size buttons) or as the widest (the others), separators by their given width.
#include <algorithm>

#include "platform/gui/controls/toolbar.h"

namespace platform::gui::controls {

namespace {

constexpr int kSeparatorWidth = 8;
constexpr int kImageTextGap = 4;

bool HasImage(const ToolbarData& data, const ToolbarButton& button) {
    return button.image != I_IMAGENONE &&
           (data.images != nullptr || data.ownImages != nullptr || (button.style & BTNS_SEP));
}

// The top of the row: below the divider line unless the style leaves it out.
int RowTop(HWND hwnd) {
    return (StyleOf(hwnd) & CCS_NODIVIDER) ? 0 : 2;
}

} // namespace

void LayoutToolbar(HWND hwnd, ToolbarData& data) {
    const DWORD style = StyleOf(hwnd);
    const bool list = (style & TBSTYLE_LIST) != 0;
    const int textHeight = CommonFontMetrics(data.font).tmHeight;
    bool anyText = false;
    int widestText = 0;
    for (const auto& button : data.buttons)
        if (!(button.style & BTNS_SEP) && !button.text.empty()) {
            anyText = true;
            widestText = std::max(widestText, CommonTextWidth(data.font, button.text));
        }
    // The standard button: the image with the padding, and the text beside (list style) or
    // below it.
    int height = data.bitmap.cy + data.padding.cy + 1;
    int width = data.bitmap.cx + data.padding.cx + 1;
    if (anyText && list) {
        height = std::max(data.bitmap.cy, textHeight) + data.padding.cy + 1;
        width = data.bitmap.cx + kImageTextGap + widestText + data.padding.cx + 1;
    } else if (anyText) {
        height += textHeight + 2;
        width = std::max(width, widestText + data.padding.cx + 1);
    }
    if (data.buttonSize.cx > 0)
        width = data.buttonSize.cx;
    if (data.buttonSize.cy > 0)
        height = data.buttonSize.cy;
    data.rowHeight = height;

    const int top = RowTop(hwnd);
    int x = data.indent;
    for (auto& button : data.buttons) {
        int w = width;
        if (button.state & TBSTATE_HIDDEN) {
            w = 0;
        } else if (button.style & BTNS_SEP) {
            w = button.image > 0 ? button.image : kSeparatorWidth;
        } else if (button.width > 0) {
            w = button.width;
        } else if (button.style & BTNS_AUTOSIZE) {
            const int text = button.text.empty() ? 0 : CommonTextWidth(data.font, button.text);
            const bool image = HasImage(data, button);
            if (list || !anyText)
                w = (image ? data.bitmap.cx : 0) + (image && text > 0 ? kImageTextGap : 0) + text +
                    data.padding.cx + 1;
            else
                w = std::max(image ? data.bitmap.cx : 0, text) + data.padding.cx + 1;
        }
        button.rect = RECT{x, top, x + w, top + height};
        x += w;
    }
}

int ToolbarHeight(HWND hwnd, const ToolbarData& data) {
    return RowTop(hwnd) + data.rowHeight + 2;
}

int ToolbarButtonAt(const ToolbarData& data, POINT at, bool separators) {
    for (std::size_t i = 0; i < data.buttons.size(); ++i) {
        const auto& button = data.buttons[i];
        if ((button.state & TBSTATE_HIDDEN) || (!separators && (button.style & BTNS_SEP)))
            continue;
        const RECT& r = button.rect;
        if (at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace platform::gui::controls
