#include "platform/gui/controls/edit_control.h"

#include <algorithm>
#include <cwctype>

#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

namespace {

constexpr int kMargin = 2;

std::u16string Shown(HWND hwnd, const std::u16string& text) {
    return (StyleOf(hwnd) & ES_PASSWORD) ? std::u16string(text.size(), u'*') : text;
}

int TextWidth(HWND hwnd, const EditData& data, const std::u16string& text, int count) {
    if (count <= 0)
        return 0;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectControlFont(dc, data.font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), count, &size);
    SelectObject(dc, old);
    DeleteDC(dc);
    return size.cx;
}

// The character boundary nearest to client x.
int IndexAt(HWND hwnd, const EditData& data, int x) {
    const std::u16string shown = Shown(hwnd, TextOf(hwnd));
    const int target = x - kMargin + data.scroll;
    int best = 0;
    for (int i = 0; i <= static_cast<int>(shown.size()); ++i) {
        const int w = TextWidth(hwnd, data, shown, i);
        if (w <= target)
            best = i;
        if (w >= target) {
            const int previous = TextWidth(hwnd, data, shown, best);
            return (target - previous) <= (w - target) ? best : i;
        }
    }
    return best;
}

void KeepCaretVisible(HWND hwnd, EditData& data) {
    RECT client;
    GetClientRect(hwnd, &client);
    const int width = client.right - 2 * kMargin;
    const int at = TextWidth(hwnd, data, Shown(hwnd, TextOf(hwnd)), data.caret);
    if (at - data.scroll > width)
        data.scroll = at - width;
    if (at < data.scroll)
        data.scroll = at;
}

// The text changed by the person or by WM_SETTEXT: EN_UPDATE, then EN_CHANGE.
void Changed(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
    NotifyParent(hwnd, EN_UPDATE);
    NotifyParent(hwnd, EN_CHANGE);
}

// Replaces the selection with `insert` (filtered by the styles and held to the limit).
bool ReplaceSelection(HWND hwnd, EditData& data, std::u16string insert, bool notify) {
    const DWORD style = StyleOf(hwnd);
    std::u16string text = TextOf(hwnd);
    const int from = std::min(data.caret, data.anchor), to = std::max(data.caret, data.anchor);
    for (auto& c : insert) {
        if (style & ES_UPPERCASE)
            c = static_cast<char16_t>(std::towupper(c));
        else if (style & ES_LOWERCASE)
            c = static_cast<char16_t>(std::towlower(c));
    }
    std::erase_if(insert, [](char16_t c) { return c == u'\r' || c == u'\n'; });
    const std::size_t room =
        data.limit > text.size() - (to - from) ? data.limit - (text.size() - (to - from)) : 0;
    if (insert.size() > room) {
        insert.resize(room);
        NotifyParent(hwnd, EN_MAXTEXT);
    }
    if (insert.empty() && from == to)
        return false;
    text.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), insert);
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    data.caret = data.anchor = from + static_cast<int>(insert.size());
    KeepCaretVisible(hwnd, data);
    if (notify)
        Changed(hwnd);
    else
        InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

