// Dialog creation, and CreateDialogParamW / CreateDialogIndirectParamW.
#include "platform/gui/dialogs/dialog_create.h"

#include "platform/gui/dialogs/dialog_state.h"
#include "platform/gui/dialogs/dialog_template.h"
#include "platform/gui/dialogs/dialog_units.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/resources/module_resources.h"
#include "platform/gui/text/text_api.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace platform::gui::dialogs {

namespace {

// A template a program built in memory has no stated size: it is read as far as its own
// fields reach, as Windows reads it.
constexpr std::size_t kMemoryTemplateBound = 1 << 20;

HFONT FontOf(const DialogTemplate& t) {
    // Points at 96 pixels per inch, rounded as the dialog manager rounds.
    const int height = -((t.pointSize * 96 + 36) / 72);
    return CreateFontW(height, 0, 0, 0, t.weight != 0 ? t.weight : FW_NORMAL, t.italic, FALSE,
                       FALSE, t.charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, t.face.c_str());
}

// Where the dialog goes: a child at its place in the parent's client area; a pop-up
// relative to its owner's client area (the screen with DS_ABSALIGN or without an owner),
// centred on the screen with DS_CENTER.
RECT Placement(const DialogTemplate& t, HWND parent, BaseUnits units, DWORD style, DWORD exStyle) {
    const RECT pixels = ToPixels(RECT{t.x, t.y, t.x + t.cx, t.y + t.cy}, units);
    RECT client{0, 0, pixels.right - pixels.left, pixels.bottom - pixels.top};
    AdjustWindowRectEx(&client, style, FALSE, exStyle);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    POINT origin{pixels.left, pixels.top};
    if (!(style & WS_CHILD)) {
        if (parent != nullptr && !(t.style & DS_ABSALIGN))
            ClientToScreen(parent, &origin);
        if (t.style & DS_CENTER) {
            RECT screen;
            GetWindowRect(GetDesktopWindow(), &screen);
            origin.x = screen.left + (screen.right - screen.left - width) / 2;
            origin.y = screen.top + (screen.bottom - screen.top - height) / 2;
        }
    }
    return RECT{origin.x, origin.y, origin.x + width, origin.y + height};
}

std::u16string ClassName(const ResourceId& id) {
    return id.IsOrdinal() ? std::u16string(PredefinedClassName(id.ordinal)) : id.name;
}

} // namespace

std::span<const std::uint8_t> TemplateBytes(HINSTANCE instance, LPCWSTR name) {
    const resources::ResourceEntry* entry = resources::FindEntry(instance, RT_DIALOG, name);
    if (entry == nullptr)
        return {};
    return entry->data;
}

std::span<const std::uint8_t> TemplateBytes(HINSTANCE instance, LPCDLGTEMPLATEW memory) {
    if (memory == nullptr)
        return {};
    const auto* start = reinterpret_cast<const std::uint8_t*>(memory);
    // A template handed back by LoadResource keeps its resource's bounds.
    if (const resources::ResourceTable* table = resources::TableOf(instance))
        for (const auto& entry : table->Entries())
            if (!entry.data.empty() && start >= entry.data.data() &&
                start < entry.data.data() + entry.data.size())
                return entry.data.subspan(static_cast<std::size_t>(start - entry.data.data()));
    return std::span<const std::uint8_t>(start, kMemoryTemplateBound);
}

HWND CreateFromTemplate(HINSTANCE instance, std::span<const std::uint8_t> bytes, HWND parent,
                        DLGPROC proc, LPARAM param, bool modal, bool asPage) {
    std::optional<DialogTemplate> parsed =
        bytes.empty() ? std::nullopt : ParseDialogTemplate(bytes);
    if (!parsed) {
        if (GetLastError() == 0 || !bytes.empty())
            SetLastError(bytes.empty() ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DialogTemplate& t = *parsed;
    if (asPage) {
        t.style =
            (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_BORDER |
                         WS_DLGFRAME | DS_MODALFRAME | WS_VISIBLE | WS_DISABLED | DS_CENTER)) |
            WS_CHILD | DS_CONTROL;
        t.x = t.y = 0;
    }
    HFONT font = t.hasFont ? FontOf(t) : nullptr;
    const BaseUnits units = BaseUnitsOf(font);

    DWORD style = t.style;
    DWORD exStyle = t.exStyle;
    if (style & DS_MODALFRAME)
        exStyle |= WS_EX_DLGMODALFRAME;
    if (style & DS_CONTROL) {
        style &= ~(WS_CAPTION | WS_SYSMENU);
        exStyle |= WS_EX_CONTROLPARENT;
    }
    const RECT place = Placement(t, parent, units, style, exStyle);
    const std::u16string className = t.hasClass ? ClassName(t.windowClass) : u"#32770";
    HWND dialog = CreateWindowExW(exStyle, className.c_str(), t.title.c_str(), style & ~WS_VISIBLE,
                                  place.left, place.top, place.right - place.left,
                                  place.bottom - place.top, parent, nullptr, instance, nullptr);
    if (dialog == nullptr) {
        if (font != nullptr)
            DeleteObject(font);
        return nullptr;
    }
    DialogState* state = AttachState(dialog);
    state->font = font;
    state->ownsFont = font != nullptr;
    state->baseX = units.x;
    state->baseY = units.y;
    state->modal = modal;
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    if (font != nullptr)
        SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    for (const DialogItem& item : t.items) {
        const RECT r = ToPixels(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy}, units);
        // An image's resource number goes to the control as the text 0xFFFF, number.
        const char16_t ordinalText[] = {0xFFFF, item.text.ordinal, 0};
        const char16_t* text = !item.hasText           ? u""
                               : item.text.IsOrdinal() ? ordinalText
                                                       : item.text.name.c_str();
        const std::u16string itemClass = ClassName(item.windowClass);
        HWND control = CreateWindowExW(
            item.exStyle | WS_EX_NOPARENTNOTIFY, itemClass.c_str(), text, item.style | WS_CHILD,
            r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
            reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(item.id & 0xFFFF)), instance,
            item.creationData.empty() ? nullptr
                                      : const_cast<std::uint8_t*>(item.creationData.data()));
        if (control == nullptr) {
            if (t.style & DS_NOFAILCREATE)
                continue;
            DestroyWindow(dialog);
            return nullptr;
        }
        if (font != nullptr)
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }

    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    const LRESULT focus =
        SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    if (!IsWindow(dialog))
        return nullptr;
    if (focus && first != nullptr && !state->ended) {
        state->savedFocus = first;
        if (t.style & WS_VISIBLE)
            SetFocus(first);
    }
    if ((t.style & WS_VISIBLE) && !state->ended) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        if (!(t.style & WS_CHILD))
            SetActiveWindow(dialog);
    }
    return dialog;
}

} // namespace platform::gui::dialogs

using namespace platform::gui::dialogs;

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                        DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    return CreateFromTemplate(hInstance, TemplateBytes(hInstance, lpTemplateName), hWndParent,
                              lpDialogFunc, dwInitParam, false);
}

HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    return CreateFromTemplate(hInstance, TemplateBytes(hInstance, lpTemplate), hWndParent,
                              lpDialogFunc, dwInitParam, false);
}
