#include "platform/gui/controls/combo_box.h"

#include <algorithm>

#include "platform/gui/controls/control_paint.h"
#include "platform/gui/controls/list_box.h"
#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

namespace {

constexpr UINT kF4 = 0x73;

bool OwnerDrawn(DWORD style) {
    return (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
}
bool HasStrings(DWORD style) {
    return !OwnerDrawn(style) || (style & CBS_HASSTRINGS);
}

int ButtonWidth() {
    return GetSystemMetrics(SM_CXVSCROLL);
}

// The pop-up list's rectangle in screen coordinates: below the field, as wide, tall enough
// for the items within the room given at creation.
RECT ListRect(HWND combo, const ComboData& data) {
    RECT r;
    GetWindowRect(combo, &r);
    const int room = std::max(data.itemHeight, data.dropHeight - (r.bottom - r.top));
    const int wanted = std::max(1, data.model.Count()) * data.itemHeight + 2;
    return RECT{r.left, r.bottom, r.right, r.bottom + std::min(room, wanted)};
}

int ListItemAt(const ComboData& data, POINT screen) {
    if (data.list == nullptr)
        return -1;
    RECT r;
    GetWindowRect(data.list, &r);
    if (!PtInRect(&r, screen))
        return -1;
    const int index = data.model.top + (screen.y - r.top - 1) / data.itemHeight;
    return data.model.Valid(index) ? index : -1;
}

POINT ScreenPoint(HWND hwnd, LPARAM lParam) {
    POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    ClientToScreen(hwnd, &p);
    return p;
}

void Drop(HWND hwnd, ComboData& data) {
    if (data.dropped)
        return;
    NotifyParent(hwnd, CBN_DROPDOWN);
    data.dropped = true;
    data.hot = data.model.selection;
    const RECT r = ListRect(hwnd, data);
    if (data.list == nullptr) {
        data.list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"ComboLBox", u"",
                                    WS_POPUP | WS_BORDER, r.left, r.top, r.right - r.left,
                                    r.bottom - r.top, hwnd, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(data.list, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(hwnd));
    } else {
        SetWindowPos(data.list, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(data.list, SW_SHOWNA);
    SetCapture(hwnd);
    InvalidateRect(hwnd, nullptr, FALSE);
}

// Closes the list: a choice made (the hot item becomes the selection) or given up.
void CloseUp(HWND hwnd, ComboData& data, bool ok) {
    if (!data.dropped)
        return;
    data.dropped = false;
    data.pressToDrop = false;
    if (data.list != nullptr)
        ShowWindow(data.list, SW_HIDE);
    if (GetCapture() == hwnd)
        ReleaseCapture();
    const bool changed = ok && data.hot >= 0 && data.hot != data.model.selection;
    if (changed)
        data.model.selection = data.hot;
    InvalidateRect(hwnd, nullptr, FALSE);
    NotifyParent(hwnd, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
    NotifyParent(hwnd, CBN_CLOSEUP);
    if (changed)
        NotifyParent(hwnd, CBN_SELCHANGE);
}

void SetHot(ComboData& data, int hot) {
    if (hot == data.hot)
        return;
    data.hot = hot;
    if (data.list != nullptr)
        InvalidateRect(data.list, nullptr, FALSE);
}

// A key's choice in the closed field: the selection moves and the parent hears of it.
void KeySelect(HWND hwnd, ComboData& data, int index) {
    if (data.model.Count() == 0)
        return;
    index = std::clamp(index, 0, data.model.Count() - 1);
    if (index == data.model.selection)
        return;
    data.model.selection = index;
    InvalidateRect(hwnd, nullptr, FALSE);
    NotifyParent(hwnd, CBN_SELCHANGE);
}

void PaintField(HWND hwnd, HDC dc, ComboData& data) {
    RECT r;
    GetClientRect(hwnd, &r);
    const DWORD style = StyleOf(hwnd);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    HBRUSH brush = ParentColour(hwnd, dc, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    RECT button{r.right - ButtonWidth(), r.top, r.right, r.bottom};
    RECT field{r.left, r.top, button.left, r.bottom};
    FillRect(dc, &field, brush);
    // The drop button: raised (flat while dropped) with its arrow.
    if (data.dropped) {
        FrameRect(dc, &button, GetSysColorBrush(COLOR_3DSHADOW));
        RECT inner = button;
        InflateRect(&inner, -1, -1);
        FillRect(dc, &inner, GetSysColorBrush(COLOR_3DFACE));
    } else {
        RECT edge = button;
        DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT | BF_SOFT | BF_ADJUST);
        FillRect(dc, &edge, GetSysColorBrush(COLOR_3DFACE));
    }
    const int cx = (button.left + button.right) / 2 + (data.dropped ? 1 : 0);
    const int cy = (button.top + button.bottom) / 2 - 1 + (data.dropped ? 1 : 0);
    const COLORREF arrow = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    for (int row = 0; row < 4; ++row)
        for (int x = cx - 3 + row; x <= cx + 3 - row; ++x)
            SetPixel(dc, x, cy - 1 + row, arrow);
    RECT item{field.left + 1, field.top + 1, field.right - 1, field.bottom - 1};
    const int selection = data.model.selection;
    if (OwnerDrawn(style)) {
        DRAWITEMSTRUCT draw{};
        draw.CtlType = ODT_COMBOBOX;
        draw.CtlID = static_cast<UINT>(GetWindowLongPtrW(hwnd, GWLP_ID));
        draw.itemID = static_cast<UINT>(selection);
        draw.itemAction = ODA_DRAWENTIRE;
        draw.itemState = ODS_COMBOBOXEDIT |
                         (data.focus && !data.dropped ? ODS_SELECTED | ODS_FOCUS : 0) |
                         (enabled ? 0 : ODS_DISABLED);
        draw.hwndItem = hwnd;
        draw.hDC = dc;
        draw.rcItem = item;
        draw.itemData = data.model.Valid(selection) ? data.model.At(selection)->data : 0;
        SendMessageW(GetParent(hwnd), WM_DRAWITEM, draw.CtlID, reinterpret_cast<LPARAM>(&draw));
        return;
    }
    const bool highlighted = data.focus && !data.dropped;
    if (highlighted)
        FillRect(dc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
    if (data.model.Valid(selection)) {
        HGDIOBJ old = SelectControlFont(dc, data.font);
        RECT text{item.left + 2, item.top, item.right - 2, item.bottom};
        const std::u16string& s = data.model.At(selection)->text;
        const int mode = SetBkMode(dc, TRANSPARENT);
        const COLORREF colour = SetTextColor(dc, !enabled      ? GetSysColor(COLOR_GRAYTEXT)
                                                 : highlighted ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                                               : GetTextColor(dc));
        DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &text,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        SetTextColor(dc, colour);
        SetBkMode(dc, mode);
        SelectObject(dc, old);
    }
    if (highlighted)
        DrawFocusRect(dc, &item);
}

} // namespace

LRESULT ComboBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
        AttachData(hwnd, std::make_unique<ComboData>());
    ComboData* data = DataOf<ComboData>(hwnd);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    const DWORD style = StyleOf(hwnd);

    // CB_ list messages are the LB_ ones under other numbers.
    static const struct {
        UINT combo, list;
    } kMap[] = {{CB_ADDSTRING, LB_ADDSTRING},
                {CB_INSERTSTRING, LB_INSERTSTRING},
                {CB_DELETESTRING, LB_DELETESTRING},
                {CB_RESETCONTENT, LB_RESETCONTENT},
                {CB_GETCOUNT, LB_GETCOUNT},
                {CB_SETCURSEL, LB_SETCURSEL},
                {CB_GETCURSEL, LB_GETCURSEL},
                {CB_GETLBTEXT, LB_GETTEXT},
                {CB_GETLBTEXTLEN, LB_GETTEXTLEN},
                {CB_GETITEMDATA, LB_GETITEMDATA},
                {CB_SETITEMDATA, LB_SETITEMDATA},
                {CB_FINDSTRING, LB_FINDSTRING},
                {CB_FINDSTRINGEXACT, LB_FINDSTRINGEXACT},
                {CB_SELECTSTRING, LB_SELECTSTRING}};
    for (const auto& m : kMap)
        if (m.combo == message) {
            bool handled = false;
            const LRESULT result = ListMessage(data->model, (style & CBS_SORT) != 0,
                                               HasStrings(style), m.list, wParam, lParam, handled);
            InvalidateRect(hwnd, nullptr, FALSE);
            return result;
        }

    switch (message) {
    case WM_CREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        data->itemHeight = ItemHeightOf(nullptr);
        if (OwnerDrawn(style)) {
            MEASUREITEMSTRUCT measure{ODT_COMBOBOX,
                                      static_cast<UINT>(GetWindowLongPtrW(hwnd, GWLP_ID)),
                                      0,
                                      0,
                                      static_cast<UINT>(data->itemHeight),
                                      0};
            SendMessageW(GetParent(hwnd), WM_MEASUREITEM, measure.CtlID,
                         reinterpret_cast<LPARAM>(&measure));
            data->itemHeight = std::max<int>(1, static_cast<int>(measure.itemHeight));
        }
        // The height given is the room for the dropped list; the field is one item tall.
        data->dropHeight = cs->cy;
        SetWindowPos(hwnd, nullptr, 0, 0, cs->cx, data->itemHeight + 6,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DESTROY:
        if (data->list != nullptr)
            DestroyWindow(data->list);
        data->list = nullptr;
        break;
    case WM_SETFONT:
        data->font = reinterpret_cast<HFONT>(wParam);
        if (!OwnerDrawn(style)) {
            data->itemHeight = ItemHeightOf(data->font);
            RECT r;
            GetWindowRect(hwnd, &r);
            SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, data->itemHeight + 6,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        if (LOWORD(lParam))
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(data->font);
    case WM_GETTEXTLENGTH:
        return data->model.Valid(data->model.selection)
                   ? static_cast<LRESULT>(data->model.At(data->model.selection)->text.size())
                   : 0;
    case WM_GETTEXT: {
        if (wParam == 0 || lParam == 0)
            return 0;
        const std::u16string text = data->model.Valid(data->model.selection)
                                        ? data->model.At(data->model.selection)->text
                                        : u"";
        const std::size_t count = std::min<std::size_t>(text.size(), wParam - 1);
        text.copy(reinterpret_cast<WCHAR*>(lParam), count);
        reinterpret_cast<WCHAR*>(lParam)[count] = 0;
        return static_cast<LRESULT>(count);
    }
    case CB_GETITEMHEIGHT:
        return data->itemHeight;
    case CB_SETITEMHEIGHT:
        if (LOWORD(lParam) == 0)
            return CB_ERR;
        data->itemHeight = LOWORD(lParam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case CB_SHOWDROPDOWN:
        if (wParam)
            Drop(hwnd, *data);
        else
            CloseUp(hwnd, *data, false);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return data->dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT:
        if (lParam != 0) {
            RECT r;
            GetWindowRect(hwnd, &r);
            r.bottom = r.top + data->dropHeight;
            *reinterpret_cast<RECT*>(lParam) = r;
        }
        return TRUE;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS | (data->dropped ? DLGC_WANTALLKEYS : 0);
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc != nullptr)
            PaintField(hwnd, dc, *data);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (data->dropped) {
            const int index = ListItemAt(*data, ScreenPoint(hwnd, lParam));
            if (index >= 0) {
                data->hot = index;
                CloseUp(hwnd, *data, true);
            } else {
                CloseUp(hwnd, *data, false);
            }
            return 0;
        }
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        data->pressToDrop = true;
        Drop(hwnd, *data);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (data->dropped) {
            const int index = ListItemAt(*data, ScreenPoint(hwnd, lParam));
            if (index >= 0)
                SetHot(*data, index);
        }
        return 0;
    case WM_LBUTTONUP:
        // Releasing over the list after pressing on the field chooses there.
        if (data->dropped && data->pressToDrop) {
            data->pressToDrop = false;
            const int index = ListItemAt(*data, ScreenPoint(hwnd, lParam));
            if (index >= 0) {
                data->hot = index;
                CloseUp(hwnd, *data, true);
            }
        }
        return 0;
    case WM_CAPTURECHANGED:
        if (data->dropped && reinterpret_cast<HWND>(lParam) != hwnd)
            CloseUp(hwnd, *data, false);
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        const bool alt = message == WM_SYSKEYDOWN;
        if (wParam == kF4 || (alt && (wParam == VK_DOWN || wParam == VK_UP))) {
            if (data->dropped)
                CloseUp(hwnd, *data, true);
            else
                Drop(hwnd, *data);
            return 0;
        }
        if (alt)
            break;
        if (data->dropped) {
            switch (wParam) {
            case VK_DOWN:
                SetHot(*data, std::min(data->hot + 1, data->model.Count() - 1));
                return 0;
            case VK_UP:
                SetHot(*data, std::max(data->hot - 1, 0));
                return 0;
            case VK_RETURN:
                CloseUp(hwnd, *data, true);
                return 0;
            case VK_ESCAPE:
                CloseUp(hwnd, *data, false);
                return 0;
            default:
                return 0;
            }
        }
        switch (wParam) {
        case VK_DOWN:
        case VK_RIGHT:
            KeySelect(hwnd, *data, data->model.selection + 1);
            return 0;
        case VK_UP:
        case VK_LEFT:
            KeySelect(hwnd, *data, std::max(0, data->model.selection - 1));
            return 0;
        case VK_HOME:
            KeySelect(hwnd, *data, 0);
            return 0;
        case VK_END:
            KeySelect(hwnd, *data, data->model.Count() - 1);
            return 0;
        default:
            break;
        }
        break;
    }
    case WM_SETFOCUS:
        data->focus = true;
        InvalidateRect(hwnd, nullptr, FALSE);
        NotifyParent(hwnd, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        if (data->dropped)
            CloseUp(hwnd, *data, false);
        data->focus = false;
        InvalidateRect(hwnd, nullptr, FALSE);
        NotifyParent(hwnd, CBN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLOREDIT:
        // The dropped list asks the combo box for its colours, which asks its parent: a
        // subclassed combo box answers them itself.
        return reinterpret_cast<LRESULT>(ParentColourFor(hwnd, reinterpret_cast<HDC>(wParam),
                                                         message, reinterpret_cast<HWND>(lParam)));
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The dropped list: draws the combo box's items with the hot one highlighted.
LRESULT ComboListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_MOUSEACTIVATE)
        return MA_NOACTIVATE;
    if (message == WM_ERASEBKGND)
        return 1;
    if (message != WM_PAINT)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    auto combo = reinterpret_cast<HWND>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    ComboData* data = combo != nullptr ? DataOf<ComboData>(combo) : nullptr;
    if (dc != nullptr && data != nullptr) {
        RECT client;
        GetClientRect(hwnd, &client);
        auto brush = reinterpret_cast<HBRUSH>(SendMessageW(combo, WM_CTLCOLORLISTBOX,
                                                           reinterpret_cast<WPARAM>(dc),
                                                           reinterpret_cast<LPARAM>(hwnd)));
        FillRect(dc, &client, brush);
        const DWORD style = StyleOf(combo);
        PaintList(dc, combo, GetParent(combo), ODT_COMBOBOX, data->model, data->hot, client,
                  data->itemHeight, data->font, false, OwnerDrawn(style), HasStrings(style));
    }
    EndPaint(hwnd, &ps);
    return 0;
}

} // namespace platform::gui::controls
