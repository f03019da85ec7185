// The toolbar's messages and its mouse: buttons added, changed and asked for by index or
// command (every index and record size checked), clicks and drop-downs told to the notify
// window, the hot button tracked.
#include "platform/gui/controls/toolbar.h"

#include <algorithm>

#include "platform/base/wide_string.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/resources/winuser_resources.h"

namespace platform::gui::controls {

ToolbarData::~ToolbarData() {
    if (ownImages != nullptr)
        ImageList_Destroy(ownImages);
}

namespace {

constexpr int kMaxButtons = 4096;
constexpr std::size_t kMaxStringList = 65536;

bool Valid(const ToolbarData& data, WPARAM index) {
    return index < data.buttons.size();
}

int IndexOf(const ToolbarData& data, WPARAM command) {
    for (std::size_t i = 0; i < data.buttons.size(); ++i)
        if (data.buttons[i].command == static_cast<int>(command))
            return static_cast<int>(i);
    return -1;
}

ToolbarButton* ByCommand(ToolbarData& data, WPARAM command) {
    const int index = IndexOf(data, command);
    return index < 0 ? nullptr : &data.buttons[static_cast<std::size_t>(index)];
}

LRESULT SendNotify(HWND hwnd, const ToolbarData& data, NMHDR& header, UINT code) {
    header = NMHDR{hwnd, static_cast<UINT_PTR>(GetWindowLongPtrW(hwnd, GWLP_ID)), code};
    return data.notify != nullptr ? SendMessageW(data.notify, WM_NOTIFY, header.idFrom,
                                                 reinterpret_cast<LPARAM>(&header))
                                  : 0;
}

void Relayout(HWND hwnd, ToolbarData& data) {
    LayoutToolbar(hwnd, data);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Along the parent's top edge, as wide as its client area, unless the styles say otherwise.
void PlaceInParent(HWND hwnd, ToolbarData& data) {
    LayoutToolbar(hwnd, data);
    const DWORD style = StyleOf(hwnd);
    HWND parent = GetParent(hwnd);
    if (parent == nullptr || (style & (CCS_NORESIZE | CCS_NOPARENTALIGN)))
        return;
    RECT client;
    GetClientRect(parent, &client);
    SetWindowPos(hwnd, nullptr, 0, 0, client.right, ToolbarHeight(hwnd, data),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The text a TBBUTTON names: a string of the toolbar's list, or the caller's text.
std::u16string TextOfString(const ToolbarData& data, INT_PTR string) {
    if (string >= 0 && string < static_cast<INT_PTR>(data.strings.size()))
        return data.strings[static_cast<std::size_t>(string)];
    if (string > 0xFFFF)
        return reinterpret_cast<LPCWSTR>(string);
    return {};
}

ToolbarButton FromRecord(const ToolbarData& data, const TBBUTTON& record) {
    ToolbarButton button;
    button.image = record.iBitmap;
    button.command = record.idCommand;
    button.state = record.fsState;
    button.style = record.fsStyle;
    button.data = record.dwData;
    if (!(record.fsStyle & BTNS_SEP))
        button.text = TextOfString(data, record.iString);
    return button;
}

LRESULT AddButtons(HWND hwnd, ToolbarData& data, std::size_t at, WPARAM count, LPARAM records) {
    if (data.structSize != sizeof(TBBUTTON) || records == 0 || count == 0 ||
        count > static_cast<WPARAM>(kMaxButtons) ||
        data.buttons.size() + count > static_cast<std::size_t>(kMaxButtons))
        return FALSE;
    const auto* first = reinterpret_cast<const TBBUTTON*>(records);
    std::vector<ToolbarButton> added;
    for (WPARAM i = 0; i < count; ++i)
        added.push_back(FromRecord(data, first[i]));
    data.buttons.insert(data.buttons.begin() + static_cast<std::ptrdiff_t>(at), added.begin(),
                        added.end());
    if (data.hot >= static_cast<int>(at))
        data.hot += static_cast<int>(count);
    Relayout(hwnd, data);
    return TRUE;
}

// TB_ADDBITMAP: the bitmap's pieces join the toolbar's own image list, light grey
// transparent (the colour the classic button bitmaps are drawn on).
LRESULT AddBitmap(ToolbarData& data, const TBADDBITMAP* add) {
    if (add == nullptr || add->hInst == reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(-1)))
        return -1;
    HBITMAP bitmap = add->hInst == nullptr
                         ? reinterpret_cast<HBITMAP>(add->nID)
                         : LoadBitmapW(add->hInst, MAKEINTRESOURCEW(static_cast<WORD>(add->nID)));
    if (bitmap == nullptr)
        return -1;
    if (data.ownImages == nullptr)
        data.ownImages =
            ImageList_Create(data.bitmap.cx, data.bitmap.cy, ILC_COLOR32 | ILC_MASK, 8, 8);
    const int first = data.ownImages != nullptr
                          ? ImageList_AddMasked(data.ownImages, bitmap, RGB(192, 192, 192))
                          : -1;
    if (add->hInst != nullptr)
        DeleteObject(bitmap);
    return first;
}

// TB_ADDSTRING: a resource string whose first character separates the texts, or the
// caller's texts each ended by a zero, the list by two.
LRESULT AddStrings(ToolbarData& data, HINSTANCE module, LPARAM lParam) {
    const int first = static_cast<int>(data.strings.size());
    if (module != nullptr) {
        WCHAR buffer[512] = {};
        const int length = LoadStringW(module, static_cast<UINT>(LOWORD(lParam)), buffer, 512);
        if (length < 2)
            return -1;
        const WCHAR separator = buffer[0];
        std::u16string piece;
        for (int i = 1; i < length; ++i) {
            if (buffer[i] == separator) {
                data.strings.push_back(piece);
                piece.clear();
            } else {
                piece += buffer[i];
            }
        }
        if (!piece.empty())
            data.strings.push_back(piece);
        return first;
    }
    const auto* text = reinterpret_cast<LPCWSTR>(lParam);
    if (text == nullptr)
        return -1;
    std::size_t read = 0;
    while (text[read] != 0 && read < kMaxStringList) {
        const std::size_t length = base::WideLengthBounded(text + read, kMaxStringList - read);
        data.strings.emplace_back(text + read, length);
        read += length + 1;
    }
    return first;
}

LRESULT ButtonInfo(ToolbarData& data, WPARAM key, TBBUTTONINFOW* info, bool set) {
    if (info == nullptr || info->cbSize != sizeof(TBBUTTONINFOW))
        return set ? FALSE : -1;
    const int index = (info->dwMask & TBIF_BYINDEX)
                          ? (Valid(data, key) ? static_cast<int>(key) : -1)
                          : IndexOf(data, key);
    if (index < 0)
        return set ? FALSE : -1;
    ToolbarButton& button = data.buttons[static_cast<std::size_t>(index)];
    const DWORD mask = info->dwMask;
    if (set) {
        if (mask & TBIF_COMMAND)
            button.command = info->idCommand;
        if (mask & TBIF_IMAGE)
            button.image = info->iImage;
        if (mask & TBIF_STATE)
            button.state = info->fsState;
        if (mask & TBIF_STYLE)
            button.style = info->fsStyle;
        if (mask & TBIF_SIZE)
            button.width = info->cx;
        if (mask & TBIF_LPARAM)
            button.data = info->lParam;
        if (mask & TBIF_TEXT)
            button.text = info->pszText != nullptr ? info->pszText : u"";
        return TRUE;
    }
    if (mask & TBIF_COMMAND)
        info->idCommand = button.command;
    if (mask & TBIF_IMAGE)
        info->iImage = button.image;
    if (mask & TBIF_STATE)
        info->fsState = button.state;
    if (mask & TBIF_STYLE)
        info->fsStyle = button.style;
    if (mask & TBIF_SIZE)
        info->cx = static_cast<WORD>(button.rect.right - button.rect.left);
    if (mask & TBIF_LPARAM)
        info->lParam = button.data;
    if ((mask & TBIF_TEXT) && info->pszText != nullptr && info->cchText > 0) {
        const std::size_t n =
            std::min(button.text.size(), static_cast<std::size_t>(info->cchText - 1));
        button.text.copy(info->pszText, n);
        info->pszText[n] = 0;
    }
    return index;
}

// A state bit of the button with the command set or cleared.
LRESULT SetStateBit(HWND hwnd, ToolbarData& data, WPARAM command, BYTE bit, bool on) {
    ToolbarButton* button = ByCommand(data, command);
    if (button == nullptr)
        return FALSE;
    const BYTE before = button->state;
    button->state = static_cast<BYTE>(on ? (before | bit) : (before & ~bit));
    if (bit == TBSTATE_HIDDEN && before != button->state)
        LayoutToolbar(hwnd, data);
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

// Makes `index` the hot button, asking the notify window first; false when it refuses.
bool SetHot(HWND hwnd, ToolbarData& data, int index, DWORD flags) {
    if (index == data.hot)
        return true;
    NMTBHOTITEM hot{};
    hot.idOld = data.hot >= 0 ? data.buttons[static_cast<std::size_t>(data.hot)].command : 0;
    hot.idNew = index >= 0 ? data.buttons[static_cast<std::size_t>(index)].command : 0;
    hot.dwFlags = flags | (data.hot < 0 ? HICF_ENTERING : 0) | (index < 0 ? HICF_LEAVING : 0);
    if (SendNotify(hwnd, data, hot.hdr, TBN_HOTITEMCHANGE) != 0)
        return false;
    ToolbarData* now = DataOf<ToolbarData>(hwnd);
    if (now == nullptr)
        return false;
    now->hot = index < static_cast<int>(now->buttons.size()) ? index : -1;
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

void NotifyMouse(HWND hwnd, ToolbarData& data, UINT code, int index, POINT at) {
    NMMOUSE mouse{};
    if (index >= 0) {
        mouse.dwItemSpec =
            static_cast<DWORD_PTR>(data.buttons[static_cast<std::size_t>(index)].command);
        mouse.dwItemData = data.buttons[static_cast<std::size_t>(index)].data;
    } else {
        mouse.dwItemSpec = static_cast<DWORD_PTR>(-1);
    }
    mouse.pt = at;
    SendNotify(hwnd, data, mouse.hdr, code);
}

bool IsDropDown(const ToolbarData& data, const ToolbarButton& button) {
    return (button.style & BTNS_WHOLEDROPDOWN) ||
           ((button.style & BTNS_DROPDOWN) && !(data.extended & TBSTYLE_EX_DRAWDDARROWS));
}

void OnButtonDown(HWND hwnd, ToolbarData& data, POINT at) {
    const int index = ToolbarButtonAt(data, at, false);
    if (index < 0 || !(data.buttons[static_cast<std::size_t>(index)].state & TBSTATE_ENABLED))
        return;
    ToolbarButton& button = data.buttons[static_cast<std::size_t>(index)];
    if (IsDropDown(data, button)) {
        // Shown pressed while the notify window drops its menu.
        const int command = button.command;
        button.state |= TBSTATE_PRESSED;
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
        NMTOOLBARW drop{};
        drop.iItem = command;
        drop.rcButton = button.rect;
        const LRESULT answer = SendNotify(hwnd, data, drop.hdr, TBN_DROPDOWN);
        ToolbarData* now = DataOf<ToolbarData>(hwnd);
        if (now == nullptr)
            return;
        ToolbarButton* after = ByCommand(*now, static_cast<WPARAM>(command));
        if (after == nullptr)
            return;
        if (answer != TBDDRET_TREATPRESSED) {
            after->state &= static_cast<BYTE>(~TBSTATE_PRESSED);
            InvalidateRect(hwnd, nullptr, TRUE);
            return;
        }
        now->pressed = IndexOf(*now, static_cast<WPARAM>(command));
        SetCapture(hwnd);
        return;
    }
    data.pressed = index;
    button.state |= TBSTATE_PRESSED;
    SetCapture(hwnd);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void OnButtonUp(HWND hwnd, ToolbarData& data, POINT at) {
    if (data.pressed < 0 || !Valid(data, static_cast<WPARAM>(data.pressed)))
        return;
    const int index = data.pressed;
    data.pressed = -1;
    ToolbarButton& button = data.buttons[static_cast<std::size_t>(index)];
    button.state &= static_cast<BYTE>(~TBSTATE_PRESSED);
    if (GetCapture() == hwnd)
        ReleaseCapture();
    InvalidateRect(hwnd, nullptr, TRUE);
    if (ToolbarButtonAt(data, at, false) != index)
        return;
    if (button.style & BTNS_CHECK) {
        if (button.style & BTNS_GROUP) {
            // The group: the neighbouring buttons of the group style.
            std::size_t first = static_cast<std::size_t>(index), last = first;
            while (first > 0 &&
                   (data.buttons[first - 1].style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP)
                --first;
            while (last + 1 < data.buttons.size() &&
                   (data.buttons[last + 1].style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP)
                ++last;
            for (std::size_t i = first; i <= last; ++i)
                data.buttons[i].state &= static_cast<BYTE>(~TBSTATE_CHECKED);
            button.state |= TBSTATE_CHECKED;
        } else {
            button.state ^= TBSTATE_CHECKED;
        }
    }
    const int command = button.command;
    if (data.notify != nullptr)
        SendMessageW(data.notify, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwnd));
    ToolbarData* now = DataOf<ToolbarData>(hwnd);
    if (now != nullptr)
        NotifyMouse(hwnd, *now, NM_CLICK, IndexOf(*now, static_cast<WPARAM>(command)), at);
}

void OnMouseMove(HWND hwnd, ToolbarData& data, POINT at) {
    if (data.pressed >= 0 && Valid(data, static_cast<WPARAM>(data.pressed))) {
        // Held: the button looks pressed only while the pointer is on it.
        ToolbarButton& button = data.buttons[static_cast<std::size_t>(data.pressed)];
        const bool inside = ToolbarButtonAt(data, at, false) == data.pressed;
        const BYTE state = static_cast<BYTE>(inside ? (button.state | TBSTATE_PRESSED)
                                                    : (button.state & ~TBSTATE_PRESSED));
        if (state != button.state) {
            button.state = state;
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return;
    }
    if (!(StyleOf(hwnd) & TBSTYLE_FLAT))
        return;
    int index = ToolbarButtonAt(data, at, false);
    if (index >= 0 && !(data.buttons[static_cast<std::size_t>(index)].state & TBSTATE_ENABLED))
        index = -1;
    if (!data.leaveTracked) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
        data.leaveTracked = TrackMouseEvent(&track) != FALSE;
    }
    SetHot(hwnd, data, index, HICF_MOUSE);
}

LRESULT OnCreate(HWND hwnd, ToolbarData& data, const CREATESTRUCTW* cs) {
    data.notify = cs->hwndParent;
    PlaceInParent(hwnd, data);
    return 0;
}

} // namespace

LRESULT ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    ToolbarData* data = ControlData<ToolbarData>(hwnd, message);
    if (data == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    LRESULT drawn = 0;
    if (DrawnControlMessage(
            hwnd, message, wParam, data->font, [&] { Relayout(hwnd, *data); },
            [&](HDC dc) { PaintToolbar(hwnd, dc, *data); }, &drawn))
        return drawn;
    const POINT at{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    switch (message) {
    case WM_CREATE:
        return OnCreate(hwnd, *data, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    case WM_SIZE:
    case TB_AUTOSIZE:
        PlaceInParent(hwnd, *data);
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(hwnd, *data, at);
        return 0;
    case WM_MOUSELEAVE:
        data->leaveTracked = false;
        if (data->pressed < 0)
            SetHot(hwnd, *data, -1, HICF_MOUSE);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        OnButtonDown(hwnd, *data, at);
        return 0;
    case WM_LBUTTONUP:
        OnButtonUp(hwnd, *data, at);
        return 0;
    case WM_RBUTTONUP:
        NotifyMouse(hwnd, *data, NM_RCLICK, ToolbarButtonAt(*data, at, false), at);
        return 0;
    case WM_CAPTURECHANGED:
        if (data->pressed >= 0 && reinterpret_cast<HWND>(lParam) != hwnd &&
            Valid(*data, static_cast<WPARAM>(data->pressed))) {
            data->buttons[static_cast<std::size_t>(data->pressed)].state &=
                static_cast<BYTE>(~TBSTATE_PRESSED);
            data->pressed = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;

    case TB_BUTTONSTRUCTSIZE:
        data->structSize = static_cast<UINT>(wParam);
        return 0;
    case TB_ADDBUTTONSW:
        return AddButtons(hwnd, *data, data->buttons.size(), wParam, lParam);
    case TB_INSERTBUTTONW:
        if (static_cast<INT_PTR>(wParam) < 0)
            return FALSE;
        return AddButtons(hwnd, *data, std::min<std::size_t>(wParam, data->buttons.size()), 1,
                          lParam);
    case TB_DELETEBUTTON:
        if (!Valid(*data, wParam))
            return FALSE;
        data->buttons.erase(data->buttons.begin() + static_cast<std::ptrdiff_t>(wParam));
        if (data->hot == static_cast<int>(wParam))
            data->hot = -1;
        else if (data->hot > static_cast<int>(wParam))
            --data->hot;
        if (data->pressed >= 0)
            data->pressed = -1;
        Relayout(hwnd, *data);
        return TRUE;
    case TB_GETBUTTON: {
        auto* out = reinterpret_cast<TBBUTTON*>(lParam);
        if (!Valid(*data, wParam) || out == nullptr)
            return FALSE;
        const ToolbarButton& button = data->buttons[wParam];
        *out = TBBUTTON{};
        out->iBitmap = button.image;
        out->idCommand = button.command;
        out->fsState = button.state;
        out->fsStyle = button.style;
        out->dwData = button.data;
        return TRUE;
    }
    case TB_BUTTONCOUNT:
        return static_cast<LRESULT>(data->buttons.size());
    case TB_COMMANDTOINDEX:
        return IndexOf(*data, wParam);
    case TB_GETITEMRECT:
    case TB_GETRECT: {
        const int index = message == TB_GETRECT
                              ? IndexOf(*data, wParam)
                              : (Valid(*data, wParam) ? static_cast<int>(wParam) : -1);
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (index < 0 || out == nullptr ||
            (data->buttons[static_cast<std::size_t>(index)].state & TBSTATE_HIDDEN))
            return FALSE;
        *out = data->buttons[static_cast<std::size_t>(index)].rect;
        return TRUE;
    }
    case TB_ENABLEBUTTON:
        return SetStateBit(hwnd, *data, wParam, TBSTATE_ENABLED, LOWORD(lParam) != 0);
    case TB_CHECKBUTTON:
        return SetStateBit(hwnd, *data, wParam, TBSTATE_CHECKED, LOWORD(lParam) != 0);
    case TB_PRESSBUTTON:
        return SetStateBit(hwnd, *data, wParam, TBSTATE_PRESSED, LOWORD(lParam) != 0);
    case TB_HIDEBUTTON:
        return SetStateBit(hwnd, *data, wParam, TBSTATE_HIDDEN, LOWORD(lParam) != 0);
    case TB_INDETERMINATE:
        return SetStateBit(hwnd, *data, wParam, TBSTATE_INDETERMINATE, LOWORD(lParam) != 0);
    case TB_MARKBUTTON:
        return SetStateBit(hwnd, *data, wParam, TBSTATE_MARKED, LOWORD(lParam) != 0);
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED:
    case TB_ISBUTTONPRESSED:
    case TB_ISBUTTONHIDDEN:
    case TB_ISBUTTONINDETERMINATE:
    case TB_ISBUTTONHIGHLIGHTED: {
        static constexpr BYTE kBits[] = {TBSTATE_ENABLED, TBSTATE_CHECKED,       TBSTATE_PRESSED,
                                         TBSTATE_HIDDEN,  TBSTATE_INDETERMINATE, TBSTATE_MARKED};
        const ToolbarButton* button = ByCommand(*data, wParam);
        return button != nullptr && (button->state & kBits[message - TB_ISBUTTONENABLED]) != 0;
    }
    case TB_SETSTATE: {
        ToolbarButton* button = ByCommand(*data, wParam);
        if (button == nullptr)
            return FALSE;
        const bool relayout = ((button->state ^ LOWORD(lParam)) & TBSTATE_HIDDEN) != 0;
        button->state = static_cast<BYTE>(LOWORD(lParam));
        if (relayout)
            LayoutToolbar(hwnd, *data);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case TB_GETSTATE: {
        const ToolbarButton* button = ByCommand(*data, wParam);
        return button != nullptr ? button->state : -1;
    }
    case TB_SETCMDID:
        if (!Valid(*data, wParam))
            return FALSE;
        data->buttons[wParam].command = static_cast<int>(lParam);
        return TRUE;
    case TB_GETBITMAP: {
        const ToolbarButton* button = ByCommand(*data, wParam);
        return button != nullptr ? button->image : -1;
    }
    case TB_ADDBITMAP: {
        const LRESULT first = AddBitmap(*data, reinterpret_cast<const TBADDBITMAP*>(lParam));
        Relayout(hwnd, *data);
        return first;
    }
    case TB_ADDSTRINGW:
        return AddStrings(*data, reinterpret_cast<HINSTANCE>(wParam), lParam);
    case TB_SETBITMAPSIZE: {
        const int cx = LOWORD(lParam), cy = HIWORD(lParam);
        // The size is fixed once the toolbar has images of its own.
        if (cx < 1 || cy < 1 || cx > 256 || cy > 256 ||
            (data->ownImages != nullptr && ImageList_GetImageCount(data->ownImages) > 0))
            return FALSE;
        data->bitmap = SIZE{cx, cy};
        if (data->ownImages != nullptr) {
            ImageList_Destroy(data->ownImages);
            data->ownImages = nullptr;
        }
        Relayout(hwnd, *data);
        return TRUE;
    }
    case TB_SETBUTTONSIZE:
        data->buttonSize = SIZE{LOWORD(lParam), HIWORD(lParam)};
        Relayout(hwnd, *data);
        return TRUE;
    case TB_GETBUTTONSIZE: {
        for (const auto& button : data->buttons)
            if (!(button.style & (BTNS_SEP | BTNS_AUTOSIZE)) && button.width == 0)
                return MAKELONG(button.rect.right - button.rect.left, data->rowHeight);
        return MAKELONG(data->buttonSize.cx > 0 ? data->buttonSize.cx
                                                : data->bitmap.cx + data->padding.cx + 1,
                        data->rowHeight);
    }
    case TB_GETMAXSIZE: {
        auto* size = reinterpret_cast<SIZE*>(lParam);
        if (size == nullptr)
            return FALSE;
        int right = 0;
        for (const auto& button : data->buttons)
            right = std::max<int>(right, button.rect.right);
        *size = SIZE{right, data->rowHeight};
        return TRUE;
    }
    case TB_GETROWS:
        return 1;
    case TB_SETINDENT:
        data->indent = static_cast<int>(wParam);
        Relayout(hwnd, *data);
        return TRUE;
    case TB_SETIMAGELIST:
    case TB_SETHOTIMAGELIST:
    case TB_SETDISABLEDIMAGELIST: {
        HIMAGELIST& slot = message == TB_SETIMAGELIST      ? data->images
                           : message == TB_SETHOTIMAGELIST ? data->hotImages
                                                           : data->disabledImages;
        HIMAGELIST old = slot;
        slot = reinterpret_cast<HIMAGELIST>(lParam);
        int cx = 0, cy = 0;
        if (message == TB_SETIMAGELIST && slot != nullptr && ImageList_GetIconSize(slot, &cx, &cy))
            data->bitmap = SIZE{cx, cy};
        Relayout(hwnd, *data);
        return reinterpret_cast<LRESULT>(old);
    }
    case TB_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(data->images != nullptr ? data->images : data->ownImages);
    case TB_GETHOTIMAGELIST:
        return reinterpret_cast<LRESULT>(data->hotImages);
    case TB_GETDISABLEDIMAGELIST:
        return reinterpret_cast<LRESULT>(data->disabledImages);
    case TB_SETSTYLE:
        SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(lParam));
        Relayout(hwnd, *data);
        return 0;
    case TB_GETSTYLE:
        return static_cast<LRESULT>(StyleOf(hwnd));
    case TB_SETEXTENDEDSTYLE: {
        const DWORD old = data->extended;
        data->extended = static_cast<DWORD>(lParam);
        Relayout(hwnd, *data);
        return static_cast<LRESULT>(old);
    }
    case TB_GETEXTENDEDSTYLE:
        return static_cast<LRESULT>(data->extended);
    case TB_GETPADDING:
        return MAKELONG(data->padding.cx, data->padding.cy);
    case TB_SETPADDING: {
        const LRESULT old = MAKELONG(data->padding.cx, data->padding.cy);
        data->padding = SIZE{LOWORD(lParam), HIWORD(lParam)};
        Relayout(hwnd, *data);
        return old;
    }
    case TB_SETPARENT: {
        HWND old = data->notify;
        data->notify = reinterpret_cast<HWND>(wParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case TB_SETTOOLTIPS:
        data->tooltips = reinterpret_cast<HWND>(wParam);
        return 0;
    case TB_GETTOOLTIPS:
        return reinterpret_cast<LRESULT>(data->tooltips);
    case TB_GETHOTITEM:
        return data->hot;
    case TB_SETHOTITEM: {
        const int old = data->hot;
        const int index = Valid(*data, wParam) ? static_cast<int>(wParam) : -1;
        SetHot(hwnd, *data, index, HICF_OTHER);
        return old;
    }
    case TB_HITTEST: {
        const auto* point = reinterpret_cast<const POINT*>(lParam);
        if (point == nullptr)
            return -1;
        const int index = ToolbarButtonAt(*data, *point, true);
        if (index >= 0 && !(data->buttons[static_cast<std::size_t>(index)].style & BTNS_SEP))
            return index;
        // Negative: a separator's index, else the nearest button's (-1 for the first).
        int nearest = index;
        if (nearest < 0)
            for (std::size_t i = 0; i < data->buttons.size(); ++i)
                if (data->buttons[i].rect.left <= point->x)
                    nearest = static_cast<int>(i);
        return nearest > 0 ? -nearest : -1;
    }
    case TB_GETBUTTONTEXTW: {
        const ToolbarButton* button = ByCommand(*data, wParam);
        if (button == nullptr)
            return -1;
        if (auto* out = reinterpret_cast<WCHAR*>(lParam)) {
            button->text.copy(out, button->text.size());
            out[button->text.size()] = 0;
        }
        return static_cast<LRESULT>(button->text.size());
    }
    case TB_GETBUTTONINFOW:
    case TB_SETBUTTONINFOW: {
        const LRESULT result = ButtonInfo(*data, wParam, reinterpret_cast<TBBUTTONINFOW*>(lParam),
                                          message == TB_SETBUTTONINFOW);
        if (message == TB_SETBUTTONINFOW && result)
            Relayout(hwnd, *data);
        return result;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::gui::controls
