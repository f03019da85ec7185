/*
 * Runs a single-selection list box on top of a ListModel. ListBoxProc offers each message first to
 * ListMessage, which reads or changes the model and knows nothing of windows; the procedure then
 * scrolls and repaints as needed, and handles the window messages itself. Mouse and keyboard input
 * goes through UserSelect, the one path that reports a changed selection to the parent. Painting,
 * hit testing and scrolling share `model.top`, the first row shown, and `itemHeight`, which must
 * stay at least 1 because rows are found by dividing by it.
 */
#include "platform/gui/controls/list_box.h"

#include <algorithm>

#include "platform/gui/controls/control_paint.h"
#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

// Measures on a memory DC, so no window is needed. The result is at least 1 even if the metrics
// could not be read, since callers divide by it.
int ItemHeightOf(HFONT font) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectControlFont(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    DeleteDC(dc);
    return std::max<int>(1, metrics.tmHeight);
}

namespace {

// Copies an item's text with its terminator; the length, or LB_ERR.
LRESULT CopyText(const ListItem* item, LPARAM buffer) {
    // The message carries no buffer size, so the caller must provide LB_GETTEXTLEN + 1 characters.
    // The returned length leaves out the terminator.
    if (item == nullptr || buffer == 0)
        return LB_ERR;
    auto* out = reinterpret_cast<WCHAR*>(buffer);
    item->text.copy(out, item->text.size());
    out[item->text.size()] = 0;
    return static_cast<LRESULT>(item->text.size());
}

std::u16string TextArgument(LPARAM lParam) {
    return lParam != 0 ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
}

} // namespace

LRESULT ListMessage(ListModel& model, bool sorted, bool hasStrings, UINT message, WPARAM wParam,
                    LPARAM lParam, bool& handled) {
    // Assumed true here and withdrawn only in the default case, so a new case needs no extra step.
    handled = true;
    // Going through INT_PTR keeps the sign, so a WPARAM of -1 arrives as -1, which means the end
    // for an insertion and no starting item for a search.
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        // Owner-drawn lists without strings keep the argument as the item's data.
        const int at =
            message == LB_ADDSTRING
                ? model.Add(hasStrings ? TextArgument(lParam) : u"", sorted && hasStrings)
                : model.Insert(index, hasStrings ? TextArgument(lParam) : u"");
        if (at >= 0 && !hasStrings)
            model.At(at)->data = static_cast<ULONG_PTR>(lParam);
        return at >= 0 ? at : LB_ERR;
    }
    case LB_DELETESTRING: {
        const int left = model.Delete(index);
        return left >= 0 ? left : LB_ERR;
    }
    case LB_RESETCONTENT:
        model.Clear();
        return 0;
    case LB_GETCOUNT:
        return model.Count();
    case LB_SETCURSEL:
        // An invalid index, -1 included, clears the selection and still returns LB_ERR, so callers
        // that clear on purpose see that value too.
        if (!model.Valid(index)) {
            model.selection = -1;
            return LB_ERR;
        }
        model.selection = index;
        return index;
    case LB_GETCURSEL:
        return model.selection;
    case LB_GETSEL:
        return model.Valid(index) ? (index == model.selection ? 1 : 0) : LB_ERR;
    case LB_GETTEXT:
        return CopyText(model.At(index), lParam);
    case LB_GETTEXTLEN:
        return model.Valid(index) ? static_cast<LRESULT>(model.At(index)->text.size()) : LB_ERR;
    case LB_GETITEMDATA:
        return model.Valid(index) ? static_cast<LRESULT>(model.At(index)->data) : LB_ERR;
    case LB_SETITEMDATA:
        if (!model.Valid(index))
            return LB_ERR;
        model.At(index)->data = static_cast<ULONG_PTR>(lParam);
        return TRUE;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: {
        // `index` is the item after which the search starts, and it wraps round to the beginning.
        const int found = model.Find(index, TextArgument(lParam), message == LB_FINDSTRINGEXACT);
        return found >= 0 ? found : LB_ERR;
    }
    case LB_SELECTSTRING: {
        // Matches by prefix. When nothing matches, the present selection stays.
        const int found = model.Find(index, TextArgument(lParam), false);
        if (found < 0)
            return LB_ERR;
        model.selection = found;
        return found;
    }
    case LB_GETTOPINDEX:
        return model.top;
    case LB_SETTOPINDEX:
        // Index 0 is accepted for an empty list, whose `top` is 0 as well.
        if (!model.Valid(index) && !(index == 0 && model.Count() == 0))
            return LB_ERR;
        model.top = index;
        return 0;
    default:
        handled = false;
        return 0;
    }
}

