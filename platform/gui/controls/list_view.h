// The list view ("SysListView32") in report view: rows of items with sub-item texts under
// columns, a header, single or multiple selection, check boxes as state images, grid lines
// and full-row selection, the parent's custom drawing per item and sub-item, and the
// LVN_ITEMCHANGING/LVN_ITEMCHANGED pair for every change of an item's state.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/control_common.h"

namespace platform::gui::controls {

struct ListColumn {
    int format = LVCFMT_LEFT;
    int width = 50;
    std::u16string text;
    int image = -1;
};

struct ListRow {
    std::vector<std::u16string> texts; // by sub-item
    int image = 0;
    LPARAM param = 0;
    UINT state = 0;
    int indent = 0;
};

struct ListViewData : WindowLayerData {
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;
    DWORD extended = 0; // LVS_EX_*
    HIMAGELIST small = nullptr, normal = nullptr, stateImages = nullptr;
    HFONT font = nullptr;
    bool focus = false;
    int top = 0;     // the first row shown
    int anchor = -1; // where a shift-selection starts
    COLORREF background = CLR_NONE, textColour = CLR_NONE, textBackground = CLR_NONE;
};

LRESULT ListViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

namespace list_view {

struct Layout {
    int headerHeight = 0;
    int rowHeight = 17;
    int checkWidth = 0; // the state image column of sub-item 0
    int imageWidth = 0, imageHeight = 0;
};
Layout LayoutOf(HWND hwnd, const ListViewData& data);
int RowTop(const Layout& layout, const ListViewData& data, int row);
int RowsPerPage(HWND hwnd, const Layout& layout);
// A column's left and right edges (client x).
std::pair<int, int> ColumnSpan(const ListViewData& data, int column);
// The text rectangle of a sub-item of a row.
RECT LabelRect(const Layout& layout, const ListViewData& data, int row, int subItem);
RECT CheckRect(const Layout& layout, const ListViewData& data, int row);
// The check box state image index: 1 clear, 2 ticked (0 without check boxes).
inline UINT StateImage(UINT state) {
    return (state & LVIS_STATEIMAGEMASK) >> 12;
}

void Paint(HWND hwnd, HDC dc, ListViewData& data);

} // namespace list_view

} // namespace platform::gui::controls
