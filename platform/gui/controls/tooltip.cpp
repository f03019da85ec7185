#include "platform/gui/controls/tooltip.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/resources/winuser_resources.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::controls {

namespace {

constexpr UINT_PTR kShowTimer = 1, kPopTimer = 2;
constexpr std::size_t kMaxTools = 4096;
constexpr int kPadding = 3;

// Where the first generation of the record ends: programs built for older systems pass it.
constexpr UINT kOldestSize = offsetof(TOOLINFOW, lParam);

bool ValidInfo(const TOOLINFOW* info) {
    return info != nullptr && info->cbSize >= kOldestSize && info->cbSize <= sizeof(TOOLINFOW) + 64;
}

int FindTool(const TooltipData& data, HWND window, UINT_PTR id) {
    for (std::size_t i = 0; i < data.tools.size(); ++i)
        if (data.tools[i].window == window && data.tools[i].id == id)
            return static_cast<int>(i);
    return -1;
}

void TakeText(Tool& tool, const TOOLINFOW& info) {
    tool.callback = info.lpszText == LPSTR_TEXTCALLBACKW;
    tool.resource = 0;
    tool.text.clear();
    if (tool.callback || info.lpszText == nullptr)
        return;
    if (IS_INTRESOURCE(info.lpszText)) {
        tool.resource = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(info.lpszText));
        return;
    }
    tool.text = info.lpszText;
}

UINT Delay(const TooltipData& data, UINT which) {
    const UINT base = GetDoubleClickTime();
    switch (which) {
    case TTDT_INITIAL:
        return data.initial != 0 ? data.initial : base;
    case TTDT_AUTOPOP:
        return data.autoPop != 0 ? data.autoPop : base * 10;
    default:
        return data.reshow != 0 ? data.reshow : base / 5;
    }
}

// The tool's text now: its own, its string resource, or the owner's answer.
std::u16string TextOf(HWND hwnd, const Tool& tool) {
    if (tool.resource != 0) {
        WCHAR buffer[256] = {};
        const int n = LoadStringW(tool.module, tool.resource, buffer, 256);
        return std::u16string(buffer, static_cast<std::size_t>(std::max(n, 0)));
    }
    if (!tool.callback)
        return tool.text;
    NMTTDISPINFOW nm{};
    nm.hdr = NMHDR{hwnd, tool.id, TTN_GETDISPINFOW};
    nm.lParam = tool.param;
    nm.uFlags = tool.flags;
    HWND owner = tool.window;
    SendMessageW(owner, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&nm));
    if (nm.lpszText == nullptr || nm.lpszText == nm.szText) {
        nm.szText[79] = 0;
        return nm.szText;
    }
    if (IS_INTRESOURCE(nm.lpszText)) {
        WCHAR buffer[256] = {};
        const int n = LoadStringW(
            nm.hinst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(nm.lpszText)), buffer, 256);
        return std::u16string(buffer, static_cast<std::size_t>(std::max(n, 0)));
    }
    return nm.lpszText;
}

