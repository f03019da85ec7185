/*
 * Answers the messages of a report-style list control: rows of texts under columns, with
 * selection, focus, check boxes and vertical scrolling. ListViewProc fetches the window's
 * ListViewData, offers each message to the shared drawing handler and then passes it to a helper
 * or answers it in place. Mouse and keyboard input reach Choose through Click and Key, and both
 * Choose and the state messages change rows through SetRowState, which asks the parent first. Each
 * notification may run parent code that deletes rows or destroys the window, so code that goes on
 * using the data afterwards must fetch it again and check the row index anew.
 */
#include "platform/gui/controls/list_view.h"

#include <algorithm>
#include <utility>

#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"
#include "platform/win32/charapi.h"

namespace platform::gui::controls {

using namespace list_view;

namespace {

// Insert refuses a new row at 1,048,576 rows, and LVM_SETITEMCOUNT caps its reservation at the
// same number. The limit also keeps the casts of the row count to int in range.
constexpr std::size_t kMaxRows = 1u << 20;
constexpr std::size_t kMaxColumns = 256;
// The pointer value -1 marks a text the parent would supply on demand. It is no readable address,
// so it has to be compared before any string is built from it.
const LPWSTR kTextCallback = reinterpret_cast<LPWSTR>(static_cast<INT_PTR>(-1));

// Looks the data up by window instead of trusting a pointer held across a notification. Callers
// take null to mean that the window is gone and stop.
ListViewData* Again(HWND hwnd) {
    return DataOf<ListViewData>(hwnd);
}

bool ValidRow(const ListViewData& data, int row) {
    return row >= 0 && row < static_cast<int>(data.rows.size());
}

// The header is the first member of a larger notification structure on the caller's stack, so it
// is passed by reference: the parent reaches the remaining fields through it. The result is the
// parent's answer.
LRESULT Notify(HWND hwnd, NMHDR& header, UINT code) {
    return NotifyParent(hwnd, header, code);
}

// Gives back the parent's answer, which counts for LVN_ITEMCHANGING (nonzero refuses) and
// LVN_DELETEALLITEMS (nonzero silences the notices for single rows). The other callers ignore it.
LRESULT NotifyItem(HWND hwnd, UINT code, int row, int subItem, UINT oldState, UINT newState,
                   UINT changed, LPARAM param, POINT at = POINT{}) {
    NMLISTVIEW nm{};
    nm.iItem = row;
    nm.iSubItem = subItem;
    nm.uOldState = oldState;
    nm.uNewState = newState;
    nm.uChanged = changed;
    nm.ptAction = at;
    nm.lParam = param;
    return Notify(hwnd, nm.hdr, code);
}

void ClampTop(HWND hwnd, ListViewData& data) {
    const int page = RowsPerPage(hwnd, LayoutOf(hwnd, data));
    // The last page stays full: 10 rows at 4 a page allow a top of at most 6. With 3 rows the
    // inner minimum is -1, so the maximum with 0 must come last.
    data.top = std::max(0, std::min(data.top, static_cast<int>(data.rows.size()) - page));
}

void EnsureVisible(HWND hwnd, ListViewData& data, int row) {
    const int page = RowsPerPage(hwnd, LayoutOf(hwnd, data));
    // Scrolls by the least that shows the row. With 5 rows a page and top 0, row 7 gives top 3, so
    // rows 3 to 7 show; a row above the top becomes the top itself.
    if (row < data.top)
        data.top = row;
    else if (row >= data.top + page)
        data.top = row - page + 1;
    ClampTop(hwnd, data);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Changes the state bits of `mask` of one row, asking the parent first (LVN_ITEMCHANGING,
// TRUE refuses) and telling it after (LVN_ITEMCHANGED). Nothing is sent when nothing changes.
bool SetRowState(HWND hwnd, int row, UINT state, UINT mask) {
    ListViewData* data = Again(hwnd);
    if (data == nullptr || !ValidRow(*data, row))
        return false;
    const UINT before = data->rows[static_cast<std::size_t>(row)].state;
    // Bits outside `mask` survive. A row both focused and selected (3), given state 0 and mask
    // LVIS_SELECTED (2), ends as 1, focused only.
    const UINT after = (before & ~mask) | (state & mask);
    if (after == before)
        return true;
    // Copied before the parent is asked, because the row may have moved or gone by the time the
    // second notification needs it.
    const LPARAM param = data->rows[static_cast<std::size_t>(row)].param;
    if (NotifyItem(hwnd, LVN_ITEMCHANGING, row, 0, before, after, LVIF_STATE, param))
        return false;
    // The parent may have deleted rows or the window while answering, so neither the old pointer
    // nor the earlier range check holds here.
    if ((data = Again(hwnd)) == nullptr || !ValidRow(*data, row))
        return false;
    data->rows[static_cast<std::size_t>(row)].state = after;
    InvalidateRect(hwnd, nullptr, TRUE);
    NotifyItem(hwnd, LVN_ITEMCHANGED, row, 0, before, after, LVIF_STATE, param);
    return true;
}

// Sets state bits on a row, keeping the rules: one focused row, and one selected row in a
// single-selection list (the others lose the bit first).
bool ApplyState(HWND hwnd, int row, UINT state, UINT mask) {
    ListViewData* data = Again(hwnd);
    if (data == nullptr)
        return false;
    const bool single = (StyleOf(hwnd) & LVS_SINGLESEL) != 0;
    // Collects the bits that a single row may hold, and only when they are being set. Clearing
    // focus or selection on one row leaves the others alone.
    UINT exclusive = 0;
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
        exclusive |= LVIS_FOCUSED;
    if (single && (mask & LVIS_SELECTED) && (state & LVIS_SELECTED))
        exclusive |= LVIS_SELECTED;
    if (exclusive != 0) {
        // The condition fetches the data again on each turn, since SetRowState may have run parent
        // code that shortened the list or ended the window.
        for (int other = 0;
             (data = Again(hwnd)) != nullptr && other < static_cast<int>(data->rows.size());
             ++other)
            if (other != row && (data->rows[static_cast<std::size_t>(other)].state & exclusive))
                SetRowState(hwnd, other, 0, exclusive);
    }
    // The result speaks for this row alone; a refusal by the parent to clear another row is not
    // reported.
    return SetRowState(hwnd, row, state, mask);
}

// A person's choice of a row: it gets the focus and the selection, the others lose theirs
// (unless Control adds to a multiple selection; Shift selects from the anchor).
void Choose(HWND hwnd, int row, bool control, bool shift) {
    ListViewData* data = Again(hwnd);
    if (data == nullptr)
        return;
    const bool single = (StyleOf(hwnd) & LVS_SINGLESEL) != 0;
    // In a multiple-selection list, Control or Shift skips this clearing, so a Shift range is
    // added to what is already selected.
    if (single || (!control && !shift)) {
        for (int other = 0;
             (data = Again(hwnd)) != nullptr && other < static_cast<int>(data->rows.size());
             ++other)
            if (other != row && (data->rows[static_cast<std::size_t>(other)].state & LVIS_SELECTED))
                SetRowState(hwnd, other, 0, LVIS_SELECTED);
    }
    if ((data = Again(hwnd)) == nullptr || !ValidRow(*data, row))
        return;
    // The anchor stays put here, so a following Shift choice measures from the same row: anchor 5
    // and row 2 select 2 to 5, then row 8 selects 5 to 8. Without a valid anchor the choice falls
    // to the branches below.
    if (!single && shift && ValidRow(*data, data->anchor)) {
        const int from = std::min(row, data->anchor), to = std::max(row, data->anchor);
        for (int r = from; r <= to; ++r)
            SetRowState(hwnd, r, LVIS_SELECTED, LVIS_SELECTED);
    } else if (!single && control) {
        // Control flips the one row and makes it the anchor for a later Shift range.
        const bool on = (data->rows[static_cast<std::size_t>(row)].state & LVIS_SELECTED) != 0;
        SetRowState(hwnd, row, on ? 0 : LVIS_SELECTED, LVIS_SELECTED);
        if ((data = Again(hwnd)) != nullptr)
            data->anchor = row;
    } else {
        data->anchor = row;
    }
    // With Control in a multiple-selection list only the focus is set. The selection bit was
    // settled above, and setting it again here would undo a row just switched off.
    ApplyState(hwnd, row, LVIS_FOCUSED | (control && !single ? 0 : LVIS_SELECTED),
               LVIS_FOCUSED | (control && !single ? 0 : LVIS_SELECTED));
    // Scrolling comes last and needs a fresh check, because the state changes above may have
    // removed the row.
    if ((data = Again(hwnd)) != nullptr && ValidRow(*data, row))
        EnsureVisible(hwnd, *data, row);
}

// Flips a check box, kept as a state image: 1 is cleared, 2 is checked. Image 2 becomes 1, and
// anything else, also a row without an image, becomes 2. It goes through SetRowState, so the
// parent can refuse the change. Without LVS_EX_CHECKBOXES nothing happens.
void ToggleCheck(HWND hwnd, int row) {
    ListViewData* data = Again(hwnd);
    if (data == nullptr || !ValidRow(*data, row) || !(data->extended & LVS_EX_CHECKBOXES))
        return;
    const UINT image = StateImage(data->rows[static_cast<std::size_t>(row)].state);
    SetRowState(hwnd, row, INDEXTOSTATEIMAGEMASK(image == 2 ? 1u : 2u), LVIS_STATEIMAGEMASK);
}

// The result of a hit test. -1 stands for no row or no column; in the header band `header` is set,
// `subItem` is the column and `row` stays -1.
struct Hit {
    int row = -1, subItem = -1;
    UINT flags = LVHT_NOWHERE;
    bool header = false;
};

// Finds what lies under a client point. Points outside the client area are sorted out first, above
// and below before left and right, so a point beyond a corner reports the vertical side.
Hit HitTest(HWND hwnd, ListViewData& data, POINT p) {
    Hit hit;
    RECT client{};
    GetClientRect(hwnd, &client);
    const Layout layout = LayoutOf(hwnd, data);
    if (p.y < 0)
        return Hit{-1, -1, LVHT_ABOVE};
    if (p.y >= client.bottom)
        return Hit{-1, -1, LVHT_BELOW};
    if (p.x < 0)
        return Hit{-1, -1, LVHT_TOLEFT};
    if (p.x >= client.right)
        return Hit{-1, -1, LVHT_TORIGHT};
    for (int c = 0; c < static_cast<int>(data.columns.size()); ++c) {
        const auto [left, right] = ColumnSpan(data, c);
        // Spans include their left edge but not their right, so a point on the border of two
        // columns belongs to the right-hand one.
        if (p.x >= left && p.x < right)
            hit.subItem = c;
    }
    if (p.y < layout.headerHeight) {
        hit.header = true;
        return hit;
    }
    // With top 10, a header 20 high and rows 16 high, y = 55 gives 35 / 16 = 2 and so row 12. The
    // header test above keeps the difference from being negative.
    const int row = data.top + (p.y - layout.headerHeight) / layout.rowHeight;
    // Below the last row or right of the last column the hit keeps LVHT_NOWHERE and row -1, though
    // `subItem` may already name a column.
    if (!ValidRow(data, row) || hit.subItem < 0)
        return hit;
    hit.row = row;
    const RECT check = CheckRect(layout, data, row);
    const RECT label = LabelRect(layout, data, row, 0);
    // Sub-items count as label throughout. In the first column the check box is tested before the
    // icon, because it too lies left of the label and would otherwise be taken for the icon.
    if (hit.subItem > 0)
        hit.flags = LVHT_ONITEMLABEL;
    else if (layout.checkWidth > 0 && p.x >= check.left && p.x < check.right)
        hit.flags = LVHT_ONITEMSTATEICON;
    else if (data.small != nullptr && p.x < label.left)
        hit.flags = LVHT_ONITEMICON;
    else if (p.x >= label.left)
        hit.flags = LVHT_ONITEMLABEL;
    else
        hit.flags = LVHT_ONITEMICON;
    return hit;
}

// The rows in a person's click: the whole row with full-row selection, else sub-item 0.
bool Selects(const ListViewData& data, const Hit& hit) {
    // Without full-row selection a click on sub-item 1 fails this test, and Click then treats it
    // like a click beside the items and clears the selection.
    return hit.row >= 0 && (hit.subItem == 0 || (data.extended & LVS_EX_FULLROWSELECT));
}

// Sends a mouse notification for a hit. Item -1 goes out as it is and tells the parent that no row
// was struck; a missing sub-item is sent as 0.
void Activate(HWND hwnd, UINT code, const Hit& hit, POINT at) {
    NMITEMACTIVATE nm{};
    nm.iItem = hit.row;
    nm.iSubItem = hit.subItem < 0 ? 0 : hit.subItem;
    nm.ptAction = at;
    nm.uKeyFlags =
        (GetKeyState(VK_CONTROL) < 0 ? 0x0001u : 0u) | (GetKeyState(VK_SHIFT) < 0 ? 0x0002u : 0u);
    Notify(hwnd, nm.hdr, code);
}

void Click(HWND hwnd, POINT p, UINT message) {
    // Taking the focus sends messages and a notification of its own, so it is done before the data
    // is fetched.
    if (GetFocus() != hwnd)
        SetFocus(hwnd);
    ListViewData* data = Again(hwnd);
    if (data == nullptr)
        return;
    const Hit hit = HitTest(hwnd, *data, p);
    if (hit.header) {
        // The list does not sort itself: the parent gets the column as the sub-item, with item -1,
        // and acts on it. Other buttons and double-clicks on the header end here without effect.
        if (message == WM_LBUTTONDOWN && hit.subItem >= 0 && !(StyleOf(hwnd) & LVS_NOSORTHEADER))
            NotifyItem(hwnd, LVN_COLUMNCLICK, -1, hit.subItem, 0, 0, 0, 0, p);
        return;
    }
    const bool right = message == WM_RBUTTONDOWN;
    // A double-click neither selects nor toggles. NM_DBLCLK is sent wherever it falls below the
    // header, but LVN_ITEMACTIVATE follows only on a part that selects a row and is not the check
    // box.
    if (message == WM_LBUTTONDBLCLK) {
        Activate(hwnd, NM_DBLCLK, hit, p);
        if ((data = Again(hwnd)) != nullptr && Selects(*data, hit) &&
            hit.flags != LVHT_ONITEMSTATEICON)
            Activate(hwnd, LVN_ITEMACTIVATE, hit, p);
        return;
    }
    // A right click on the check box passes this by and selects the row instead.
    if (hit.flags == LVHT_ONITEMSTATEICON && !right) {
        ToggleCheck(hwnd, hit.row);
    } else if (Selects(*data, hit)) {
        // A right click on a row already selected leaves the whole selection as it is, so that a
        // context menu can act on all of it. On another row it chooses that row, ignoring Control
        // and Shift.
        const bool keepForMenu =
            right && (data->rows[static_cast<std::size_t>(hit.row)].state & LVIS_SELECTED);
        if (!keepForMenu)
            Choose(hwnd, hit.row, !right && GetKeyState(VK_CONTROL) < 0,
                   !right && GetKeyState(VK_SHIFT) < 0);
    } else {
        // A click beside the items clears the selection.
        for (int r = 0; (data = Again(hwnd)) != nullptr && r < static_cast<int>(data->rows.size());
             ++r)
            SetRowState(hwnd, r, 0, LVIS_SELECTED);
    }
    // The selection changes may have ended the window, in which case no click is reported.
    if (Again(hwnd) == nullptr)
        return;
    Activate(hwnd, right ? NM_RCLICK : NM_CLICK, hit, p);
}

// Tells the parent of the key before acting on it, then turns it into a target row for Choose. The
// parent's answer is not used.
void Key(HWND hwnd, WPARAM vk) {
    NMLVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(vk);
    Notify(hwnd, nm.hdr, LVN_KEYDOWN);
    ListViewData* data = Again(hwnd);
    if (data == nullptr || data->rows.empty())
        return;
    // Stays -1 when no row has the focus, and the targets below allow for that: both Up and Down
    // then lead to row 0.
    int focused = -1;
    for (int r = 0; r < static_cast<int>(data->rows.size()); ++r)
        if (data->rows[static_cast<std::size_t>(r)].state & LVIS_FOCUSED)
            focused = r;
    const int last = static_cast<int>(data->rows.size()) - 1;
    const int page = RowsPerPage(hwnd, LayoutOf(hwnd, *data));
    int target = focused;
    switch (vk) {
    case VK_UP:
        target = std::max(0, focused - 1);
        break;
    case VK_DOWN:
        target = std::min(last, focused + 1);
        break;
    case VK_PRIOR:
        // Paging keeps one row in common with the page before. With 10 rows a page, Page Up from
        // row 20 goes to 11 and Page Down goes to 29.
        target = std::max(0, focused - page + 1);
        break;
    case VK_NEXT:
        // No focus counts as row 0 here, so the first Page Down with 10 rows a page lands on row
        // 9.
        target = std::min(last, std::max(0, focused) + page - 1);
        break;
    case VK_HOME:
        target = 0;
        break;
    case VK_END:
        target = last;
        break;
    // Space works on the check box and returns, so neither focus nor selection moves.
    case VK_SPACE:
        if (focused >= 0)
            ToggleCheck(hwnd, focused);
        return;
    default:
        return;
    }
    // Control is passed as false, so an arrow with Control held moves the selection too. Shift
    // extends it from the anchor.
    Choose(hwnd, target, false, GetKeyState(VK_SHIFT) < 0);
}

// Null and the callback marker both become an empty string, so a text to be supplied on demand is
// stored as empty.
std::u16string TextFrom(LPCWSTR text) {
    return text != nullptr && text != kTextCallback ? std::u16string(text) : std::u16string();
}

// Copies as much as fits and always ends it with a null when there is room for one: with capacity
// 5, a text of 7 gives 4 characters and the terminator, and `copied` is 4. Without a buffer or
// with a capacity of 0 nothing is written and the count is 0.
void CopyText(const std::u16string& text, LPWSTR out, int capacity, int* copied = nullptr) {
    if (out == nullptr || capacity <= 0) {
        if (copied != nullptr)
            *copied = 0;
        return;
    }
    const std::size_t n =
        std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity) - 1);
    text.copy(out, n);
    out[n] = 0;
    if (copied != nullptr)
        *copied = static_cast<int>(n);
}

// Adds a row and returns its index, or -1 for a null item, one naming a sub-item, or a full list.
int Insert(HWND hwnd, ListViewData& data, const LVITEMW* item) {
    if (item == nullptr || item->iSubItem != 0 || data.rows.size() >= kMaxRows)
        return -1;
    ListRow row;
    // A row has at least one text even when there are no columns yet. Sorting, SetItem and column
    // changes index `texts[0]` without testing for it.
    row.texts.assign(std::max<std::size_t>(1, data.columns.size()), std::u16string());
    if (item->mask & LVIF_TEXT)
        row.texts[0] = TextFrom(item->pszText);
    if (item->mask & LVIF_IMAGE)
        row.image = item->iImage;
    if (item->mask & LVIF_PARAM)
        row.param = item->lParam;
    if (item->mask & LVIF_INDENT)
        row.indent = std::clamp(item->iIndent, 0, 64);
    // Selection and focus are held back from `row.state` and applied once the row is in the list.
    // The parent is then notified of them and other rows give them up where they must.
    UINT state = 0, mask = 0;
    if (item->mask & LVIF_STATE) {
        state = item->state;
        mask = item->stateMask;
    }
    // With check boxes on, a row that brings no state image of its own starts with image 1,
    // cleared.
    if ((data.extended & LVS_EX_CHECKBOXES) && StateImage(state & mask) == 0)
        row.state |= INDEXTOSTATEIMAGEMASK(1u);
    else
        row.state |= state & mask & LVIS_STATEIMAGEMASK;
    // An index past the end appends and a negative one goes first. A sort style replaces this
    // position below.
    int at = std::clamp(item->iItem, 0, static_cast<int>(data.rows.size()));
    const DWORD style = StyleOf(hwnd);
    if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
        const bool down = (style & LVS_SORTDESCENDING) != 0;
        // Finds the first row that must come after the new one, ignoring case. Equal texts do not
        // match, so a new "b" in a, b, c goes to index 2, behind the old one. If both sort styles
        // are set, descending wins.
        at = static_cast<int>(std::find_if(data.rows.begin(), data.rows.end(),
                                           [&](const ListRow& other) {
                                               const int order = lstrcmpiW(row.texts[0].c_str(),
                                                                           other.texts[0].c_str());
                                               return down ? order > 0 : order < 0;
                                           }) -
                              data.rows.begin());
    }
    data.rows.insert(data.rows.begin() + at, std::move(row));
    // The anchor follows its row: an insertion at 1 moves anchor 3 to 4. An anchor of -1 is below
    // any position and stays.
    if (data.anchor >= at)
        ++data.anchor;
    InvalidateRect(hwnd, nullptr, TRUE);
    // From here on `data` is not used, because the parent may end the window while handling this;
    // ApplyState looks everything up again.
    NotifyItem(hwnd, LVN_INSERTITEM, at, 0, 0, 0, 0, 0);
    // Selection and focus given at insertion follow the usual rules.
    if (mask & (LVIS_SELECTED | LVIS_FOCUSED))
        ApplyState(hwnd, at, state, mask & (LVIS_SELECTED | LVIS_FOCUSED));
    return at;
}

// Changes a row or one sub-item's text. Text, image and data go through one changing/changed pair
// of notifications, and state follows separately through ApplyState.
BOOL SetItem(HWND hwnd, const LVITEMW* item) {
    ListViewData* data = Again(hwnd);
    if (data == nullptr || item == nullptr || !ValidRow(*data, item->iItem) || item->iSubItem < 0 ||
        item->iSubItem >= static_cast<int>(std::max<std::size_t>(1, data->columns.size())))
        return FALSE;
    const int r = item->iItem;
    ListRow& row = data->rows[static_cast<std::size_t>(r)];
    // A row with fewer texts than the sub-item asks for is filled up with empty ones before it is
    // indexed.
    if (row.texts.size() <= static_cast<std::size_t>(item->iSubItem))
        row.texts.resize(static_cast<std::size_t>(item->iSubItem) + 1);
    if (item->iSubItem > 0) {
        // Sub-items carry only text, and tell nobody.
        if (item->mask & LVIF_TEXT) {
            row.texts[static_cast<std::size_t>(item->iSubItem)] = TextFrom(item->pszText);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return TRUE;
    }
    // Gathers only real differences, so setting the same text again sends no notification.
    UINT changed = 0;
    if ((item->mask & LVIF_TEXT) && TextFrom(item->pszText) != row.texts[0])
        changed |= LVIF_TEXT;
    if ((item->mask & LVIF_IMAGE) && item->iImage != row.image)
        changed |= LVIF_IMAGE;
    if ((item->mask & LVIF_PARAM) && item->lParam != row.param)
        changed |= LVIF_PARAM;
    if (changed != 0) {
        // A refusal ends the whole call, before the indent and state in the same request are
        // looked at.
        if (NotifyItem(hwnd, LVN_ITEMCHANGING, r, 0, row.state, row.state, changed, row.param))
            return FALSE;
        if ((data = Again(hwnd)) == nullptr || !ValidRow(*data, r))
            return FALSE;
        // A new reference is needed, as `row` may point into storage the vector gave up while the
        // parent was answering.
        ListRow& now = data->rows[static_cast<std::size_t>(r)];
        if (changed & LVIF_TEXT)
            now.texts[0] = TextFrom(item->pszText);
        if (changed & LVIF_IMAGE)
            now.image = item->iImage;
        if (changed & LVIF_PARAM)
            now.param = item->lParam;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyItem(hwnd, LVN_ITEMCHANGED, r, 0, now.state, now.state, changed, now.param);
    }
    // The indent changes without notifying the parent, and is held between 0 and 64 as at
    // insertion.
    if ((data = Again(hwnd)) != nullptr && ValidRow(*data, r) && (item->mask & LVIF_INDENT))
        data->rows[static_cast<std::size_t>(r)].indent = std::clamp(item->iIndent, 0, 64);
    if (item->mask & LVIF_STATE)
        return ApplyState(hwnd, r, item->state, item->stateMask) ? TRUE : FALSE;
    return TRUE;
}

// Fills in the fields that the item's mask asks for. Image, data, state and indent belong to the
// row and are given for sub-item 0 only. A sub-item without a stored text reads as empty.
BOOL GetItem(const ListViewData& data, LVITEMW* item) {
    if (item == nullptr || !ValidRow(data, item->iItem) || item->iSubItem < 0)
        return FALSE;
    const ListRow& row = data.rows[static_cast<std::size_t>(item->iItem)];
    if (item->mask & LVIF_TEXT) {
        const std::size_t sub = static_cast<std::size_t>(item->iSubItem);
        CopyText(sub < row.texts.size() ? row.texts[sub] : std::u16string(), item->pszText,
                 item->cchTextMax);
    }
    if (item->iSubItem == 0) {
        if (item->mask & LVIF_IMAGE)
            item->iImage = row.image;
        if (item->mask & LVIF_PARAM)
            item->lParam = row.param;
        if (item->mask & LVIF_STATE)
            item->state = row.state & item->stateMask;
        if (item->mask & LVIF_INDENT)
            item->iIndent = row.indent;
    }
    return TRUE;
}

void DeleteRow(HWND hwnd, int r) {
    ListViewData* data = Again(hwnd);
    if (data == nullptr || !ValidRow(*data, r))
        return;
    // Sent while the row still exists, with its data value, so the parent can release what belongs
    // to it.
    NotifyItem(hwnd, LVN_DELETEITEM, r, 0, 0, 0, 0, data->rows[static_cast<std::size_t>(r)].param);
    if ((data = Again(hwnd)) == nullptr || !ValidRow(*data, r))
        return;
    data->rows.erase(data->rows.begin() + r);
    // Deleting row 2 moves anchor 5 to 4; deleting the anchor row itself leaves no anchor.
    if (data->anchor == r)
        data->anchor = -1;
    else if (data->anchor > r)
        --data->anchor;
    // With fewer rows the old top may lie past the last full page.
    ClampTop(hwnd, *data);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void DeleteAll(HWND hwnd) {
    ListViewData* data = Again(hwnd);
    if (data == nullptr || data->rows.empty())
        return;
    // A nonzero answer means the parent wants no LVN_DELETEITEM for the single rows.
    const bool quiet = NotifyItem(hwnd, LVN_DELETEALLITEMS, -1, 0, 0, 0, 0, 0) != 0;
    // Works from the end so that the rows still waiting keep their indexes. DeleteRow notifies the
    // parent, hence the fresh look-up on each turn.
    if (!quiet)
        while ((data = Again(hwnd)) != nullptr && !data->rows.empty())
            DeleteRow(hwnd, static_cast<int>(data->rows.size()) - 1);
    if ((data = Again(hwnd)) == nullptr)
        return;
    // Empties the list in one step when the parent asked for quiet; otherwise the rows have
    // already gone one by one.
    data->rows.clear();
    data->top = 0;
    data->anchor = -1;
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Returns the next row after `start`, or -1 when there is none. `start` itself is not considered,
// so -1 begins the search at row 0.
int NextItem(const ListViewData& data, int start, UINT flags) {
    const int count = static_cast<int>(data.rows.size());
    if (flags & LVNI_ABOVE)
        return start > 0 && start < count ? start - 1 : -1;
    if (flags & LVNI_BELOW)
        return start >= -1 && start + 1 < count ? start + 1 : -1;
    // These flags have the same values as the matching LVIS_ bits, so they can be compared with
    // the row state directly. With both set a row must have both; with none, each row matches and
    // the result is simply the next one.
    const UINT want = flags & (LVNI_SELECTED | LVNI_FOCUSED);
    for (int r = std::max(0, start + 1); r < count; ++r)
        if ((data.rows[static_cast<std::size_t>(r)].state & want) == want)
            return r;
    return -1;
}

int TextWidth(HWND, const ListViewData& data, const std::u16string& text) {
    return CommonTextWidth(data.font, text);
}

BOOL SetColumnWidth(HWND hwnd, ListViewData& data, int column, int width) {
    if (column < 0 || column >= static_cast<int>(data.columns.size()))
        return FALSE;
    // Both special widths are negative and must be recognised before the clamp below, which would
    // turn them into 0.
    if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        const bool header = width == LVSCW_AUTOSIZE_USEHEADER;
        const auto at = static_cast<std::size_t>(column);
        // The header's own text is measured only for LVSCW_AUTOSIZE_USEHEADER; plain autosizing
        // looks at the rows alone.
        int widest = header ? TextWidth(hwnd, data, data.columns[at].text) : 0;
        for (const ListRow& row : data.rows)
            if (at < row.texts.size())
                widest = std::max(widest, TextWidth(hwnd, data, row.texts[at]));
        // Adds 12 pixels of margin, and in the first column room for the check box: a widest text
        // of 80 with a 16-pixel box gives 108, in another column 92.
        width = widest + 12 + (column == 0 ? LayoutOf(hwnd, data).checkWidth : 0);
        // With the header's measure the last column also takes the rest of the width.
        if (header && column + 1 == static_cast<int>(data.columns.size())) {
            RECT client{};
            GetClientRect(hwnd, &client);
            // A last column starting at 250 in a client area 400 wide becomes at least 150 wide.
            width = std::max<int>(width, client.right - ColumnSpan(data, column).first);
        }
    }
    data.columns[static_cast<std::size_t>(column)].width = std::clamp(width, 0, 32767);
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

RECT RowRect(HWND hwnd, ListViewData& data, int row, int subItem, int code) {
    const Layout layout = LayoutOf(hwnd, data);
    const int top = RowTop(layout, data, row);
    // Asks for the span just past the last column; its left edge serves as the right end of the
    // whole row.
    const int all = ColumnSpan(data, static_cast<int>(data.columns.size())).first;
    // For a sub-item the whole cell is returned, whatever part `code` names.
    if (subItem > 0) {
        const auto [left, right] = ColumnSpan(data, subItem);
        return RECT{left, top, right, top + layout.rowHeight};
    }
    const RECT label = LabelRect(layout, data, row, 0);
    switch (code) {
    case LVIR_ICON:
        return RECT{label.left - layout.imageWidth, top, label.left, top + layout.rowHeight};
    case LVIR_LABEL:
        return label;
    case LVIR_SELECTBOUNDS:
        return RECT{label.left - layout.imageWidth, top, label.right, top + layout.rowHeight};
    default:
        return RECT{0, top, all, top + layout.rowHeight};
    }
}

// Answers the column messages. None of them notifies the parent, so `data` stays usable
// throughout.
LRESULT ColumnMessage(HWND hwnd, ListViewData& data, UINT message, WPARAM wParam, LPARAM lParam) {
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    const int count = static_cast<int>(data.columns.size());
    switch (message) {
    case LVM_INSERTCOLUMNW: {
        const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
        if (column == nullptr || index < 0 || data.columns.size() >= kMaxColumns)
            return -1;
        // An index past the end appends the column.
        const int at = std::min(index, count);
        ListColumn c;
        if (column->mask & LVCF_FMT)
            c.format = column->fmt;
        if (column->mask & LVCF_WIDTH)
            c.width = std::clamp(column->cx, 0, 32767);
        if (column->mask & LVCF_TEXT)
            c.text = TextFrom(column->pszText);
        if (column->mask & LVCF_IMAGE)
            c.image = column->iImage;
        // The row texts must stay in step with the columns. The first column inserted adopts the
        // one text each row already has. A second one put at index 0 gives each row an empty text
        // there and moves the old text to sub-item 1.
        data.columns.insert(data.columns.begin() + at, std::move(c));
        // The first column takes the items' own texts; later ones a sub-item each.
        if (data.columns.size() > 1)
            for (ListRow& row : data.rows)
                if (static_cast<std::size_t>(at) <= row.texts.size())
                    row.texts.insert(row.texts.begin() + at, std::u16string());
        InvalidateRect(hwnd, nullptr, TRUE);
        return at;
    }
    case LVM_DELETECOLUMN:
        if (index < 0 || index >= count)
            return FALSE;
        // The texts of the column go with it, except that a row down to one text keeps it, since
        // `texts[0]` must exist.
        data.columns.erase(data.columns.begin() + index);
        for (ListRow& row : data.rows)
            if (static_cast<std::size_t>(index) < row.texts.size() && row.texts.size() > 1)
                row.texts.erase(row.texts.begin() + index);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETCOLUMNW:
    case LVM_SETCOLUMNW: {
        auto* column = reinterpret_cast<LVCOLUMNW*>(lParam);
        if (column == nullptr || index < 0 || index >= count)
            return FALSE;
        ListColumn& c = data.columns[static_cast<std::size_t>(index)];
        if (message == LVM_SETCOLUMNW) {
            if (column->mask & LVCF_FMT)
                c.format = column->fmt;
            if (column->mask & LVCF_WIDTH)
                c.width = std::clamp(column->cx, 0, 32767);
            if (column->mask & LVCF_TEXT)
                c.text = TextFrom(column->pszText);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        if (column->mask & LVCF_FMT)
            column->fmt = c.format;
        if (column->mask & LVCF_WIDTH)
            column->cx = c.width;
        if (column->mask & LVCF_TEXT)
            CopyText(c.text, column->pszText, column->cchTextMax);
        // Columns are held in display order, so sub-item and order are both the index.
        if (column->mask & LVCF_SUBITEM)
            column->iSubItem = index;
        if (column->mask & LVCF_ORDER)
            column->iOrder = index;
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
        return index >= 0 && index < count ? data.columns[static_cast<std::size_t>(index)].width
                                           : 0;
    case LVM_SETCOLUMNWIDTH:
        // The width travels in the low word and is read as signed, so 0xFFFF arrives as -1,
        // LVSCW_AUTOSIZE.
        return SetColumnWidth(hwnd, data, index, static_cast<SHORT>(LOWORD(lParam)));
    default:
        return 0;
    }
}

} // namespace

LRESULT ListViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    ListViewData* data = ControlData<ListViewData>(hwnd, message);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    LRESULT drawn = 0;
    // Comes before the switch: a true result means the message has been dealt with and `drawn`
    // holds the answer.
    if (DrawnControlMessage(
            hwnd, message, wParam, data->font, [&] { RedrawIfAsked(hwnd, lParam); },
            [&](HDC dc) { list_view::Paint(hwnd, dc, *data); }, &drawn))
        return drawn;
    // Kept signed because -1 has a meaning: all rows for LVM_SETITEMSTATE, and the start of the
    // list for LVM_GETNEXTITEM.
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
    case LVM_INSERTCOLUMNW:
    case LVM_DELETECOLUMN:
    case LVM_GETCOLUMNW:
    case LVM_SETCOLUMNW:
    case LVM_GETCOLUMNWIDTH:
    case LVM_SETCOLUMNWIDTH:
        return ColumnMessage(hwnd, *data, message, wParam, lParam);
    case LVM_INSERTITEMW:
        return Insert(hwnd, *data, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_SETITEMW:
        return SetItem(hwnd, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_SETITEMTEXTW: {
        const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
        if (in == nullptr)
            return FALSE;
        // Works on a copy so the caller's structure stays unchanged. The row comes from wParam,
        // and the mask is set here instead of being taken from the caller.
        LVITEMW item = *in;
        item.iItem = index;
        item.mask = LVIF_TEXT;
        return SetItem(hwnd, &item);
    }
    case LVM_GETITEMW:
        return GetItem(*data, reinterpret_cast<LVITEMW*>(lParam));
    case LVM_GETITEMTEXTW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        if (item == nullptr || !ValidRow(*data, index) || item->iSubItem < 0)
            return 0;
        const ListRow& row = data->rows[static_cast<std::size_t>(index)];
        const auto sub = static_cast<std::size_t>(item->iSubItem);
        int copied = 0;
        CopyText(sub < row.texts.size() ? row.texts[sub] : std::u16string(), item->pszText,
                 item->cchTextMax, &copied);
        return copied;
    }
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (item == nullptr)
            return FALSE;
        if (index == -1) {
            // The call stands before `&& all`, so the remaining rows are still tried after one
            // refuses. The answer is TRUE only if none did.
            bool all = true;
            for (int r = 0;
                 (data = Again(hwnd)) != nullptr && r < static_cast<int>(data->rows.size()); ++r)
                all = SetRowState(hwnd, r, item->state, item->stateMask) && all;
            return all;
        }
        return ApplyState(hwnd, index, item->state, item->stateMask);
    }
    case LVM_GETITEMSTATE:
        return ValidRow(*data, index)
                   ? (data->rows[static_cast<std::size_t>(index)].state & static_cast<UINT>(lParam))
                   : 0;
    case LVM_GETITEMCOUNT:
        return static_cast<LRESULT>(data->rows.size());
    case LVM_SETITEMCOUNT:
        // Reserves memory and creates no rows. The cap keeps a huge count from asking for more
        // than the list can ever hold.
        data->rows.reserve(std::min<std::size_t>(static_cast<std::size_t>(wParam), kMaxRows));
        return TRUE;
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(data->rows.begin(), data->rows.end(),
                             [](const ListRow& r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_GETNEXTITEM:
        return NextItem(*data, index, LOWORD(lParam));
    case LVM_DELETEITEM:
        if (!ValidRow(*data, index))
            return FALSE;
        DeleteRow(hwnd, index);
        return TRUE;
    case LVM_DELETEALLITEMS:
        DeleteAll(hwnd);
        return TRUE;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        // A mask of 0 means all bits. With old style 0x20 and new value 4, mask 0 gives 4, while
        // mask 4 gives 0x24.
        const DWORD mask = wParam != 0 ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
        const DWORD old = data->extended;
        // When check boxes are switched on, rows without a state image get image 1 directly, with
        // no notification. Switching them off leaves the images in place, so earlier checks return
        // when they are switched on again.
        data->extended = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
        // Check boxes appear cleared on every row.
        if ((data->extended & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
            for (ListRow& row : data->rows)
                if (StateImage(row.state) == 0)
                    row.state |= INDEXTOSTATEIMAGEMASK(1u);
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(old);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return static_cast<LRESULT>(data->extended);
    case LVM_GETITEMRECT:
    case LVM_GETSUBITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (r == nullptr || !ValidRow(*data, index))
            return FALSE;
        // The rectangle is input as well as output: `left` names the part wanted and, for
        // LVM_GETSUBITEMRECT, `top` the sub-item. Both are read before the result overwrites them.
        const int sub = message == LVM_GETSUBITEMRECT ? static_cast<int>(r->top) : 0;
        if (sub < 0 || (sub > 0 && sub >= static_cast<int>(data->columns.size())))
            return FALSE;
        *r = RowRect(hwnd, *data, index, sub, static_cast<int>(r->left));
        return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
        auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
        if (info == nullptr)
            return -1;
        const Hit hit = HitTest(hwnd, *data, info->pt);
        info->flags =
            hit.row >= 0 ? hit.flags : (hit.flags == LVHT_ONITEMLABEL ? LVHT_NOWHERE : hit.flags);
        info->iItem = hit.row;
        // LVM_HITTEST leaves the caller's `iSubItem` untouched.
        if (message == LVM_SUBITEMHITTEST)
            info->iSubItem = hit.row >= 0 ? hit.subItem : -1;
        return hit.row;
    }
    case LVM_ENSUREVISIBLE:
        if (!ValidRow(*data, index))
            return FALSE;
        EnsureVisible(hwnd, *data, index);
        return TRUE;
    case LVM_GETTOPINDEX:
        return data->top;
    case LVM_GETCOUNTPERPAGE:
        return RowsPerPage(hwnd, LayoutOf(hwnd, *data));
    case LVM_REDRAWITEMS:
    case LVM_UPDATE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETHEADER:
        return 0; // the header is drawn by the list itself
    case LVM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(wParam == LVSIL_SMALL   ? data->small
                                         : wParam == LVSIL_STATE ? data->stateImages
                                                                 : data->normal);
    case LVM_SETIMAGELIST: {
        HIMAGELIST& slot = wParam == LVSIL_SMALL   ? data->small
                           : wParam == LVSIL_STATE ? data->stateImages
                                                   : data->normal;
        // The previous image list is handed back to the caller and is not destroyed here.
        const HIMAGELIST old = std::exchange(slot, reinterpret_cast<HIMAGELIST>(lParam));
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETBKCOLOR:
    case LVM_GETTEXTCOLOR:
    case LVM_GETTEXTBKCOLOR: {
        const COLORREF c = message == LVM_GETBKCOLOR     ? data->background
                           : message == LVM_GETTEXTCOLOR ? data->textColour
                                                         : data->textBackground;
        return static_cast<LRESULT>(c);
    }
    case LVM_SETBKCOLOR:
    case LVM_SETTEXTCOLOR:
    case LVM_SETTEXTBKCOLOR: {
        COLORREF& slot = message == LVM_SETBKCOLOR     ? data->background
                         : message == LVM_SETTEXTCOLOR ? data->textColour
                                                       : data->textBackground;
        slot = static_cast<COLORREF>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case WM_GETDLGCODE:
        // Inside a dialog, arrow keys would otherwise move between controls and never reach Key.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SIZE:
        // A taller window shows more rows, which lowers the greatest top allowed.
        ClampTop(hwnd, *data);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
        // Coordinates are signed 16-bit values; without the casts a negative one would turn into a
        // large positive one.
        Click(hwnd, POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))},
              message);
        // Click may have let the parent destroy the window, so its existence is checked before
        // more is sent to it.
        if (message == WM_RBUTTONDOWN && IsWindow(hwnd))
            SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), -1);
        return 0;
    case WM_MOUSEWHEEL:
        // A wheel notch is 120 and moves three rows; turning towards the user is negative, so -240
        // adds 6 to the top. ClampTop then brings it back into range.
        data->top -= static_cast<SHORT>(HIWORD(wParam)) / 120 * 3;
        ClampTop(hwnd, *data);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_KEYDOWN:
        Key(hwnd, wParam);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        // The focus flag is set before the parent hears of it, and the data is not touched after
        // the notification.
        data->focus = message == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, TRUE);
        NMHDR header{};
        Notify(hwnd, header, message == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
        return 0;
    }
    case WM_DESTROY:
        // Deletes the rows while the window's data can still be reached, so the parent gets its
        // notices and can release what the rows refer to. Default handling follows.
        DeleteAll(hwnd);
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
