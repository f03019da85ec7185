// The list view's classic report look: the header's raised buttons, rows with their check
// boxes, images and sub-item texts, the selection, grid lines, and the parent's custom
// drawing (per item and per sub-item colours, skipped items).
#include <algorithm>

#include "platform/gui/controls/control_paint.h"
#include "platform/gui/controls/list_view.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls::list_view {

namespace {

// One NM_CUSTOMDRAW to the parent; the answer's CDRF_* flags.
LRESULT CustomDraw(HWND hwnd, NMLVCUSTOMDRAW& nm, DWORD stage) {
    // The structure goes both ways: the parent may write colours and item state into it, and the
    // caller reads them back once SendMessageW has returned.
    nm.nmcd.hdr =
        NMHDR{hwnd, static_cast<UINT_PTR>(GetWindowLongPtrW(hwnd, GWLP_ID)), NM_CUSTOMDRAW};
    nm.nmcd.dwDrawStage = stage;
    return SendMessageW(GetParent(hwnd), WM_NOTIFY, nm.nmcd.hdr.idFrom,
                        reinterpret_cast<LPARAM>(&nm));
}

void FillColour(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void Header(HDC dc, const ListViewData& data, const Layout& layout, const RECT& client,
            bool enabled) {
    int left = 0;
    for (std::size_t i = 0; i < data.columns.size(); ++i) {
        const ListColumn& column = data.columns[i];
        RECT r{left, 0, left + column.width, layout.headerHeight};
        // Moved on before the width test, so that a column without width is skipped without losing
        // the position of the next one.
        left = r.right;
        if (column.width <= 0)
            continue;
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_SOFT);
        RECT text{r.left + 6, r.top, r.right - 6, r.bottom};
        // The first column is always left-aligned.
        const int format = i == 0 ? LVCFMT_LEFT : column.format & LVCFMT_JUSTIFYMASK;
        const UINT align = format == LVCFMT_RIGHT    ? DT_RIGHT
                           : format == LVCFMT_CENTER ? DT_CENTER
                                                     : DT_LEFT;
        DrawControlText(dc, column.text, text,
                        align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS, enabled,
                        GetSysColor(COLOR_BTNTEXT));
    }
    // The header strip goes on to the right edge of the view as one blank button.
    if (left < client.right) {
        RECT rest{left, 0, client.right, layout.headerHeight};
        FillRect(dc, &rest, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &rest, EDGE_RAISED, BF_RECT | BF_SOFT);
    }
}

} // namespace