void Paint(HWND hwnd, HDC dc, EditData& data) {
    RECT client;
    GetClientRect(hwnd, &client);
    const DWORD style = StyleOf(hwnd);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    // Read-only and disabled edits take the static colours.
    HBRUSH brush = ParentColour(
        hwnd, dc, enabled && !(style & ES_READONLY) ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    FillRect(dc, &client, brush);
    const std::u16string shown = Shown(hwnd, TextOf(hwnd));
    HGDIOBJ old = SelectControlFont(dc, data.font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int top = std::max(0, static_cast<int>((client.bottom - metrics.tmHeight) / 2));
    const int x = kMargin - data.scroll;
    const int mode = SetBkMode(dc, TRANSPARENT);
    if (!enabled)
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    TextOutW(dc, x, top, shown.c_str(), static_cast<int>(shown.size()));
    const int from = std::min(data.caret, data.anchor), to = std::max(data.caret, data.anchor);
    if (data.focus && from != to) {
        const int left = x + TextWidth(hwnd, data, shown, from);
        const int right = x + TextWidth(hwnd, data, shown, to);
        RECT selection{left, top, right, top + metrics.tmHeight};
        FillRect(dc, &selection, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        TextOutW(dc, left, top, shown.c_str() + from, to - from);
    }
    if (data.focus) {
        const int caretX = x + TextWidth(hwnd, data, shown, data.caret);
        RECT caret{caretX, top, caretX + 1, top + metrics.tmHeight};
        FillRect(dc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
    SetBkMode(dc, mode);
    SelectObject(dc, old);
}

void MoveCaret(HWND hwnd, EditData& data, int to, bool extend) {
    const int length = static_cast<int>(TextOf(hwnd).size());
    data.caret = std::clamp(to, 0, length);
    if (!extend)
        data.anchor = data.caret;
    KeepCaretVisible(hwnd, data);
    InvalidateRect(hwnd, nullptr, TRUE);
}

} // namespace

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
        AttachData(hwnd, std::make_unique<EditData>());
    EditData* data = DataOf<EditData>(hwnd);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    const DWORD style = StyleOf(hwnd);
    switch (message) {
    case WM_SETTEXT: {
        const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        data->caret = data->anchor = 0;
        data->scroll = 0;
        // A single-line edit tells its parent of text set by the program too.
        Changed(hwnd);
        return result;
    }
    case WM_SETFONT:
        return KeepFont(hwnd, data->font, wParam, lParam);
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(data->font);
    case WM_GETDLGCODE:
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case EM_GETSEL: {
        const int from = std::min(data->caret, data->anchor),
                  to = std::max(data->caret, data->anchor);
        if (wParam != 0)
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(from);
        if (lParam != 0)
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(to);
        return MAKELRESULT(from, to);
    }
    case EM_SETSEL: {
        const int length = static_cast<int>(TextOf(hwnd).size());
        int from = static_cast<int>(static_cast<INT_PTR>(wParam));
        int to = static_cast<int>(lParam);
        if (from < 0) {
            from = to = data->caret; // -1: no selection, the caret stays
        } else if (to < 0) {
            to = length;
        }
        data->anchor = std::clamp(from, 0, length);
        data->caret = std::clamp(to, 0, length);
        KeepCaretVisible(hwnd, *data);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case EM_REPLACESEL:
        if (lParam != 0)
            ReplaceSelection(hwnd, *data, reinterpret_cast<LPCWSTR>(lParam), true);
        return 0;
    case EM_LIMITTEXT:
        data->limit = wParam == 0 ? 0x7FFFFFFE : static_cast<UINT>(wParam);
        return 0;
    case EM_GETLIMITTEXT:
        return data->limit;
    case EM_SETREADONLY:
        SetWindowLongPtrW(hwnd, GWL_STYLE, wParam ? (style | ES_READONLY) : (style & ~ES_READONLY));
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case EM_GETLINECOUNT:
        return 1;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc != nullptr)
            Paint(hwnd, dc, *data);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_CHAR: {
        if (style & ES_READONLY)
            return 0;
        const auto c = static_cast<char16_t>(wParam);
        if (c == u'\b') {
            if (data->caret == data->anchor && data->caret > 0)
                --data->anchor;
            ReplaceSelection(hwnd, *data, u"", true);
            return 0;
        }
        if (c < u' ')
            return 0;
        // Numbers only: anything else is refused.
        if ((style & ES_NUMBER) && (c < u'0' || c > u'9'))
            return 0;
        ReplaceSelection(hwnd, *data, std::u16string(1, c), true);
        return 0;
    }
    case WM_KEYDOWN: {
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        switch (wParam) {
        case VK_LEFT:
            MoveCaret(hwnd, *data, data->caret - 1, shift);
            return 0;
        case VK_RIGHT:
            MoveCaret(hwnd, *data, data->caret + 1, shift);
            return 0;
        case VK_HOME:
            MoveCaret(hwnd, *data, 0, shift);
            return 0;
        case VK_END:
            MoveCaret(hwnd, *data, static_cast<int>(TextOf(hwnd).size()), shift);
            return 0;
        case VK_DELETE:
            if (!(style & ES_READONLY)) {
                if (data->caret == data->anchor)
                    ++data->anchor;
                data->anchor = std::min<int>(data->anchor, static_cast<int>(TextOf(hwnd).size()));
                ReplaceSelection(hwnd, *data, u"", true);
            }
            return 0;
        default:
            break;
        }
        break;
    }
    case WM_LBUTTONDOWN:
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        SetCapture(hwnd);
        data->tracking = true;
        MoveCaret(hwnd, *data, IndexAt(hwnd, *data, static_cast<SHORT>(LOWORD(lParam))), false);
        return 0;
    case WM_MOUSEMOVE:
        if (data->tracking && GetCapture() == hwnd)
            MoveCaret(hwnd, *data, IndexAt(hwnd, *data, static_cast<SHORT>(LOWORD(lParam))), true);
        return 0;
    case WM_LBUTTONUP:
        if (data->tracking) {
            data->tracking = false;
            ReleaseCapture();
        }
        return 0;
    case WM_SETFOCUS:
        data->focus = true;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyParent(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        data->focus = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyParent(hwnd, EN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