// `highlight` is a parameter of its own, so a caller can mark another row than the model's
// selection. The background must already be filled: only the highlighted row is filled here, and
// no row at all when the owner draws.
void PaintList(HDC dc, HWND control, HWND owner, UINT controlType, const ListModel& model,
               int highlight, RECT area, int itemHeight, HFONT font, bool focus, bool ownerDrawn,
               bool hasStrings) {
    HGDIOBJ old = SelectControlFont(dc, font);
    const int id = static_cast<int>(GetWindowLongPtrW(control, GWLP_ID));
    const bool enabled = IsWindowEnabled(control) != FALSE;
    for (int i = model.top; i < model.Count(); ++i) {
        // Rows are placed relative to `top`: with `top` 3 and a height of 16, item 5 covers 32 to
        // 48 below the area's top.
        RECT r{area.left, area.top + (i - model.top) * itemHeight, area.right,
               area.top + (i - model.top + 1) * itemHeight};
        // Tests the row's upper edge, so a last row that fits only partly is still drawn.
        if (r.top >= area.bottom)
            break;
        const ListItem& item = *model.At(i);
        const bool selected = i == highlight;
        if (ownerDrawn) {
            // The owner draws the whole row, including the highlight and focus. SendMessageW
            // returns only after it has finished, so the structure can live on the stack.
            DRAWITEMSTRUCT draw{};
            draw.CtlType = controlType;
            draw.CtlID = static_cast<UINT>(id);
            draw.itemID = static_cast<UINT>(i);
            draw.itemAction = ODA_DRAWENTIRE;
            draw.itemState = (selected ? ODS_SELECTED : 0) | (selected && focus ? ODS_FOCUS : 0) |
                             (enabled ? 0 : ODS_DISABLED);
            draw.hwndItem = control;
            draw.hDC = dc;
            draw.rcItem = r;
            draw.itemData = item.data;
            SendMessageW(owner, WM_DRAWITEM, static_cast<WPARAM>(id),
                         reinterpret_cast<LPARAM>(&draw));
            continue;
        }
        if (selected) {
            FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        if (hasStrings) {
            RECT text{r.left + 2, r.top, r.right - 2, r.bottom};
            const int mode = SetBkMode(dc, TRANSPARENT);
            // An ordinary row keeps the text colour already in the DC, so a colour set before the
            // call takes effect. Disabled outranks selected. The old colour is put back after each
            // row, or the next ordinary row would inherit this one's.
            const COLORREF colour = SetTextColor(dc, !enabled   ? GetSysColor(COLOR_GRAYTEXT)
                                                     : selected ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                                                : GetTextColor(dc));
            // DT_NOPREFIX shows an ampersand as it is instead of underlining the next letter.
            DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &text,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_EXPANDTABS);
            SetTextColor(dc, colour);
            SetBkMode(dc, mode);
        }
        if (selected && focus)
            DrawFocusRect(dc, &r);
    }
    SelectObject(dc, old);
}

