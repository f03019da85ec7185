#include "platform/gui/controls/status_bar.h"

#include <algorithm>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/list_box.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

namespace {

constexpr int kMaxParts = 256;

int Height(const StatusData& data) {
    return std::max(data.minHeight, ItemHeightOf(data.font) + 6);
}

// Sits along the parent's bottom edge, as wide as the parent's client area.
void Place(HWND hwnd, const StatusData& data) {
    HWND parent = GetParent(hwnd);
    if (parent == nullptr || (StyleOf(hwnd) & CCS_NORESIZE))
        return;
    RECT client;
    GetClientRect(parent, &client);
    const int height = Height(data);
    SetWindowPos(hwnd, nullptr, 0, client.bottom - height, client.right, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT PartRect(HWND hwnd, const StatusData& data, int index) {
    RECT client;
    GetClientRect(hwnd, &client);
    if (data.simple)
        return RECT{0, 2, client.right, client.bottom};
    const int left = index == 0 ? 0 : data.parts[static_cast<std::size_t>(index - 1)].right + 2;
    const int right = data.parts[static_cast<std::size_t>(index)].right;
    return RECT{left, 2, right < 0 ? client.right : std::min<int>(right, client.right),
                client.bottom};
}

void Paint(HWND hwnd, HDC dc, StatusData& data) {
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_3DFACE));
    HGDIOBJ old = SelectCommonControlFont(dc, data.font);
    const int mode = SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const int count = data.simple ? 1 : static_cast<int>(data.parts.size());
    for (int i = 0; i < count; ++i) {
        const StatusPart& part =
            data.simple ? data.simplePart : data.parts[static_cast<std::size_t>(i)];
        RECT r = PartRect(hwnd, data, i);
        if (!(part.type & SBT_NOBORDERS))
            DrawEdge(dc, &r, (part.type & SBT_POPOUT) ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
        RECT text{r.left + 3, r.top + 1, r.right - 3, r.bottom - 1};
        DrawTextW(dc, part.text.c_str(), static_cast<int>(part.text.size()), &text,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    if (StyleOf(hwnd) & SBARS_SIZEGRIP) {
        // The grip: three pairs of diagonal lines in the corner.
        HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DHILIGHT));
        HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DSHADOW));
        HGDIOBJ oldPen = SelectObject(dc, dark);
        for (int i = 0; i < 3; ++i) {
            const int d = 4 * i + 2;
            SelectObject(dc, light);
            MoveToEx(dc, client.right - d - 1, client.bottom - 1, nullptr);
            LineTo(dc, client.right, client.bottom - d - 2);
            SelectObject(dc, dark);
            MoveToEx(dc, client.right - d, client.bottom - 1, nullptr);
            LineTo(dc, client.right, client.bottom - d - 1);
        }
        SelectObject(dc, oldPen);
        DeleteObject(light);
        DeleteObject(dark);
    }
    SetBkMode(dc, mode);
    SelectObject(dc, old);
}

} // namespace

LRESULT StatusBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    StatusData* data = ControlData<StatusData>(hwnd, message);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    LRESULT drawn = 0;
    const auto refit = [&] {
        Place(hwnd, *data);
        RedrawIfAsked(hwnd, lParam);
    };
    if (DrawnControlMessage(
            hwnd, message, wParam, data->font, refit, [&](HDC dc) { Paint(hwnd, dc, *data); },
            &drawn))
        return drawn;
    switch (message) {
    case WM_CREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (cs->lpszName != nullptr)
            data->parts[0].text = cs->lpszName;
        Place(hwnd, *data);
        return 0;
    }
    case WM_SIZE:
        // The parent passes its own WM_SIZE on: the bar places itself again.
        Place(hwnd, *data);
        return 0;
    case SB_SETPARTS: {
        const int count = static_cast<int>(wParam);
        const auto* rights = reinterpret_cast<const int*>(lParam);
        if (count <= 0 || count > kMaxParts || rights == nullptr)
            return FALSE;
        data->parts.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            data->parts[static_cast<std::size_t>(i)].right = rights[i];
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case SB_GETPARTS: {
        const int count = static_cast<int>(data->parts.size());
        if (auto* rights = reinterpret_cast<int*>(lParam))
            for (int i = 0; i < std::min(count, static_cast<int>(wParam)); ++i)
                rights[i] = data->parts[static_cast<std::size_t>(i)].right;
        return count;
    }
    case SB_SETTEXTW: {
        const int index = static_cast<int>(wParam & 0xFF);
        StatusPart* part = index == SB_SIMPLEID ? &data->simplePart
                           : index < static_cast<int>(data->parts.size())
                               ? &data->parts[static_cast<std::size_t>(index)]
                               : nullptr;
        if (part == nullptr)
            return FALSE;
        part->text = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        part->type = static_cast<UINT>(wParam & 0xFF00);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case SB_GETTEXTW:
    case SB_GETTEXTLENGTHW: {
        const int index = static_cast<int>(wParam);
        if (index != SB_SIMPLEID && (index < 0 || index >= static_cast<int>(data->parts.size())))
            return 0;
        const StatusPart& part =
            index == SB_SIMPLEID ? data->simplePart : data->parts[static_cast<std::size_t>(index)];
        if (message == SB_GETTEXTW && lParam != 0) {
            part.text.copy(reinterpret_cast<WCHAR*>(lParam), part.text.size());
            reinterpret_cast<WCHAR*>(lParam)[part.text.size()] = 0;
        }
        return MAKELRESULT(part.text.size(), part.type);
    }
    case WM_SETTEXT:
        data->parts[0].text = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case SB_SIMPLE:
        data->simple = wParam != 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case SB_ISSIMPLE:
        return data->simple;
    case SB_GETRECT: {
        const int index = static_cast<int>(wParam);
        if (lParam == 0 || index < 0 || index >= static_cast<int>(data->parts.size()))
            return FALSE;
        *reinterpret_cast<RECT*>(lParam) = PartRect(hwnd, *data, index);
        return TRUE;
    }
    case SB_SETMINHEIGHT:
        data->minHeight = static_cast<int>(wParam);
        Place(hwnd, *data);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