// The tool under a point of a window's client area.
int ToolAt(const TooltipData& data, HWND window, POINT client) {
    for (std::size_t i = 0; i < data.tools.size(); ++i) {
        const Tool& tool = data.tools[i];
        if (tool.flags & TTF_IDISHWND) {
            if (reinterpret_cast<HWND>(tool.id) == window)
                return static_cast<int>(i);
        } else if (tool.window == window && PtInRect(&tool.rect, client)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Notify(HWND hwnd, const Tool& tool, UINT code) {
    NMHDR header{hwnd, tool.id, code};
    SendMessageW(tool.window, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&header));
}

void Hide(HWND hwnd) {
    TooltipData* data = DataOf<TooltipData>(hwnd);
    if (data == nullptr)
        return;
    KillTimer(hwnd, kShowTimer);
    KillTimer(hwnd, kPopTimer);
    if (!data->shown)
        return;
    data->shown = false;
    ShowWindow(hwnd, SW_HIDE);
    if (data->current >= 0 && data->current < static_cast<int>(data->tools.size()))
        Notify(hwnd, data->tools[static_cast<std::size_t>(data->current)], TTN_POP);
}

SIZE Measure(HWND hwnd, const TooltipData& data, const std::u16string& text) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, data.font != nullptr ? static_cast<HGDIOBJ>(data.font)
                                                        : GetStockObject(DEFAULT_GUI_FONT));
    RECT r{0, 0, data.maxWidth > 0 ? data.maxWidth : 10000, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_NOPREFIX | (data.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    DeleteDC(dc);
    (void)hwnd;
    return SIZE{r.right - r.left + 2 * kPadding + 2, r.bottom - r.top + 2 * kPadding};
}

void Show(HWND hwnd) {
    TooltipData* data = DataOf<TooltipData>(hwnd);
    if (data == nullptr || data->current < 0 ||
        data->current >= static_cast<int>(data->tools.size()))
        return;
    const Tool tool = data->tools[static_cast<std::size_t>(data->current)];
    std::u16string text = TextOf(hwnd, tool);
    if ((data = DataOf<TooltipData>(hwnd)) == nullptr || text.empty())
        return;
    data->shownText = std::move(text);
    const SIZE size = Measure(hwnd, *data, data->shownText);
    // Below the pointer, kept on the screen.
    int x = data->pointer.x, y = data->pointer.y + 20;
    x = std::clamp(x, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - static_cast<int>(size.cx)));
    if (y + size.cy > GetSystemMetrics(SM_CYSCREEN))
        y = data->pointer.y - static_cast<int>(size.cy) - 2;
    data->shown = true;
    SetWindowPos(hwnd, HWND_TOPMOST, x, y, size.cx, size.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(hwnd, nullptr, TRUE);
    SetTimer(hwnd, kPopTimer, Delay(*data, TTDT_AUTOPOP), nullptr);
    Notify(hwnd, tool, TTN_SHOW);
}

void Relay(HWND hwnd, TooltipData& data, const MSG& msg) {
    if (!data.active)
        return;
    switch (msg.message) {
    case WM_MOUSEMOVE: {
        const POINT client{static_cast<SHORT>(LOWORD(msg.lParam)),
                           static_cast<SHORT>(HIWORD(msg.lParam))};
        POINT screen = client;
        ClientToScreen(msg.hwnd, &screen);
        data.pointer = screen;
        const int tool = ToolAt(data, msg.hwnd, client);
        if (tool == data.current)
            return;
        const bool wasShown = data.shown;
        Hide(hwnd);
        TooltipData* again = DataOf<TooltipData>(hwnd);
        if (again == nullptr)
            return;
        again->current = tool;
        // Moving from one tip to the next shows it after the shorter delay.
        if (tool >= 0)
            SetTimer(hwnd, kShowTimer, Delay(*again, wasShown ? TTDT_RESHOW : TTDT_INITIAL),
                     nullptr);
        return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        Hide(hwnd);
        return;
    default:
        return;
    }
}

void Paint(HWND hwnd, HDC dc, const TooltipData& data) {
    RECT client{};
    GetClientRect(hwnd, &client);
    const COLORREF back =
        data.background != CLR_INVALID ? data.background : GetSysColor(COLOR_INFOBK);
    HBRUSH brush = CreateSolidBrush(back);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    FrameRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    HGDIOBJ old = SelectObject(dc, data.font != nullptr ? static_cast<HGDIOBJ>(data.font)
                                                        : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc,
                 data.textColour != CLR_INVALID ? data.textColour : GetSysColor(COLOR_INFOTEXT));
    RECT text{client.left + kPadding + 1, client.top + kPadding, client.right - kPadding,
              client.bottom - kPadding};
    DrawTextW(dc, data.shownText.c_str(), static_cast<int>(data.shownText.size()), &text,
              DT_NOPREFIX | (data.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
}

} // namespace

LRESULT TooltipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    TooltipData* data = ControlData<TooltipData>(hwnd, message);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case TTM_ADDTOOLW: {
        const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
        if (!ValidInfo(info) || data->tools.size() >= kMaxTools ||
            FindTool(*data, info->hwnd, info->uId) >= 0)
            return FALSE;
        Tool tool;
        tool.flags = info->uFlags;
        tool.window = info->hwnd;
        tool.id = info->uId;
        tool.rect = info->rect;
        tool.module = info->hinst;
        if (info->cbSize >= offsetof(TOOLINFOW, lpReserved))
            tool.param = info->lParam;
        TakeText(tool, *info);
        data->tools.push_back(std::move(tool));
        return TRUE;
    }
    case TTM_DELTOOLW: {
        const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
        const int at = ValidInfo(info) ? FindTool(*data, info->hwnd, info->uId) : -1;
        if (at < 0)
            return 0;
        if (at == data->current) {
            Hide(hwnd);
            if ((data = DataOf<TooltipData>(hwnd)) == nullptr)
                return 0;
            data->current = -1;
        } else if (at < data->current) {
            --data->current;
        }
        data->tools.erase(data->tools.begin() + at);
        return 0;
    }
    case TTM_NEWTOOLRECTW:
    case TTM_SETTOOLINFOW:
    case TTM_UPDATETIPTEXTW: {
        const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
        const int at = ValidInfo(info) ? FindTool(*data, info->hwnd, info->uId) : -1;
        if (at < 0)
            return 0;
        Tool& tool = data->tools[static_cast<std::size_t>(at)];
        if (message != TTM_UPDATETIPTEXTW)
            tool.rect = info->rect;
        if (message == TTM_SETTOOLINFOW) {
            tool.flags = info->uFlags;
            tool.module = info->hinst;
        }
        if (message != TTM_NEWTOOLRECTW) {
            if (message == TTM_UPDATETIPTEXTW && info->hinst != nullptr)
                tool.module = info->hinst;
            TakeText(tool, *info);
            if (at == data->current && data->shown) {
                data->shownText = TextOf(hwnd, tool);
                InvalidateRect(hwnd, nullptr, TRUE);
            }
        }
        return 0;
    }
    case TTM_GETTOOLINFOW:
    case TTM_GETTEXTW: {
        auto* info = reinterpret_cast<TOOLINFOW*>(lParam);
        const int at = ValidInfo(info) ? FindTool(*data, info->hwnd, info->uId) : -1;
        if (at < 0)
            return FALSE;
        const Tool& tool = data->tools[static_cast<std::size_t>(at)];
        if (message == TTM_GETTOOLINFOW) {
            info->uFlags = tool.flags;
            info->rect = tool.rect;
            info->hinst = tool.module;
            if (info->cbSize >= offsetof(TOOLINFOW, lpReserved))
                info->lParam = tool.param;
            return TRUE;
        }
        // The caller's buffer holds 80 characters, as Windows assumes.
        if (info->lpszText != nullptr && !IS_INTRESOURCE(info->lpszText)) {
            const std::u16string text = TextOf(hwnd, tool).substr(0, 79);
            text.copy(info->lpszText, text.size());
            info->lpszText[text.size()] = 0;
        }
        return TRUE;
    }
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(data->tools.size());
    case TTM_GETCURRENTTOOLW: {
        if (data->current < 0 || !data->shown)
            return FALSE;
        auto* info = reinterpret_cast<TOOLINFOW*>(lParam);
        if (ValidInfo(info)) {
            const Tool& tool = data->tools[static_cast<std::size_t>(data->current)];
            info->hwnd = tool.window;
            info->uId = tool.id;
            info->uFlags = tool.flags;
            info->rect = tool.rect;
        }
        return TRUE;
    }
    case TTM_RELAYEVENT: {
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (msg != nullptr)
            Relay(hwnd, *data, *msg);
        return 0;
    }
    case TTM_ACTIVATE:
        data->active = wParam != 0;
        if (!data->active) {
            Hide(hwnd);
            if ((data = DataOf<TooltipData>(hwnd)) != nullptr)
                data->current = -1;
        }
        return 0;
    case TTM_POP:
        Hide(hwnd);
        return 0;
    case TTM_POPUP:
        if (data->current >= 0)
            Show(hwnd);
        return 0;
    case TTM_SETDELAYTIME: {
        const UINT value = static_cast<SHORT>(LOWORD(lParam)) < 0 ? 0 : LOWORD(lParam);
        switch (wParam) {
        case TTDT_INITIAL:
            data->initial = value;
            break;
        case TTDT_AUTOPOP:
            data->autoPop = value;
            break;
        case TTDT_RESHOW:
            data->reshow = value;
            break;
        default:
            data->initial = value;
            data->autoPop = value * 10;
            data->reshow = value / 5;
            break;
        }
        return 0;
    }
    case TTM_GETDELAYTIME:
        return Delay(*data, static_cast<UINT>(wParam));
    case TTM_SETMAXTIPWIDTH:
        return std::exchange(data->maxWidth, static_cast<int>(lParam));
    case TTM_GETMAXTIPWIDTH:
        return data->maxWidth;
    case TTM_SETTIPBKCOLOR:
        data->background = static_cast<COLORREF>(wParam);
        return 0;
    case TTM_SETTIPTEXTCOLOR:
        data->textColour = static_cast<COLORREF>(wParam);
        return 0;
    case TTM_UPDATE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_TIMER:
        if (wParam == kShowTimer) {
            KillTimer(hwnd, kShowTimer);
            Show(hwnd);
        } else if (wParam == kPopTimer) {
            Hide(hwnd);
        }
        return 0;
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_SETFONT:
        return KeepFont(hwnd, data->font, wParam, lParam);
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(data->font);
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        return PaintWith(hwnd, [&](HDC dc) { Paint(hwnd, dc, *data); });
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