void Paint(HWND hwnd, HDC dc, ListViewData& data) {
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    const DWORD style = StyleOf(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    // A disabled list ignores its own background colour. The result is also what cell backgrounds
    // are compared with below, to leave out fills that would change nothing.
    const COLORREF window = !enabled                      ? GetSysColor(COLOR_BTNFACE)
                            : data.background != CLR_NONE ? data.background
                                                          : GetSysColor(COLOR_WINDOW);
    FillColour(dc, client, window);
    // The old font has to be selected back on each way out, the early return included.
    HGDIOBJ oldFont = SelectCommonControlFont(dc, data.font);
    SetBkMode(dc, TRANSPARENT);
    Layout layout = LayoutOf(hwnd, data);
    if (layout.headerHeight > 0)
        Header(dc, data, layout, client, enabled);

    NMLVCUSTOMDRAW nm{};
    nm.nmcd.hdc = dc;
    nm.nmcd.rc = client;
    // This first answer decides whether the parent hears about the items at all and whether it
    // gets the final CDDS_POSTPAINT.
    const LRESULT wants = CustomDraw(hwnd, nm, CDDS_PREPAINT);
    // The parent's handler can do anything, even destroy the control, so the window's data is
    // fetched again after a notification before it is used.
    ListViewData* live = DataOf<ListViewData>(hwnd);
    if (live == nullptr || (wants & CDRF_SKIPDEFAULT)) {
        SelectObject(dc, oldFont);
        return;
    }
    const bool fullRow = (data.extended & LVS_EX_FULLROWSELECT) != 0;
    // A list without columns still runs the sub-item loop once, for the check box and image of
    // sub-item 0.
    const int columns = std::max<int>(1, static_cast<int>(data.columns.size()));
    const COLORREF defaultText = !enabled                      ? GetSysColor(COLOR_GRAYTEXT)
                                 : data.textColour != CLR_NONE ? data.textColour
                                                               : GetSysColor(COLOR_WINDOWTEXT);
    for (int row = data.top; row < static_cast<int>(data.rows.size()); ++row) {
        const int top = RowTop(layout, data, row);
        // Rows are drawn as long as their top is in view, so the last one may be cut off at the
        // bottom.
        if (top >= client.bottom)
            break;
        const ListRow& item = data.rows[static_cast<std::size_t>(row)];
        const bool showSelection =
            (item.state & LVIS_SELECTED) && enabled && (data.focus || (style & LVS_SHOWSELALWAYS));
        // Started afresh for each row, or the colours the parent set for one row would carry over
        // to the next.
        nm = NMLVCUSTOMDRAW{};
        nm.nmcd.hdc = dc;
        nm.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
        nm.nmcd.rc = RECT{0, top, client.right, top + layout.rowHeight};
        nm.nmcd.lItemlParam = item.param;
        nm.nmcd.uItemState = (showSelection ? CDIS_SELECTED : 0u) |
                             ((item.state & LVIS_FOCUSED) && data.focus ? CDIS_FOCUS : 0u);
        nm.clrText = defaultText;
        nm.clrTextBk = window;
        LRESULT itemWants = CDRF_DODEFAULT;
        if (wants & CDRF_NOTIFYITEMDRAW) {
            itemWants = CustomDraw(hwnd, nm, CDDS_ITEMPREPAINT);
            // The handler may have removed rows or destroyed the control. The data is compared
            // first, because the row count may only be read from live data.
            if (DataOf<ListViewData>(hwnd) != &data || row >= static_cast<int>(data.rows.size()))
                break;
            if (itemWants & CDRF_SKIPDEFAULT)
                continue;
        }
        // Read back from the structure and not from the row: a parent that clears CDIS_SELECTED
        // while handling the item stops the highlight from being drawn.
        const bool selected = (nm.nmcd.uItemState & CDIS_SELECTED) != 0;
        // The parent's colours count only when it answers CDRF_NEWFONT; otherwise the defaults
        // stay, whatever it wrote.
        const COLORREF itemText = (itemWants & CDRF_NEWFONT) ? nm.clrText : defaultText;
        const COLORREF itemBack = (itemWants & CDRF_NEWFONT) ? nm.clrTextBk : window;
        // A selection shown without the focus takes the button colours instead of the highlight
        // colours.
        const COLORREF selectBack = GetSysColor(data.focus ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
        const COLORREF selectText = GetSysColor(data.focus ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
        if (selected && fullRow) {
            // The index one past the last column yields the sum of the widths, so the bar ends
            // where the columns end and not at the edge of the view.
            const auto span = ColumnSpan(data, columns);
            FillColour(dc, RECT{0, top, std::max<int>(span.first, 0), top + layout.rowHeight},
                       selectBack);
        }
        for (int sub = 0; sub < columns; ++sub) {
            const ListRow& now = data.rows[static_cast<std::size_t>(row)];
            // A copy, so it outlives whatever the parent does to the row during the notification
            // below. A sub-item without a stored text counts as empty.
            const std::u16string text = sub < static_cast<int>(now.texts.size())
                                            ? now.texts[static_cast<std::size_t>(sub)]
                                            : std::u16string();
            COLORREF ink = itemText, back = itemBack;
            if (itemWants & CDRF_NOTIFYSUBITEMDRAW) {
                nm.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
                nm.iSubItem = sub;
                // Each sub-item starts from the item's colours, so a change made for one cell does
                // not reach the next.
                nm.clrText = itemText;
                nm.clrTextBk = itemBack;
                const LRESULT subWants = CustomDraw(hwnd, nm, CDDS_ITEMPREPAINT | CDDS_SUBITEM);
                // This leaves the sub-item loop only; the same test after the loop then leaves the
                // row loop.
                if (DataOf<ListViewData>(hwnd) != &data ||
                    row >= static_cast<int>(data.rows.size()))
                    break;
                if (subWants & CDRF_SKIPDEFAULT)
                    continue;
                if (subWants & CDRF_NEWFONT) {
                    ink = nm.clrText;
                    back = nm.clrTextBk;
                }
            }
            RECT label = LabelRect(layout, data, row, sub);
            if (sub == 0 && layout.checkWidth > 0) {
                const RECT check = CheckRect(layout, data, row);
                // The index sits in the top four bits of the state's low word: 0x2000 gives 2, a
                // ticked box, and 0 draws no box.
                const UINT image = StateImage(now.state);
                if (image > 0)
                    DrawCheckBox(
                        dc, POINT{check.left + 1, check.top + (layout.rowHeight - kCheckSize) / 2},
                        image == 2 ? 1u : 0u, false, enabled);
            }
            if (sub == 0 && data.small != nullptr)
                ImageList_Draw(data.small, now.image, dc, label.left - layout.imageWidth,
                               top + (layout.rowHeight - layout.imageHeight) / 2, ILD_TRANSPARENT);
            // Sub-item 0 is highlighted under its text only, unless the whole row is.
            RECT fill = label;
            if (sub == 0 && !fullRow) {
                SIZE size{};
                GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
                // The extra 4 pixels are the 2 pixel margins on both sides of the text. A label
                // from 18 to 200 with a text 60 wide is filled up to 82; a longer text stops at
                // the label's edge.
                fill.right = std::min<LONG>(label.right, label.left + size.cx + 4);
            }
            if (selected) {
                if (sub == 0 || fullRow)
                    FillColour(dc, fill, selectBack);
                // Without full-row selection the later sub-items lie outside the highlight, so
                // they keep their own ink.
                ink = (sub == 0 || fullRow) ? selectText : ink;
            } else if (back != window && back != CLR_NONE) {
                FillColour(dc, label, back);
            }
            const int format = sub == 0 || sub >= static_cast<int>(data.columns.size())
                                   ? LVCFMT_LEFT
                                   : data.columns[static_cast<std::size_t>(sub)].format;
            const UINT align = (format & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT    ? DT_RIGHT
                               : (format & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER ? DT_CENTER
                                                                                : DT_LEFT;
            RECT inner = label;
            inner.left += sub == 0 ? 2 : 6;
            inner.right -= sub == 0 ? 2 : 6;
            // The disabled grey wins over the colours the parent chose.
            SetTextColor(dc, enabled ? ink : GetSysColor(COLOR_GRAYTEXT));
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &inner,
                      align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
            if (sub == 0 && !fullRow && (nm.nmcd.uItemState & CDIS_FOCUS))
                DrawFocusRect(dc, &fill);
        }
        // Catches the break out of the sub-item loop before the columns and rows are read again.
        if (DataOf<ListViewData>(hwnd) != &data || row >= static_cast<int>(data.rows.size()))
            break;
        if (fullRow && (nm.nmcd.uItemState & CDIS_FOCUS)) {
            RECT focus{0, top, ColumnSpan(data, columns).first, top + layout.rowHeight};
            // The row's last pixel line belongs to the grid, so the focus rectangle ends above it.
            if (data.extended & LVS_EX_GRIDLINES)
                --focus.bottom;
            DrawFocusRect(dc, &focus);
        }
        if (itemWants & CDRF_NOTIFYPOSTPAINT)
            CustomDraw(hwnd, nm, CDDS_ITEMPOSTPAINT);
        // The loop condition reads the row count next, which needs the data to be alive still.
        if (DataOf<ListViewData>(hwnd) != &data)
            break;
    }
    if (DataOf<ListViewData>(hwnd) == &data && (data.extended & LVS_EX_GRIDLINES)) {
        // Lines under every row the view has room for, and at every column's right edge.
        HBRUSH grid = GetSysColorBrush(COLOR_BTNFACE);
        // Drawn after the rows, whose fills would cover the lines. With a header of 20 and rows of
        // 18 they fall on y = 37, 55 and 73, the last pixel line of each row.
        for (int y = layout.headerHeight + layout.rowHeight - 1; y < client.bottom;
             y += layout.rowHeight) {
            const RECT line{0, y, client.right, y + 1};
            FillRect(dc, &line, grid);
        }
        for (int c = 1; c <= static_cast<int>(data.columns.size()); ++c) {
            // The start of column c less one is the last pixel of the column before it: widths 50
            // and 80 give x = 49 and 129.
            const int x = ColumnSpan(data, c).first - 1;
            const RECT line{x, layout.headerHeight, x + 1, client.bottom};
            FillRect(dc, &line, grid);
        }
    }
    if (DataOf<ListViewData>(hwnd) == &data && (wants & CDRF_NOTIFYPOSTPAINT)) {
        // Cleared, so that the closing notification does not carry the last row's item data.
        nm = NMLVCUSTOMDRAW{};
        nm.nmcd.hdc = dc;
        nm.nmcd.rc = client;
        CustomDraw(hwnd, nm, CDDS_POSTPAINT);
    }
    SelectObject(dc, oldFont);
}

} // namespace platform::gui::controls::list_view
