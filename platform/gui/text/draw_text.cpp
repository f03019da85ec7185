// DrawText: lays the string out in the rectangle and draws it line by line, or measures it.
#include <algorithm>

#include "platform/gui/gdi/dc.h"
#include "platform/gui/text/tab_stops.h"
#include "platform/gui/text/text_api.h"
#include "platform/gui/text/text_layout.h"
#include "platform/gui/text/text_run.h"

using namespace platform::gui;
using gdi::DcObject;
using gdi::Find;
using gdi::GdiGuard;
using gdi::GdiLock;

namespace {

// The run of one line with tabs (when expanded) widened to the next stop.
text::Run LineRun(text::RealFont& font, std::u16string_view line, int extra,
                  const text::TabStops* tabs) {
    text::Run run = text::MakeRun(font, line, extra);
    if (tabs)
        text::ExpandTabs(run, *tabs, 0);
    return run;
}

} // namespace

int DrawTextExW(HDC hdc, LPWSTR lpchText, int cchText, LPRECT lprc, UINT format,
                LPDRAWTEXTPARAMS lpdtp) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    text::RealFont* font = text::DcFont(hdc);
    if (!dc || !font || !lprc || !lpchText || cchText < -1)
        return 0;
    if (lpdtp && lpdtp->cbSize != sizeof(DRAWTEXTPARAMS))
        return 0;
    const std::size_t length = cchText == -1 ? std::char_traits<char16_t>::length(lpchText)
                                             : static_cast<std::size_t>(cchText);
    if (lpdtp)
        lpdtp->uiLengthDrawn = static_cast<UINT>(length);
    if (length == 0)
        return 0;
    const TEXTMETRICW& tm = font->Metrics();
    // With DT_TABSTOP, bits 8-15 hold the tab length instead of flags.
    int tabLength = lpdtp && lpdtp->iTabLength > 0 ? lpdtp->iTabLength : 8;
    if (format & DT_TABSTOP) {
        tabLength = static_cast<int>((format >> 8) & 0xFF);
        format &= ~0xFF00u;
    }
    const text::TabStops tabs(0, nullptr, std::max(1, tabLength) * tm.tmAveCharWidth);
    const text::TabStops* expand = (format & DT_EXPANDTABS) ? &tabs : nullptr;
    const int extra = dc->State().textCharExtra;

    const int leftMargin = lpdtp ? lpdtp->iLeftMargin : 0;
    const int rightMargin = lpdtp ? lpdtp->iRightMargin : 0;
    RECT area = *lprc;
    area.left += leftMargin;
    area.right -= rightMargin;
    const int width = area.right - area.left;
    const int lineHeight = tm.tmHeight + ((format & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);

    const std::vector<text::LaidLine> lines = text::LayoutText(
        std::u16string_view(lpchText, length), format, width,
        [&](std::u16string_view s) { return LineRun(*font, s, extra, expand).Width(); });
    const int textHeight = static_cast<int>(lines.size()) * lineHeight;
    int top = area.top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = area.top + (area.bottom - area.top - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            top = area.bottom - lineHeight;
    }

    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const auto& line : lines)
            widest = std::max(widest, line.width);
        lprc->right = lprc->left + leftMargin + widest + rightMargin;
        lprc->bottom = lprc->top + textHeight;
    } else {
        const bool opaque = dc->State().bkMode == OPAQUE;
        int y = top;
        for (const auto& line : lines) {
            int x = area.left;
            if (format & DT_CENTER)
                x = area.left + (width - line.width) / 2;
            else if (format & DT_RIGHT)
                x = area.right - line.width;
            text::PaintOptions paint;
            paint.fillCell = opaque;
            paint.clip = (format & DT_NOCLIP) ? nullptr : lprc;
            paint.glyphs = !(format & DT_PREFIXONLY);
            if (line.prefix != text::kNoPrefix && !(format & DT_HIDEPREFIX)) {
                // The underline spans the character in the run (a surrogate pair is one).
                const text::Run run = LineRun(*font, line.text, extra, expand);
                std::size_t index = 0;
                while (index < run.units.size() && run.units[index] < line.prefix)
                    ++index;
                paint.underlineFirst = index;
                paint.underlineLast = index + 1;
            }
            text::PaintRun(*dc, *font, LineRun(*font, line.text, extra, expand), POINT{x, y},
                           paint);
            y += lineHeight;
        }
    }
    if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)))
        return top - lprc->top + lineHeight;
    return textHeight;
}

int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    // The string is only read: DT_MODIFYSTRING is not honoured.
    return DrawTextExW(hdc, const_cast<LPWSTR>(lpchText), cchText, lprc,
                       format & ~static_cast<UINT>(DT_MODIFYSTRING), nullptr);
}
