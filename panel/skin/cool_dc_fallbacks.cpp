// The own versions of the three "msimg32.dll" routines, for systems without the library.
#include <algorithm>

#include "panel/skin/cool_dc.h"
#include "platform/win32/muldiv.h"

namespace {

void FillRow(HDC hdc, const RECT& r, int red, int green, int blue) {
    ::SetBkColor(hdc, RGB(red, green, blue));
    ::ExtTextOutW(hdc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

} // namespace

BOOL CCoolDC::OwnGradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh, ULONG nMesh,
                              ULONG ulMode) {
    if (ulMode == GRADIENT_FILL_TRIANGLE || nVertex < 2 || pVertex == nullptr || pMesh == nullptr)
        return TRUE;
    const auto* rects = static_cast<const GRADIENT_RECT*>(pMesh);
    const COLORREF saved = ::GetBkColor(hdc);
    for (ULONG m = 0; m < nMesh; ++m) {
        // A mesh entry naming a vertex that is not there draws nothing.
        if (rects[m].UpperLeft >= nVertex || rects[m].LowerRight >= nVertex)
            continue;
        const TRIVERTEX& a = pVertex[rects[m].UpperLeft];
        const TRIVERTEX& b = pVertex[rects[m].LowerRight];
        const RECT area{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                        std::max(a.y, b.y)};
        const int start[3] = {a.Red >> 8, a.Green >> 8, a.Blue >> 8};
        const int end[3] = {b.Red >> 8, b.Green >> 8, b.Blue >> 8};
        const bool vertical = ulMode == GRADIENT_FILL_RECT_V;
        const int steps = vertical ? area.bottom - area.top : area.right - area.left;
        for (int n = 0; n < steps; ++n) {
            const RECT line = vertical
                                  ? RECT{area.left, area.top + n, area.right, area.top + n + 1}
                                  : RECT{area.left + n, area.top, area.left + n + 1, area.bottom};
            FillRow(hdc, line, start[0] + MulDiv(n, end[0] - start[0], steps),
                    start[1] + MulDiv(n, end[1] - start[1], steps),
                    start[2] + MulDiv(n, end[2] - start[2], steps));
        }
    }
    ::SetBkColor(hdc, saved);
    return TRUE;
}

BOOL CCoolDC::OwnAlphaBlend(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc,
                            int xSrc, int ySrc, int, int, BLENDFUNCTION) {
    return ::BitBlt(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, SRCCOPY);
}

BOOL CCoolDC::OwnTransparentBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc,
                                int xSrc, int ySrc, int, int, UINT colorKey) {
    auto* source = static_cast<HBITMAP>(::GetCurrentObject(hdcSrc, OBJ_BITMAP));
    BITMAP info{};
    if (source == nullptr || ::GetObjectW(source, sizeof info, &info) == 0 || info.bmWidth == 0 ||
        info.bmHeight == 0)
        return FALSE;
    const int width = info.bmWidth, height = info.bmHeight;
    HDC maskDc = ::CreateCompatibleDC(hdcDest);
    HDC work1 = ::CreateCompatibleDC(hdcDest);
    HDC work2 = ::CreateCompatibleDC(hdcDest);
    HBITMAP mask = ::CreateBitmap(width, height, 1, 1, nullptr);
    HBITMAP bits1 = ::CreateCompatibleBitmap(hdcDest, width, height);
    HBITMAP bits2 = ::CreateCompatibleBitmap(hdcDest, width, height);
    HGDIOBJ oldMask = ::SelectObject(maskDc, mask);
    HGDIOBJ old1 = ::SelectObject(work1, bits1);
    HGDIOBJ old2 = ::SelectObject(work2, bits2);

    // The key's pixels white in the mask, all others black.
    const COLORREF oldBk = ::SetBkColor(hdcSrc, colorKey);
    ::BitBlt(maskDc, 0, 0, width, height, hdcSrc, 0, 0, SRCCOPY);
    // The opaque source pixels on black.
    ::BitBlt(work1, 0, 0, wDest, hDest, maskDc, xSrc, ySrc, NOTSRCCOPY);
    ::BitBlt(work1, 0, 0, wDest, hDest, hdcSrc, xSrc, ySrc, SRCAND);
    // The destination where the key was, black elsewhere.
    ::BitBlt(work2, 0, 0, wDest, hDest, maskDc, xSrc, ySrc, SRCCOPY);
    ::BitBlt(work2, 0, 0, wDest, hDest, hdcDest, xDest, yDest, SRCAND);
    ::BitBlt(work1, 0, 0, wDest, hDest, work2, 0, 0, SRCPAINT);
    ::BitBlt(hdcDest, xDest, yDest, wDest, hDest, work1, 0, 0, SRCCOPY);
    ::SetBkColor(hdcSrc, oldBk);

    ::SelectObject(work2, old2);
    ::SelectObject(work1, old1);
    ::SelectObject(maskDc, oldMask);
    ::DeleteObject(bits2);
    ::DeleteObject(bits1);
    ::DeleteObject(mask);
    ::DeleteDC(work2);
    ::DeleteDC(work1);
    ::DeleteDC(maskDc);
    return TRUE;
}