namespace {

bool Notifies(HWND hwnd) {
    return (StyleOf(hwnd) & LBS_NOTIFY) != 0;
}

// Counts whole rows only: a client height of 100 with rows of 16 gives 6. It is at least 1, so the
// page keys still move in a very low window.
int VisibleCount(HWND hwnd, const ListBoxData& data) {
    RECT client;
    GetClientRect(hwnd, &client);
    return std::max(1, static_cast<int>(client.bottom / data.itemHeight));
}

// Scrolls no further than needed. With 6 visible rows and `top` 0, index 8 gives 8 - 6 + 1 = 3, so
// rows 3 to 8 show. A negative index, meaning no selection, changes nothing.
void EnsureVisible(HWND hwnd, ListBoxData& data, int index) {
    if (index < 0)
        return;
    const int visible = VisibleCount(hwnd, data);
    if (index < data.model.top)
        data.model.top = index;
    else if (index >= data.model.top + visible)
        data.model.top = index - visible + 1;
}

// Selects by the person's hand: notifies only when the selection changed.
void UserSelect(HWND hwnd, ListBoxData& data, int index) {
    index = std::clamp(index, 0, data.model.Count() - 1);
    if (data.model.Count() == 0 || index == data.model.selection)
        return;
    // The model is updated before the parent hears of it, so a handler of LBN_SELCHANGE that asks
    // for LB_GETCURSEL gets the new item.
    data.model.selection = index;
    EnsureVisible(hwnd, data, index);
    InvalidateRect(hwnd, nullptr, TRUE);
    if (Notifies(hwnd))
        NotifyParent(hwnd, LBN_SELCHANGE);
}

// Turns a mouse position into an item: with `top` 3 and a height of 16, y = 40 gives 3 + 2 = 5.
// The SHORT cast keeps a position above the window negative; that and the space below the last
// item give -1.
int ItemAt(const ListBoxData& data, LPARAM lParam) {
    const int y = static_cast<SHORT>(HIWORD(lParam));
    if (y < 0)
        return -1;
    const int index = data.model.top + y / data.itemHeight;
    return data.model.Valid(index) ? index : -1;
}

bool OwnerDrawn(DWORD style) {
    return (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
}
// A list that draws its own items has strings in any case; LBS_HASSTRINGS matters only for
// owner-drawn ones.
bool HasStrings(DWORD style) {
    return !OwnerDrawn(style) || (style & LBS_HASSTRINGS);
}

} // namespace

LRESULT ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The data is attached here and WM_NCCREATE then goes on to DefWindowProcW, as creation
    // requires. Messages that arrive earlier, such as WM_GETMINMAXINFO, find no data and get the
    // default handling.
    if (message == WM_NCCREATE)
        AttachData(hwnd, std::make_unique<ListBoxData>());
    ListBoxData* data = DataOf<ListBoxData>(hwnd);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    const DWORD style = StyleOf(hwnd);
    bool handled = false;
    const LRESULT result = ListMessage(data->model, (style & LBS_SORT) != 0, HasStrings(style),
                                       message, wParam, lParam, handled);
    if (handled) {
        // A selection made by the program is scrolled into view but not notified. After a failed
        // LB_SETCURSEL the selection is -1, which EnsureVisible ignores.
        if (message == LB_SETCURSEL || message == LB_SELECTSTRING)
            EnsureVisible(hwnd, *data, data->model.selection);
        // Messages that only read the model are listed here to spare a repaint; a new one in
        // ListMessage belongs in this list as well.
        if (message != LB_GETCOUNT && message != LB_GETCURSEL && message != LB_GETTEXT &&
            message != LB_GETTEXTLEN && message != LB_GETITEMDATA && message != LB_GETSEL &&
            message != LB_FINDSTRING && message != LB_FINDSTRINGEXACT && message != LB_GETTOPINDEX)
            InvalidateRect(hwnd, nullptr, TRUE);
        return result;
    }
    switch (message) {
    case WM_CREATE: {
        data->itemHeight = ItemHeightOf(nullptr);
        if (OwnerDrawn(style)) {
            // The parent may overwrite `itemHeight`, which is preset to the default font's height
            // in case it does not answer. It is asked once, with item 0, and the one height serves
            // all rows, also with LBS_OWNERDRAWVARIABLE.
            MEASUREITEMSTRUCT measure{ODT_LISTBOX,
                                      static_cast<UINT>(GetWindowLongPtrW(hwnd, GWLP_ID)),
                                      0,
                                      0,
                                      static_cast<UINT>(data->itemHeight),
                                      0};
            SendMessageW(GetParent(hwnd), WM_MEASUREITEM, measure.CtlID,
                         reinterpret_cast<LPARAM>(&measure));
            data->itemHeight = std::max<int>(1, static_cast<int>(measure.itemHeight));
        }
        return 0;
    }
    case WM_SETFONT:
        data->font = reinterpret_cast<HFONT>(wParam);
        // An owner-drawn list keeps the height that its parent chose.
        if (!OwnerDrawn(style))
            data->itemHeight = ItemHeightOf(data->font);
        RedrawIfAsked(hwnd, lParam);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(data->font);
    case LB_GETITEMHEIGHT:
        return data->itemHeight;
    case LB_SETITEMHEIGHT:
        // Zero is refused because rows are found by dividing by the height.
        if (LOWORD(lParam) == 0 || LOWORD(lParam) > 255)
            return LB_ERR;
        data->itemHeight = LOWORD(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case LB_GETITEMRECT: {
        const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        if (!data->model.Valid(index) || lParam == 0)
            return LB_ERR;
        RECT client;
        GetClientRect(hwnd, &client);
        *reinterpret_cast<RECT*>(lParam) =
            RECT{0, (index - data->model.top) * data->itemHeight, client.right,
                 (index - data->model.top + 1) * data->itemHeight};
        return 1;
    }
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_ERASEBKGND:
        // Claims the background as erased, since WM_PAINT fills the whole client area; erasing
        // here too would make it flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc != nullptr) {
            RECT client;
            GetClientRect(hwnd, &client);
            FillRect(dc, &client, ParentColour(hwnd, dc, WM_CTLCOLORLISTBOX));
            PaintList(dc, hwnd, GetParent(hwnd), ODT_LISTBOX, data->model, data->model.selection,
                      client, data->itemHeight, data->font, data->focus, OwnerDrawn(style),
                      HasStrings(style));
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        // The focus is taken first, so the parent gets LBN_SETFOCUS before LBN_SELCHANGE. A click
        // below the last item takes the focus but leaves the selection.
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        const int index = ItemAt(*data, lParam);
        if (index >= 0)
            UserSelect(hwnd, *data, index);
        return 0;
    }
    case WM_LBUTTONDBLCLK:
        if (Notifies(hwnd) && ItemAt(*data, lParam) >= 0)
            NotifyParent(hwnd, LBN_DBLCLK);
        return 0;
    case WM_KEYDOWN: {
        const int visible = VisibleCount(hwnd, *data);
        // This is -1 without a selection, so Down then goes to item 0. UserSelect limits the
        // targets: with 10 items and 6 visible, Page Down from 7 asks for 13 and lands on 9.
        const int at = data->model.selection;
        switch (wParam) {
        case VK_DOWN:
            UserSelect(hwnd, *data, at + 1);
            return 0;
        case VK_UP:
            UserSelect(hwnd, *data, at < 0 ? 0 : at - 1);
            return 0;
        case VK_HOME:
            UserSelect(hwnd, *data, 0);
            return 0;
        case VK_END:
            UserSelect(hwnd, *data, data->model.Count() - 1);
            return 0;
        case VK_NEXT:
            UserSelect(hwnd, *data, at + visible);
            return 0;
        case VK_PRIOR:
            UserSelect(hwnd, *data, at - visible);
            return 0;
        default:
            break;
        }
        break;
    }
    case WM_MOUSEWHEEL: {
        // Turning the wheel away from the user gives a positive delta, hence the minus: one notch
        // of 120 moves `top` by -3.
        const int lines = -static_cast<SHORT>(HIWORD(wParam)) / 120 * 3;
        // The last page stays full: with 20 items and 6 visible rows, `top` goes no higher than
        // 14. The selection does not move, so nothing is notified.
        data->model.top = std::clamp(data->model.top + lines, 0,
                                     std::max(0, data->model.Count() - VisibleCount(hwnd, *data)));
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_SETFOCUS:
        data->focus = true;
        // The focus rectangle is drawn from `focus`, so each change of it needs a repaint.
        InvalidateRect(hwnd, nullptr, TRUE);
        if (Notifies(hwnd))
            NotifyParent(hwnd, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        data->focus = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        if (Notifies(hwnd))
            NotifyParent(hwnd, LBN_KILLFOCUS);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
