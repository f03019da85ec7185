#include "platform/gui/controls/control_common.h"

#include "platform/gui/dialogs/dialog_layer.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"
#include "platform/gui/window_manager.h"

namespace platform::gui::controls {

namespace {
constexpr auto kSlot = static_cast<std::size_t>(WindowLayer::Control);
}

WindowLayerData* RawDataOf(HWND hwnd) {
    WindowManager* manager = WindowManager::TryCurrent();
    if (manager == nullptr)
        return nullptr;
    auto guard = manager->Lock();
    Window* window = manager->FindLocked(hwnd);
    return window != nullptr ? window->layers[kSlot].get() : nullptr;
}

void AttachData(HWND hwnd, std::unique_ptr<WindowLayerData> data) {
    WindowManager& manager = WindowManager::Current();
    auto guard = manager.Lock();
    if (Window* window = manager.FindLocked(hwnd))
        window->layers[kSlot] = std::move(data);
}

void NotifyParent(HWND control, UINT code) {
    HWND parent = GetParent(control);
    if (parent == nullptr)
        return;
    const auto id = static_cast<WORD>(GetWindowLongPtrW(control, GWLP_ID));
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

LRESULT NotifyParent(HWND control, NMHDR& header, UINT code) {
    header = NMHDR{control, static_cast<UINT_PTR>(GetWindowLongPtrW(control, GWLP_ID)), code};
    return SendMessageW(GetParent(control), WM_NOTIFY, header.idFrom,
                        reinterpret_cast<LPARAM>(&header));
}

HBRUSH ParentColour(HWND control, HDC dc, UINT message) {
    return ParentColourFor(control, dc, message, control);
}

HBRUSH ParentColourFor(HWND control, HDC dc, UINT message, HWND asking) {
    HWND parent = GetParent(control);
    LRESULT brush = parent != nullptr ? SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc),
                                                     reinterpret_cast<LPARAM>(asking))
                                      : 0;
    if (brush == 0)
        brush = dialogs::DefaultControlColour(asking, message, reinterpret_cast<WPARAM>(dc), 0);
    return reinterpret_cast<HBRUSH>(brush);
}

HGDIOBJ SelectControlFont(HDC dc, HFONT font) {
    return SelectObject(dc,
                        font != nullptr ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
}

HGDIOBJ SelectCommonControlFont(HDC dc, HFONT font) {
    return SelectObject(dc, font != nullptr ? static_cast<HGDIOBJ>(font)
                                            : GetStockObject(DEFAULT_GUI_FONT));
}

TEXTMETRICW CommonFontMetrics(HFONT font) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectCommonControlFont(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    DeleteDC(dc);
    return metrics;
}

int CommonTextWidth(HFONT font, const std::u16string& text) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectCommonControlFont(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    DeleteDC(dc);
    return size.cx;
}

void RedrawIfAsked(HWND hwnd, LPARAM lParam) {
    if (LOWORD(lParam))
        InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT KeepFont(HWND hwnd, HFONT& slot, WPARAM wParam, LPARAM lParam) {
    slot = reinterpret_cast<HFONT>(wParam);
    RedrawIfAsked(hwnd, lParam);
    return 0;
}

DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
}

std::u16string TextOf(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
    return text;
}

} // namespace platform::gui::controls
