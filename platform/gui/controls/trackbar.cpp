#include "platform/gui/controls/trackbar.h"

#include <algorithm>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"

namespace platform::gui::controls {

namespace {

bool Vertical(HWND hwnd) {
    return (StyleOf(hwnd) & TBS_VERT) != 0;
}

int ThumbWidth(const TrackbarData& data) {
    return data.thumbLength / 2 + 1;
}

// Positions run along x (horizontal) or y (vertical); `Along` and `Across` take a rectangle
// into those terms.
struct Axis {
    bool vertical;
    int Along(const RECT& r) const { return vertical ? r.bottom - r.top : r.right - r.left; }
    RECT Make(int alongStart, int alongEnd, int acrossStart, int acrossEnd) const {
        return vertical ? RECT{acrossStart, alongStart, acrossEnd, alongEnd}
                        : RECT{alongStart, acrossStart, alongEnd, acrossEnd};
    }
};

int ThumbTop(HWND hwnd) {
    const DWORD style = StyleOf(hwnd);
    // Ticks on the top/left side (TBS_TOP) or both sides leave room before the thumb.
    return (style & (TBS_TOP | TBS_BOTH)) && !(style & TBS_NOTICKS) ? 6 : 2;
}

LONG Clamp(const TrackbarData& data, LONG v) {
    return std::clamp(v, data.min, std::max(data.min, data.max));
}

int PixelOf(HWND hwnd, const TrackbarData& data, LONG value) {
    const RECT channel = TrackbarChannel(hwnd, data);
    const Axis axis{Vertical(hwnd)};
    const int start = (axis.vertical ? channel.top : channel.left) + ThumbWidth(data) / 2;
    const int length = axis.Along(channel) - ThumbWidth(data);
    const LONG range = data.max - data.min;
    if (range <= 0 || length <= 0)
        return start;
    return start + static_cast<int>(
                       (static_cast<long long>(value - data.min) * length + range / 2) / range);
}

LONG ValueAt(HWND hwnd, const TrackbarData& data, int pixel) {
    const RECT channel = TrackbarChannel(hwnd, data);
    const Axis axis{Vertical(hwnd)};
    const int start = (axis.vertical ? channel.top : channel.left) + ThumbWidth(data) / 2;
    const int length = axis.Along(channel) - ThumbWidth(data);
    const LONG range = data.max - data.min;
    if (range <= 0 || length <= 0)
        return data.min;
    const long long offset = std::clamp(pixel - start, 0, length);
    return Clamp(data, data.min + static_cast<LONG>((offset * range + length / 2) / length));
}

void Notify(HWND hwnd, UINT code, LONG pos) {
    const WPARAM wParam = MAKEWPARAM(
        code, (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(pos) : 0);
    SendMessageW(GetParent(hwnd), Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, wParam,
                 reinterpret_cast<LPARAM>(hwnd));
}

void NotifyCode(HWND hwnd, UINT code) {
    NMHDR header{hwnd, static_cast<UINT_PTR>(GetWindowLongPtrW(hwnd, GWLP_ID)), code};
    SendMessageW(GetParent(hwnd), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

void Move(HWND hwnd, TrackbarData& data, LONG pos, UINT code) {
    pos = Clamp(data, pos);
    if (pos != data.pos) {
        data.pos = pos;
        InvalidateRect(hwnd, nullptr, FALSE);
    }
    Notify(hwnd, code, data.pos);
}

void RebuildAutoTics(HWND hwnd, TrackbarData& data) {
    if (!(StyleOf(hwnd) & TBS_AUTOTICKS))
        return;
    data.tics.clear();
    if (data.frequency <= 0)
        return;
    for (long long v = static_cast<long long>(data.min) + data.frequency; v < data.max;
         v += data.frequency) {
        data.tics.push_back(static_cast<DWORD>(v));
        if (data.tics.size() > 10000)
            break;
    }
}

// NM_CUSTOMDRAW for one stage (and part); the parent's answer.
LRESULT CustomDraw(HWND hwnd, HDC dc, DWORD stage, DWORD_PTR part, const RECT& r) {
    NMCUSTOMDRAW draw{};
    draw.hdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetWindowLongPtrW(hwnd, GWLP_ID)), NM_CUSTOMDRAW};
    draw.dwDrawStage = stage;
    draw.hdc = dc;
    draw.rc = r;
    draw.dwItemSpec = part;
    return SendMessageW(GetParent(hwnd), WM_NOTIFY, draw.hdr.idFrom,
                        reinterpret_cast<LPARAM>(&draw));
}

void Paint(HWND hwnd, HDC dc, TrackbarData& data) {
    RECT client;
    GetClientRect(hwnd, &client);
    const DWORD style = StyleOf(hwnd);
    FillRect(dc, &client, ParentColour(hwnd, dc, WM_CTLCOLORSTATIC));
    const LRESULT answer = CustomDraw(hwnd, dc, CDDS_PREPAINT, 0, client);
    if (answer & CDRF_SKIPDEFAULT)
        return;
    const bool perPart = (answer & CDRF_NOTIFYITEMDRAW) != 0;
    auto part = [&](DWORD_PTR which, const RECT& r, auto draw) {
        if (perPart && (CustomDraw(hwnd, dc, CDDS_ITEMPREPAINT, which, r) & CDRF_SKIPDEFAULT))
            return;
        draw();
    };
    const Axis axis{Vertical(hwnd)};
    const RECT channel = TrackbarChannel(hwnd, data);
    const RECT thumb = TrackbarThumb(hwnd, data);
    if (!(style & TBS_NOTICKS)) {
        part(TBCD_TICS, client, [&] {
            HBRUSH ink = GetSysColorBrush(COLOR_BTNTEXT);
            std::vector<LONG> at{data.min, data.max};
            for (DWORD t : data.tics)
                at.push_back(static_cast<LONG>(t));
            const int below = (axis.vertical ? thumb.right : thumb.bottom) + 1;
            const int above = (axis.vertical ? thumb.left : thumb.top) - 4;
            for (LONG v : at) {
                const int p = PixelOf(hwnd, data, v);
                const int size = (v == data.min || v == data.max) ? 4 : 3;
                if (!(style & TBS_TOP) || (style & TBS_BOTH)) {
                    RECT tick = axis.Make(p, p + 1, below, below + size);
                    FillRect(dc, &tick, ink);
                }
                if (style & (TBS_TOP | TBS_BOTH)) {
                    RECT tick = axis.Make(p, p + 1, above + (4 - size), above + 4);
                    FillRect(dc, &tick, ink);
                }
            }
        });
    }
    part(TBCD_CHANNEL, channel, [&] {
        RECT r = channel;
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
        if ((style & TBS_ENABLESELRANGE) && data.selEnd > data.selStart) {
            const int a = PixelOf(hwnd, data, data.selStart), b = PixelOf(hwnd, data, data.selEnd);
            RECT sel = axis.vertical ? RECT{r.left, a, r.right, b} : RECT{a, r.top, b, r.bottom};
            FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
    });
    if (!(style & TBS_NOTHUMB)) {
        part(TBCD_THUMB, thumb, [&] {
            RECT r = thumb;
            DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_SOFT | BF_ADJUST);
            FillRect(dc, &r, GetSysColorBrush(data.dragging ? COLOR_3DLIGHT : COLOR_3DFACE));
        });
    }
    if (data.focus) {
        RECT focus = client;
        DrawFocusRect(dc, &focus);
    }
}

} // namespace

RECT TrackbarChannel(HWND hwnd, const TrackbarData& data) {
    RECT client;
    GetClientRect(hwnd, &client);
    const Axis axis{Vertical(hwnd)};
    const int along = axis.Along(client);
    const int top = ThumbTop(hwnd);
    const int middle = top + data.thumbLength / 2;
    // A channel that shows a selection range is wide enough to hold it; a plain one is a
    // 4-pixel groove.
    const int across = (StyleOf(hwnd) & TBS_ENABLESELRANGE) ? std::max(4, data.thumbLength - 6) : 4;
    const int start = middle - across / 2;
    return axis.Make(8, std::max(9, along - 8), start, start + across);
}

RECT TrackbarReportedChannel(HWND hwnd, const TrackbarData& data) {
    // Windows reports a vertical trackbar's channel as if the trackbar were horizontal: the
    // span along the axis in left/right, the groove across it in top/bottom.
    const RECT r = TrackbarChannel(hwnd, data);
    return Vertical(hwnd) ? RECT{r.top, r.left, r.bottom, r.right} : r;
}

RECT TrackbarThumb(HWND hwnd, const TrackbarData& data) {
    const Axis axis{Vertical(hwnd)};
    const int centre = PixelOf(hwnd, data, data.pos);
    const int half = ThumbWidth(data) / 2;
    const int top = ThumbTop(hwnd);
    return axis.Make(centre - half, centre - half + ThumbWidth(data), top, top + data.thumbLength);
}

LRESULT TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
        AttachData(hwnd, std::make_unique<TrackbarData>());
    TrackbarData* data = DataOf<TrackbarData>(hwnd);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    auto redraw = [&](bool really) {
        if (really)
            InvalidateRect(hwnd, nullptr, FALSE);
    };
    const Axis axis{Vertical(hwnd)};
    switch (message) {
    case WM_CREATE: {
        // The thumb fills the control's depth less its margins, up to its usual 20 pixels.
        RECT client;
        GetClientRect(hwnd, &client);
        const int depth = axis.vertical ? client.right : client.bottom;
        if (!(StyleOf(hwnd) & TBS_FIXEDLENGTH))
            data->thumbLength = std::clamp(depth - 8, 6, 20);
        return 0;
    }
    case TBM_GETPOS:
        return data->pos;
    case TBM_GETRANGEMIN:
        return data->min;
    case TBM_GETRANGEMAX:
        return data->max;
    case TBM_SETPOS:
        data->pos = Clamp(*data, static_cast<LONG>(lParam));
        redraw(wParam != 0);
        return 0;
    case TBM_SETRANGE:
        data->min = static_cast<SHORT>(LOWORD(lParam));
        data->max = static_cast<SHORT>(HIWORD(lParam));
        data->page = std::max<LONG>(1, (data->max - data->min) / 5);
        data->pos = Clamp(*data, data->pos);
        RebuildAutoTics(hwnd, *data);
        redraw(wParam != 0);
        return 0;
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
        (message == TBM_SETRANGEMIN ? data->min : data->max) = static_cast<LONG>(lParam);
        data->page = std::max<LONG>(1, (data->max - data->min) / 5);
        data->pos = Clamp(*data, data->pos);
        RebuildAutoTics(hwnd, *data);
        redraw(wParam != 0);
        return 0;
    case TBM_SETTICFREQ:
        data->frequency = static_cast<LONG>(wParam);
        RebuildAutoTics(hwnd, *data);
        redraw(true);
        return 0;
    case TBM_SETTIC: {
        const auto v = static_cast<LONG>(lParam);
        if (v < data->min || v > data->max)
            return FALSE;
        // Kept in order of their (signed) values.
        auto at = std::upper_bound(data->tics.begin(), data->tics.end(), v,
                                   [](LONG a, DWORD b) { return a < static_cast<LONG>(b); });
        data->tics.insert(at, static_cast<DWORD>(v));
        redraw(true);
        return TRUE;
    }
    case TBM_CLEARTICS:
        data->tics.clear();
        redraw(wParam != 0);
        return 0;
    case TBM_GETNUMTICS:
        return (StyleOf(hwnd) & TBS_NOTICKS) ? 0 : static_cast<LRESULT>(data->tics.size() + 2);
    case TBM_GETTIC:
        return wParam < data->tics.size()
                   ? static_cast<LRESULT>(static_cast<LONG>(data->tics[wParam]))
                   : -1;
    case TBM_GETTICPOS:
        return wParam < data->tics.size()
                   ? PixelOf(hwnd, *data, static_cast<LONG>(data->tics[wParam]))
                   : -1;
    case TBM_GETPTICS:
        return data->tics.empty() ? 0 : reinterpret_cast<LRESULT>(data->tics.data());
    case TBM_SETSEL:
        data->selStart = static_cast<SHORT>(LOWORD(lParam));
        data->selEnd = static_cast<SHORT>(HIWORD(lParam));
        redraw(wParam != 0);
        return 0;
    case TBM_SETSELSTART:
    case TBM_SETSELEND:
        (message == TBM_SETSELSTART ? data->selStart : data->selEnd) = static_cast<LONG>(lParam);
        redraw(wParam != 0);
        return 0;
    case TBM_GETSELSTART:
        return data->selStart;
    case TBM_GETSELEND:
        return data->selEnd;
    case TBM_CLEARSEL:
        data->selStart = data->selEnd = 0;
        redraw(wParam != 0);
        return 0;
    case TBM_SETPAGESIZE: {
        const LONG old = data->page;
        data->page = static_cast<LONG>(lParam);
        return old;
    }
    case TBM_GETPAGESIZE:
        return data->page;
    case TBM_SETLINESIZE: {
        const LONG old = data->line;
        data->line = static_cast<LONG>(lParam);
        return old;
    }
    case TBM_GETLINESIZE:
        return data->line;
    case TBM_GETTHUMBRECT:
    case TBM_GETCHANNELRECT:
        if (lParam != 0)
            *reinterpret_cast<RECT*>(lParam) = message == TBM_GETTHUMBRECT
                                                   ? TrackbarThumb(hwnd, *data)
                                                   : TrackbarReportedChannel(hwnd, *data);
        return 0;
    case TBM_SETTHUMBLENGTH:
        if (StyleOf(hwnd) & TBS_FIXEDLENGTH) {
            data->thumbLength = std::clamp(static_cast<int>(wParam), 4, 200);
            redraw(true);
        }
        return 0;
    case TBM_GETTHUMBLENGTH:
        return data->thumbLength;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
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
    case WM_LBUTTONDOWN: {
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        const POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        const RECT thumb = TrackbarThumb(hwnd, *data);
        const int along = axis.vertical ? p.y : p.x;
        SetCapture(hwnd);
        if (PtInRect(&thumb, p)) {
            data->dragging = true;
            data->dragOffset = along - PixelOf(hwnd, *data, data->pos);
            InvalidateRect(hwnd, nullptr, FALSE);
        } else {
            // A press on the channel pages towards the pointer.
            const bool before = along < PixelOf(hwnd, *data, data->pos);
            Move(hwnd, *data, data->pos + (before ? -data->page : data->page),
                 before ? TB_PAGEUP : TB_PAGEDOWN);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (data->dragging && GetCapture() == hwnd) {
            const int along = axis.vertical ? static_cast<SHORT>(HIWORD(lParam))
                                            : static_cast<SHORT>(LOWORD(lParam));
            const LONG value = ValueAt(hwnd, *data, along - data->dragOffset);
            if (value != data->pos)
                Move(hwnd, *data, value, TB_THUMBTRACK);
        }
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() != hwnd)
            return 0;
        if (data->dragging) {
            data->dragging = false;
            Notify(hwnd, TB_THUMBPOSITION, data->pos);
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        Notify(hwnd, TB_ENDTRACK, data->pos);
        ReleaseCapture();
        NotifyCode(hwnd, NM_RELEASEDCAPTURE);
        return 0;
    case WM_CAPTURECHANGED:
        data->dragging = false;
        return 0;
    case WM_KEYDOWN: {
        // Left and up lower the position, right and down raise it (reversed with
        // TBS_DOWNISLEFT for the vertical keys of a horizontal bar is not offered).
        LONG target = data->pos;
        UINT code = 0;
        switch (wParam) {
        case VK_LEFT:
        case VK_UP:
            target -= data->line;
            code = TB_LINEUP;
            break;
        case VK_RIGHT:
        case VK_DOWN:
            target += data->line;
            code = TB_LINEDOWN;
            break;
        case VK_PRIOR:
            target -= data->page;
            code = TB_PAGEUP;
            break;
        case VK_NEXT:
            target += data->page;
            code = TB_PAGEDOWN;
            break;
        case VK_HOME:
            target = data->min;
            code = TB_TOP;
            break;
        case VK_END:
            target = data->max;
            code = TB_BOTTOM;
            break;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
        data->keyDown = true;
        Move(hwnd, *data, target, code);
        return 0;
    }
    case WM_KEYUP:
        if (data->keyDown) {
            data->keyDown = false;
            Notify(hwnd, TB_ENDTRACK, data->pos);
        }
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        data->focus = message == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    return picce != nullptr && picce->dwSize == sizeof(INITCOMMONCONTROLSEX);
}

void InitCommonControls() {}
