// Fonts, metrics, extents, TextOut, ExtTextOut, tabbed and grey text.
#include "platform/gui/text/text_api.h"

#include <algorithm>
#include <cstring>

#include "platform/gui/gdi/dc.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/tab_stops.h"
#include "platform/gui/text/text_run.h"

using namespace platform::gui;
using gdi::DcObject;
using gdi::Find;
using gdi::GdiGuard;
using gdi::GdiLock;
using text::RealFont;

namespace {

std::size_t Length(LPCWSTR s, int c) {
    if (!s)
        return 0;
    if (c >= 0)
        return static_cast<std::size_t>(c);
    return std::char_traits<char16_t>::length(s);
}

} // namespace

HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
    if (!lplf)
        return nullptr;
    GdiGuard guard(GdiLock());
    return static_cast<HFONT>(gdi::InsertObject(std::make_unique<gdi::FontObject>(*lplf)));
}

HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                  DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                  DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily,
                  LPCWSTR pszFaceName) {
    LOGFONTW lf{};
    lf.lfHeight = cHeight;
    lf.lfWidth = cWidth;
    lf.lfEscapement = cEscapement;
    lf.lfOrientation = cOrientation;
    lf.lfWeight = cWeight;
    lf.lfItalic = static_cast<BYTE>(bItalic ? 1 : 0);
    lf.lfUnderline = static_cast<BYTE>(bUnderline ? 1 : 0);
    lf.lfStrikeOut = static_cast<BYTE>(bStrikeOut ? 1 : 0);
    lf.lfCharSet = static_cast<BYTE>(iCharSet);
    lf.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
    lf.lfQuality = static_cast<BYTE>(iQuality);
    lf.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
    if (pszFaceName)
        for (std::size_t i = 0; i + 1 < LF_FACESIZE && pszFaceName[i]; ++i)
            lf.lfFaceName[i] = pszFaceName[i];
    return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
    GdiGuard guard(GdiLock());
    RealFont* font = text::DcFont(hdc);
    if (!font || !lptm)
        return FALSE;
    *lptm = font->Metrics();
    return TRUE;
}

int GetTextFaceW(HDC hdc, int c, LPWSTR lpName) {
    GdiGuard guard(GdiLock());
    RealFont* font = text::DcFont(hdc);
    if (!font)
        return 0;
    const std::u16string face = font->FaceName();
    if (!lpName)
        return static_cast<int>(face.size()) + 1;
    if (c <= 0)
        return 0;
    const std::size_t n = std::min(face.size(), static_cast<std::size_t>(c - 1));
    std::memcpy(lpName, face.data(), n * sizeof(WCHAR));
    lpName[n] = 0;
    return static_cast<int>(n) + 1;
}

BOOL GetTextExtentExPointW(HDC hdc, LPCWSTR lpszString, int cchString, int nMaxExtent, LPINT lpnFit,
                           LPINT lpnDx, LPSIZE lpSize) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    RealFont* font = text::DcFont(hdc);
    if (!dc || !font || !lpSize || cchString < 0 || (cchString > 0 && !lpszString))
        return FALSE;
    const text::Run run = text::MakeRun(
        *font,
        std::u16string_view(lpszString ? lpszString : u"", static_cast<std::size_t>(cchString)),
        dc->State().textCharExtra);
    int extent = 0;
    int fit = 0;
    for (std::size_t i = 0; i < run.chars.size(); ++i) {
        extent += run.advances[i];
        if (nMaxExtent < 0 || extent <= nMaxExtent)
            fit = static_cast<int>(i) + 1;
        if (lpnDx)
            lpnDx[i] = extent;
    }
    if (lpnFit)
        *lpnFit = fit;
    *lpSize = SIZE{extent, font->Metrics().tmHeight};
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
    return GetTextExtentExPointW(hdc, lpString, c, -1, nullptr, nullptr, psizl);
}

BOOL GetCharWidth32W(HDC hdc, UINT iFirst, UINT iLast, LPINT lpBuffer) {
    GdiGuard guard(GdiLock());
    RealFont* font = text::DcFont(hdc);
    if (!font || !lpBuffer || iLast < iFirst || iLast > 0x10FFFF)
        return FALSE;
    for (UINT c = iFirst; c <= iLast; ++c)
        lpBuffer[c - iFirst] = font->Advance(c);
    return TRUE;
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                 const INT* lpDx) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    RealFont* font = text::DcFont(hdc);
    if (!dc || !font || (c > 0 && !lpString))
        return FALSE;
    const gdi::DcState& state = dc->State();
    const text::Run run =
        text::MakeRun(*font, std::u16string_view(lpString ? lpString : u"", lpString ? c : 0),
                      state.textCharExtra, lpDx);
    const TEXTMETRICW& tm = font->Metrics();
    const int width = run.Width();
    POINT ref{x, y};
    if (state.textAlign & TA_UPDATECP)
        ref = state.position;
    // The reference point names the left, right or centre and the top, baseline or bottom.
    POINT origin = ref;
    const UINT horizontal = state.textAlign & TA_CENTER;
    if (horizontal == TA_RIGHT)
        origin.x -= width;
    else if (horizontal == TA_CENTER)
        origin.x -= width / 2;
    const UINT vertical = state.textAlign & TA_BASELINE;
    if (vertical == TA_BASELINE)
        origin.y -= tm.tmAscent;
    else if (vertical == TA_BOTTOM)
        origin.y -= tm.tmHeight;
    text::PaintOptions paint;
    paint.opaque = (options & ETO_OPAQUE) && lprect ? lprect : nullptr;
    paint.clip = (options & ETO_CLIPPED) && lprect ? lprect : nullptr;
    paint.fillCell = state.bkMode == OPAQUE && !paint.opaque;
    text::PaintRun(*dc, *font, run, origin, paint);
    if (state.textAlign & TA_UPDATECP) {
        POINT& position = dc->MutableState().position;
        if (horizontal == TA_RIGHT)
            position.x -= width;
        else if (horizontal != TA_CENTER)
            position.x += width;
    }
    return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
    if (c < 0)
        return FALSE;
    return ExtTextOutW(hdc, x, y, 0, nullptr, lpString, static_cast<UINT>(c), nullptr);
}

