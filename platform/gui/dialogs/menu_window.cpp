#include "platform/gui/dialogs/menu_window.h"

#include <algorithm>
#include <memory>

#include "platform/gui/dialogs/dialog_layer.h"
#include "platform/gui/dialogs/winuser_hooks.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::dialogs {
namespace {

constexpr char16_t kClass[] = u"#32768";
constexpr int kBorder = 3;       // raised edge and a pixel of padding
constexpr int kItemHeight = 17;  // a text item
constexpr int kSeparator = 9;    // a separator's height
constexpr int kCheckColumn = 17; // check marks and bitmaps
constexpr int kArrowColumn = 17; // sub-menu arrows
constexpr int kAcceleratorGap = 16;

// One open level of the menu: its window, its items and where they are.
struct Level {
    HMENU menu = nullptr;
    HWND window = nullptr;
    std::vector<MenuEntry> entries;
    std::vector<RECT> items; // client coordinates
    int hot = -1;
    int textWidth = 0; // the widest text before a tab
};

bool Separator(const MenuEntry& e) {
    return (e.flags & MF_SEPARATOR) != 0;
}
bool Disabled(const MenuEntry& e) {
    return (e.flags & (MF_GRAYED | MF_DISABLED)) != 0;
}
// A real bitmap, not one of the HBMMENU_ values.
bool HasBitmap(const MenuEntry& e) {
    const auto value = reinterpret_cast<INT_PTR>(e.bitmap);
    return e.bitmap != nullptr && (value < -1 || value > 11);
}

HFONT MenuFont(bool bold) {
    return CreateFontW(-11, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                       DEFAULT_QUALITY, 0, u"Tahoma");
}

// The text before a tab (the item's name) and after it (its accelerator).
std::u16string NamePart(const std::u16string& text) {
    return text.substr(0, text.find(u'\t'));
}
std::u16string AcceleratorPart(const std::u16string& text) {
    const auto tab = text.find(u'\t');
    return tab == std::u16string::npos ? std::u16string() : text.substr(tab + 1);
}

SIZE Measure(HDC dc, const std::u16string& text) {
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// Lays the level's items out and answers its window size.
SIZE Layout(Level& level) {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = MenuFont(true); // the bold face is the widest
    HGDIOBJ old = SelectObject(dc, font);
    int nameWidth = 0, acceleratorWidth = 0;
    for (const MenuEntry& e : level.entries) {
        if (Separator(e))
            continue;
        nameWidth = std::max<int>(nameWidth, Measure(dc, NamePart(e.text)).cx);
        acceleratorWidth = std::max<int>(acceleratorWidth, Measure(dc, AcceleratorPart(e.text)).cx);
    }
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    level.textWidth = nameWidth;
    const int width = kCheckColumn + nameWidth +
                      (acceleratorWidth > 0 ? kAcceleratorGap + acceleratorWidth : 0) +
                      kArrowColumn;
    int y = kBorder;
    level.items.clear();
    for (const MenuEntry& e : level.entries) {
        const int height = Separator(e) ? kSeparator : kItemHeight;
        level.items.push_back(RECT{kBorder, y, kBorder + width, y + height});
        y += height;
    }
    return SIZE{width + 2 * kBorder, y + kBorder};
}

void DrawCheck(HDC dc, const RECT& column, COLORREF colour, bool radio) {
    const int cx = (column.left + column.right) / 2, cy = (column.top + column.bottom) / 2;
    HBRUSH brush = CreateSolidBrush(colour);
    if (radio) {
        const RECT dot{cx - 2, cy - 2, cx + 3, cy + 3};
        FillRect(dc, &dot, brush);
    } else {
        // A tick three pixels thick: down from the left, then up to the right.
        for (int i = 0; i < 7; ++i) {
            const int x = cx - 3 + i;
            const int y = i < 3 ? cy - 1 + i : cy + 1 - (i - 2);
            const RECT bar{x, y, x + 1, y + 3};
            FillRect(dc, &bar, brush);
        }
    }
    DeleteObject(brush);
}

void DrawArrow(HDC dc, const RECT& item, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    const int x = item.right - kArrowColumn / 2 - 2, cy = (item.top + item.bottom) / 2;
    for (int i = 0; i < 4; ++i) {
        const RECT bar{x + i, cy - 3 + i, x + i + 1, cy + 4 - i};
        FillRect(dc, &bar, brush);
    }
    DeleteObject(brush);
}

void DrawItem(HDC dc, const Level& level, std::size_t index) {
    const MenuEntry& e = level.entries[index];
    const RECT& r = level.items[index];
    if (Separator(e)) {
        const int y = (r.top + r.bottom) / 2 - 1;
        const RECT line{r.left + 1, y, r.right - 1, y + 2};
        RECT etched = line;
        DrawEdge(dc, &etched, EDGE_ETCHED, BF_TOP);
        return;
    }
    const bool hot = static_cast<int>(index) == level.hot;
    const bool disabled = Disabled(e);
    FillRect(dc, &r, GetSysColorBrush(hot ? COLOR_HIGHLIGHT : COLOR_MENU));
    const COLORREF ink = disabled ? GetSysColor(COLOR_GRAYTEXT)
                         : hot    ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                  : GetSysColor(COLOR_MENUTEXT);
    const RECT column{r.left, r.top, r.left + kCheckColumn, r.bottom};
    if (HasBitmap(e)) {
        BITMAP info{};
        if (GetObjectW(e.bitmap, sizeof(info), &info)) {
            HDC source = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(source, e.bitmap);
            const int w = std::min<int>(info.bmWidth, kCheckColumn);
            const int h = std::min<int>(info.bmHeight, r.bottom - r.top);
            BitBlt(dc, column.left + (kCheckColumn - w) / 2, r.top + (r.bottom - r.top - h) / 2, w,
                   h, source, 0, 0, SRCCOPY);
            SelectObject(source, old);
            DeleteDC(source);
        }
    } else if (e.flags & MF_CHECKED) {
        DrawCheck(dc, column, ink, (e.flags & MFT_RADIOCHECK) != 0);
    }
    HFONT font = MenuFont((e.flags & MF_DEFAULT) != 0);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    RECT name{r.left + kCheckColumn, r.top, r.left + kCheckColumn + level.textWidth, r.bottom};
    RECT accelerator{name.right + kAcceleratorGap, r.top, r.right - kArrowColumn, r.bottom};
    const std::u16string nameText = NamePart(e.text), acceleratorText = AcceleratorPart(e.text);
    auto draw = [&](COLORREF colour, int offset) {
        SetTextColor(dc, colour);
        RECT n = name, a = accelerator;
        OffsetRect(&n, offset, offset);
        OffsetRect(&a, offset, offset);
        DrawTextW(dc, nameText.c_str(), static_cast<int>(nameText.size()), &n,
                  DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        DrawTextW(dc, acceleratorText.c_str(), static_cast<int>(acceleratorText.size()), &a,
                  DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    };
    // A disabled item is etched: its text in white one pixel down and right, then grey.
    if (disabled && !hot)
        draw(GetSysColor(COLOR_BTNHIGHLIGHT), 1);
    draw(ink, 0);
    SelectObject(dc, old);
    DeleteObject(font);
    if (e.sub != nullptr)
        DrawArrow(dc, r, ink);
}

LRESULT CALLBACK MenuProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        const auto* level = reinterpret_cast<const Level*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
        RECT edge = client;
        DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
        if (level != nullptr)
            for (std::size_t i = 0; i < level->entries.size(); ++i)
                DrawItem(dc, *level, i);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// The whole menu loop's state.
class Tracker {
public:
    Tracker(HWND owner, bool systemMenu) : owner_(owner), systemMenu_(systemMenu) {}
    ~Tracker() {
        while (!levels_.empty())
            CloseDeepest();
    }

    bool Open(HMENU menu, POINT at, UINT flags) {
        auto level = std::make_unique<Level>();
        level->menu = menu;
        level->entries = MenuEntries(menu);
        if (level->entries.empty())
            return false;
        const SIZE size = Layout(*level);
        const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
        const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
        int x = at.x, y = at.y;
        if (flags & TPM_CENTERALIGN)
            x -= size.cx / 2;
        else if (flags & TPM_RIGHTALIGN)
            x -= size.cx;
        if (flags & TPM_VCENTERALIGN)
            y -= size.cy / 2;
        else if (flags & TPM_BOTTOMALIGN)
            y -= size.cy;
        // Kept on the screen: a menu that would leave it at the right or the bottom opens the
        // other way.
        if (x + size.cx > screenWidth)
            x = std::max<int>(0, (levels_.empty() ? at.x : ParentLeft()) - size.cx);
        if (y + size.cy > screenHeight)
            y = std::max<int>(0, screenHeight - size.cy);
        x = std::max(0, x);
        y = std::max(0, y);
        level->window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClass, u"", WS_POPUP, x,
                                        y, size.cx, size.cy, nullptr, nullptr, nullptr, nullptr);
        if (level->window == nullptr)
            return false;
        SetWindowLongPtrW(level->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(level.get()));
        ShowWindow(level->window, SW_SHOWNOACTIVATE);
        UpdateWindow(level->window);
        levels_.push_back(std::move(level));
        return true;
    }

    // Opens the hot item's sub-menu beside it.
    void OpenSub(std::size_t depth) {
        Level& level = *levels_[depth];
        if (level.hot < 0)
            return;
        const MenuEntry& e = level.entries[static_cast<std::size_t>(level.hot)];
        if (e.sub == nullptr || Disabled(e))
            return;
        while (levels_.size() > depth + 1)
            CloseDeepest();
        if (owner_ != nullptr)
            SendMessageW(owner_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(e.sub),
                         MAKELPARAM(level.hot, systemMenu_ ? TRUE : FALSE));
        RECT item = level.items[static_cast<std::size_t>(level.hot)];
        MapWindowPoints(level.window, nullptr, reinterpret_cast<POINT*>(&item), 2);
        Open(e.sub, POINT{item.right + kBorder - 1, item.top - kBorder}, 0);
    }

    void CloseDeepest() {
        if (levels_.empty())
            return;
        DestroyWindow(levels_.back()->window);
        levels_.pop_back();
    }

    void SetHot(std::size_t depth, int index) {
        Level& level = *levels_[depth];
        if (level.hot == index)
            return;
        level.hot = index;
        InvalidateRect(level.window, nullptr, FALSE);
        if (owner_ != nullptr && index >= 0) {
            const MenuEntry& e = level.entries[static_cast<std::size_t>(index)];
            const UINT state =
                (e.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT | MF_SEPARATOR)) |
                MF_HILITE | (e.sub != nullptr ? MF_POPUP : 0) |
                (systemMenu_ ? 0x2000 : 0); // MF_SYSMENU
            const UINT item = e.sub != nullptr ? static_cast<UINT>(index) : static_cast<UINT>(e.id);
            SendMessageW(owner_, WM_MENUSELECT, MAKEWPARAM(item, state),
                         reinterpret_cast<LPARAM>(level.menu));
        }
    }

    // The level and item under a screen point; false when the point is on no level.
    bool Under(POINT screen, std::size_t& depth, int& index) const {
        for (std::size_t d = levels_.size(); d-- > 0;) {
            RECT r;
            GetWindowRect(levels_[d]->window, &r);
            if (!PtInRect(&r, screen))
                continue;
            depth = d;
            index = -1;
            const POINT client{screen.x - r.left, screen.y - r.top};
            for (std::size_t i = 0; i < levels_[d]->items.size(); ++i)
                if (PtInRect(&levels_[d]->items[i], client) && !Separator(levels_[d]->entries[i]))
                    index = static_cast<int>(i);
            return true;
        }
        return false;
    }

    // Moves the deepest level's highlight to the next item that is no separator.
    void Step(int direction) {
        Level& level = *levels_.back();
        const int count = static_cast<int>(level.entries.size());
        int at = level.hot;
        for (int i = 0; i < count; ++i) {
            at = at < 0 ? (direction > 0 ? 0 : count - 1) : (at + direction + count) % count;
            if (!Separator(level.entries[static_cast<std::size_t>(at)])) {
                SetHot(levels_.size() - 1, at);
                return;
            }
        }
    }

    // The item `index` of the deepest level, acted on: a command is the choice, a sub-menu
    // opens. Answers the command, 0 when none was chosen.
    UINT Act(std::size_t depth, int index) {
        if (index < 0)
            return 0;
        const MenuEntry& e = levels_[depth]->entries[static_cast<std::size_t>(index)];
        if (Disabled(e) || Separator(e))
            return 0;
        if (e.sub != nullptr) {
            SetHot(depth, index);
            OpenSub(depth);
            Step(+1);
            return 0;
        }
        return static_cast<UINT>(e.id);
    }

    // The item of the deepest level whose mnemonic is `c`, or -1.
    int Mnemonic(char16_t c) const {
        auto lower = [](char16_t x) {
            return x >= u'A' && x <= u'Z' ? static_cast<char16_t>(x - u'A' + u'a') : x;
        };
        const Level& level = *levels_.back();
        for (std::size_t i = 0; i < level.entries.size(); ++i) {
            const std::u16string& text = level.entries[i].text;
            for (std::size_t k = 0; k + 1 < text.size(); ++k)
                if (text[k] == u'&') {
                    if (text[k + 1] == u'&') {
                        ++k;
                        continue;
                    }
                    if (lower(text[k + 1]) == lower(c))
                        return static_cast<int>(i);
                    break;
                }
        }
        return -1;
    }

    std::size_t Depth() const { return levels_.size(); }
    int Hot(std::size_t depth) const { return levels_[depth]->hot; }
    HWND TopWindow() const { return levels_.empty() ? nullptr : levels_.front()->window; }

private:
    LONG ParentLeft() const {
        RECT r;
        GetWindowRect(levels_.back()->window, &r);
        return r.left;
    }

    HWND owner_;
    bool systemMenu_;
    std::vector<std::unique_ptr<Level>> levels_;
};

} // namespace

UINT TrackMenuWindows(HMENU menu, UINT flags, POINT at, HWND owner, bool systemMenu,
                      const bool* ended) {
    Tracker tracker(owner, systemMenu);
    if (!tracker.Open(menu, at, flags))
        return 0;
    HWND top = tracker.TopWindow();
    SetCapture(top);
    UINT chosen = 0;
    bool done = false;
    MSG msg;
    while (!done) {
        if (ended != nullptr && *ended)
            break;
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (ended != nullptr && *ended)
            break;
        if (GetCapture() != top) {
            // Something else took the mouse: the menu gives up.
            DispatchMessageW(&msg);
            break;
        }
        POINT pointer{};
        GetCursorPos(&pointer);
        std::size_t depth = 0;
        int index = -1;
        const bool onMenu = tracker.Under(pointer, depth, index);
        switch (msg.message) {
        case WM_MOUSEMOVE:
            if (onMenu) {
                tracker.SetHot(depth, index);
                if (index >= 0)
                    tracker.OpenSub(depth);
            }
            break;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            if (!onMenu)
                done = true; // a press outside every level cancels
            else if (index >= 0)
                tracker.OpenSub(depth);
            break;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            if (onMenu && index >= 0) {
                chosen = tracker.Act(depth, index);
                done = chosen != 0;
            }
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            if (CallMsgFilterW(&msg, MSGF_MENU))
                break;
            const std::size_t deepest = tracker.Depth() - 1;
            switch (msg.wParam) {
            case VK_ESCAPE:
                if (tracker.Depth() == 1)
                    done = true;
                else
                    tracker.CloseDeepest();
                break;
            case VK_UP:
            case VK_DOWN:
                tracker.Step(msg.wParam == VK_DOWN ? +1 : -1);
                break;
            case VK_RIGHT:
                tracker.OpenSub(deepest);
                if (tracker.Depth() > deepest + 1)
                    tracker.Step(+1);
                break;
            case VK_LEFT:
                if (tracker.Depth() > 1)
                    tracker.CloseDeepest();
                break;
            case VK_RETURN:
                chosen = tracker.Act(deepest, tracker.Hot(deepest));
                done = chosen != 0;
                break;
            case VK_MENU:
            case VK_F10:
                done = true;
                break;
            default:
                TranslateMessage(&msg);
                break;
            }
            break;
        }
        case WM_KEYUP:
        case WM_SYSKEYUP:
            break;
        case WM_CHAR:
        case WM_SYSCHAR: {
            const int found = tracker.Mnemonic(static_cast<char16_t>(msg.wParam));
            if (found >= 0) {
                chosen = tracker.Act(tracker.Depth() - 1, found);
                done = chosen != 0;
            }
            break;
        }
        default:
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            break;
        }
    }
    if (GetCapture() == top)
        ReleaseCapture();
    return chosen;
}

void RegisterMenuClass(WindowManager& manager) {
    RegisterSystemClass(manager, kClass, MenuProc, CS_SAVEBITS, IDC_ARROW);
}

void UnregisterMenuClass(WindowManager& manager) {
    UnregisterSystemClass(manager, kClass);
}

} // namespace platform::gui::dialogs
