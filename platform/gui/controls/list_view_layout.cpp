/*
 * Turns the list view's data, styles and font into pixel geometry in client coordinates. LayoutOf
 * measures the fixed sizes, RowTop and ColumnSpan turn a row or a column into an offset, and
 * CheckRect and LabelRect combine both for one cell. Nothing is cached, so a Layout is out of date
 * once the font, image list or styles change.
 */
#include <algorithm>

#include "platform/gui/controls/list_view.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls::list_view {

Layout LayoutOf(HWND hwnd, const ListViewData& data) {
    Layout layout;
    const TEXTMETRICW metrics = CommonFontMetrics(data.font);
    if (data.small != nullptr)
        ImageList_GetIconSize(data.small, &layout.imageWidth, &layout.imageHeight);
    if (data.extended & LVS_EX_CHECKBOXES)
        layout.checkWidth = 16;
    // The tallest part decides: a 13 pixel font, 16 pixel images and check boxes give max(17, 17,
    // 16) = 17, and a grid line adds one more.
    layout.rowHeight =
        std::max<int>({metrics.tmHeight + 4, layout.imageHeight + 1, layout.checkWidth ? 16 : 0});
    if (data.extended & LVS_EX_GRIDLINES)
        ++layout.rowHeight;
    if (!(StyleOf(hwnd) & LVS_NOCOLUMNHEADER))
        layout.headerHeight = metrics.tmHeight + 7;
    return layout;
}

int RowTop(const Layout& layout, const ListViewData& data, int row) {
    return layout.headerHeight + (row - data.top) * layout.rowHeight;
}

int RowsPerPage(HWND hwnd, const Layout& layout) {
    RECT client{};
    GetClientRect(hwnd, &client);
    // Counts whole rows only, and at least 1 even in a tiny window.
    return std::max(1, static_cast<int>((client.bottom - layout.headerHeight) / layout.rowHeight));
}

std::pair<int, int> ColumnSpan(const ListViewData& data, int column) {
    int left = 0;
    // An index past the last column gives an empty span at the columns' total width, which Paint
    // relies on.
    for (int i = 0; i < column && i < static_cast<int>(data.columns.size()); ++i)
        left += data.columns[static_cast<std::size_t>(i)].width;
    const int width = column < static_cast<int>(data.columns.size())
                          ? data.columns[static_cast<std::size_t>(column)].width
                          : 0;
    return {left, left + width};
}

RECT CheckRect(const Layout& layout, const ListViewData& data, int row) {
    const int top = RowTop(layout, data, row);
    const int left = ColumnSpan(data, 0).first + 2 +
                     data.rows[static_cast<std::size_t>(row)].indent * layout.imageWidth;
    return RECT{left, top, left + layout.checkWidth, top + layout.rowHeight};
}

RECT LabelRect(const Layout& layout, const ListViewData& data, int row, int subItem) {
    const auto [left, right] = ColumnSpan(data, subItem);
    const int top = RowTop(layout, data, row);
    RECT r{left, top, right, top + layout.rowHeight};
    if (subItem == 0) {
        r.left = CheckRect(layout, data, row).right;
        if (data.small != nullptr)
            r.left += layout.imageWidth;
        // A column narrower than its check box and image gives an empty rectangle, not an inverted
        // one.
        r.right = std::max(r.left, r.right);
    }
    return r;
}

} // namespace platform::gui::controls::list_view
