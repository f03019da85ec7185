// Base units from the font's text measures, as the dialog manager computes them.
#include "platform/gui/dialogs/dialog_units.h"

#include "platform/gui/dialogs/dialog_state.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace platform::gui::dialogs {

namespace {

// value * numerator / denominator, rounded half away from zero (as MulDiv rounds).
int Scale(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

} // namespace

BaseUnits BaseUnitsOf(HFONT font) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font != nullptr ? static_cast<HGDIOBJ>(font)
                                                   : GetStockObject(SYSTEM_FONT));
    static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE size{};
    TEXTMETRICW metrics{};
    BaseUnits units;
    if (GetTextExtentPoint32W(dc, kLetters, 52, &size) && GetTextMetricsW(dc, &metrics)) {
        units.x = static_cast<int>((size.cx / 26 + 1) / 2);
        units.y = static_cast<int>(metrics.tmHeight);
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return units;
}

RECT ToPixels(const RECT& r, BaseUnits units) {
    return RECT{Scale(r.left, units.x, 4), Scale(r.top, units.y, 8), Scale(r.right, units.x, 4),
                Scale(r.bottom, units.y, 8)};
}

} // namespace platform::gui::dialogs

using namespace platform::gui::dialogs;

BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
    DialogState* state = StateOf(hDlg);
    if (state == nullptr || lpRect == nullptr)
        return FALSE;
    *lpRect = ToPixels(*lpRect, BaseUnits{state->baseX, state->baseY});
    return TRUE;
}

LONG GetDialogBaseUnits() {
    static const BaseUnits units = BaseUnitsOf(nullptr);
    return MAKELONG(units.x, units.y);
}