namespace {

// Lays out tabbed text: the run's advances with each tab widened to the next stop.
bool TabbedRun(HDC hdc, LPCWSTR s, int count, int nTabs, const INT* tabs, int origin, int startX,
               text::Run& run, RealFont*& font) {
    auto* dc = Find<DcObject>(hdc);
    font = text::DcFont(hdc);
    if (!dc || !font || count < 0 || (count > 0 && !s) || nTabs < 0 || (nTabs > 0 && !tabs))
        return false;
    run = text::MakeRun(*font, std::u16string_view(s ? s : u"", static_cast<std::size_t>(count)),
                        dc->State().textCharExtra);
    text::ExpandTabs(run, text::TabStops(nTabs, tabs, font->Metrics().tmAveCharWidth * 8),
                     startX - origin);
    return true;
}

} // namespace

LONG TabbedTextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int chCount, int nTabPositions,
                    const INT* lpnTabStopPositions, int nTabOrigin) {
    GdiGuard guard(GdiLock());
    text::Run run;
    RealFont* font = nullptr;
    if (!TabbedRun(hdc, lpString, chCount, nTabPositions, lpnTabStopPositions, nTabOrigin, x, run,
                   font))
        return 0;
    auto* dc = Find<DcObject>(hdc);
    text::PaintOptions paint;
    paint.fillCell = dc->State().bkMode == OPAQUE;
    text::PaintRun(*dc, *font, run, POINT{x, y}, paint);
    return MAKELONG(run.Width(), font->Metrics().tmHeight);
}

DWORD GetTabbedTextExtentW(HDC hdc, LPCWSTR lpString, int chCount, int nTabPositions,
                           const INT* lpnTabStopPositions) {
    GdiGuard guard(GdiLock());
    text::Run run;
    RealFont* font = nullptr;
    if (!TabbedRun(hdc, lpString, chCount, nTabPositions, lpnTabStopPositions, 0, 0, run, font))
        return 0;
    return static_cast<DWORD>(MAKELONG(run.Width(), font->Metrics().tmHeight));
}

BOOL GrayStringW(HDC hDC, HBRUSH hBrush, GRAYSTRINGPROC lpOutputFunc, LPARAM lpData, int nCount,
                 int X, int Y, int nWidth, int nHeight) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hDC);
    if (!dc)
        return FALSE;
    const COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
    if (!lpOutputFunc) {
        // A string: drawn in the grey-text colour with a transparent background.
        const auto* s = reinterpret_cast<LPCWSTR>(lpData);
        if (!s)
            return FALSE;
        const int saved = SaveDC(hDC);
        SetTextColor(hDC, grey);
        SetBkMode(hDC, TRANSPARENT);
        SetTextAlign(hDC, TA_LEFT | TA_TOP);
        const BOOL ok =
            TextOutW(hDC, X, Y, s, static_cast<int>(Length(s, nCount == 0 ? -1 : nCount)));
        RestoreDC(hDC, saved);
        return ok;
    }
    // The function draws into a white monochrome bitmap; its black pixels are then laid
    // over the destination in grey (the same two passes as any monochrome glyph).
    if (nWidth <= 0 || nHeight <= 0)
        return FALSE;
    HDC memory = CreateCompatibleDC(hDC);
    HBITMAP mask = CreateBitmap(nWidth, nHeight, 1, 1, nullptr);
    HGDIOBJ oldBitmap = SelectObject(memory, mask);
    PatBlt(memory, 0, 0, nWidth, nHeight, WHITENESS);
    SelectObject(memory, GetCurrentObject(hDC, OBJ_FONT));
    const BOOL ok = lpOutputFunc(memory, lpData, nCount);
    if (ok) {
        const int saved = SaveDC(hDC);
        SetBkColor(hDC, RGB(255, 255, 255));
        SetTextColor(hDC, RGB(0, 0, 0));
        BitBlt(hDC, X, Y, nWidth, nHeight, memory, 0, 0, SRCAND);
        SetBkColor(hDC, RGB(0, 0, 0));
        SetTextColor(hDC, grey);
        BitBlt(hDC, X, Y, nWidth, nHeight, memory, 0, 0, SRCPAINT);
        RestoreDC(hDC, saved);
    }
    SelectObject(memory, oldBitmap);
    DeleteDC(memory);
    DeleteObject(mask);
    return ok;
}
