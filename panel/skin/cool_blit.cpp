// The bitmap blitters: each realizes the bitmap, selects it into a memory context compatible
// with the target for the blit and parks it again afterwards.
#include "panel/skin/cool_draw.h"

namespace {

// Runs `blit(source)` with the bitmap selected into a memory context compatible with pDC.
template <class Blit>
void WithSelected(CCoolBitmap* pBitmap, CDC* pDC, Blit blit) {
    if (pBitmap == nullptr || pDC == nullptr)
        return;
    pBitmap->Realize();
    CCoolDC source;
    if (source.CreateCompatibleDC(pDC)) {
        HGDIOBJ old = ::SelectObject(source.m_hDC, pBitmap->m_hObject);
        if (old != nullptr) {
            blit(source);
            ::SelectObject(source.m_hDC, old);
        }
    }
    source.DeleteDC();
    pBitmap->Park(FALSE);
}

} // namespace

void DrawBitmap(CCoolBitmap* pBitmap, CDC* pDC, int x, int y, int nWidth, int nHeight, int xSrc,
                int ySrc, int nSrcWidth, int nSrcHeight, DWORD dwRop) {
    if (pBitmap == nullptr)
        return;
    const int width = pBitmap->GetWidth(), height = pBitmap->GetHeight();
    WithSelected(pBitmap, pDC, [&](CCoolDC& source) {
        if (xSrc == 0 && ySrc == 0 && nSrcWidth == 0 && nSrcHeight == 0 && nWidth == 0 &&
            nHeight == 0) {
            pDC->BitBlt(x, y, width, height, &source, 0, 0, dwRop);
            return;
        }
        const int w = nWidth != 0 ? nWidth : width - x;
        const int h = nHeight != 0 ? nHeight : height - y;
        const int sw = nSrcWidth != 0 ? nSrcWidth : width - xSrc;
        const int sh = nSrcHeight != 0 ? nSrcHeight : height - ySrc;
        if (w == sw && h == sh)
            pDC->BitBlt(x, y, w, h, &source, xSrc, ySrc, dwRop);
        else
            pDC->StretchBlt(x, y, w, h, &source, xSrc, ySrc, sw, sh, dwRop);
    });
}

void DrawBitmapRect(CCoolBitmap* pBitmap, CDC* pDC, const RECT& dest, const RECT& source,
                    DWORD dwRop) {
    DrawBitmap(pBitmap, pDC, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top,
               source.left, source.top, source.right - source.left, source.bottom - source.top,
               dwRop);
}

void DrawBitmapAlpha(CCoolBitmap* pBitmap, CDC* pDC, BYTE constantAlpha, int x, int y, int nWidth,
                     int nHeight, int xSrc, int ySrc, int nSrcWidth, int nSrcHeight,
                     BYTE alphaFormat) {
    if (pBitmap == nullptr)
        return;
    const int width = pBitmap->GetWidth(), height = pBitmap->GetHeight();
    WithSelected(pBitmap, pDC, [&](CCoolDC& source) {
        const BLENDFUNCTION blend{AC_SRC_OVER, 0, constantAlpha, alphaFormat};
        CCoolDC::AlphaBlendEntry()(pDC->m_hDC, x, y, nWidth != 0 ? nWidth : width,
                                   nHeight != 0 ? nHeight : height, source.m_hDC, xSrc, ySrc,
                                   nSrcWidth != 0 ? nSrcWidth : width,
                                   nSrcHeight != 0 ? nSrcHeight : height, blend);
    });
}

void DrawBitmapTransparent(CCoolBitmap* pBitmap, CDC* pDC, int x, int y, COLORREF colorKey) {
    if (pBitmap == nullptr)
        return;
    const int width = pBitmap->GetWidth(), height = pBitmap->GetHeight();
    WithSelected(pBitmap, pDC, [&](CCoolDC& source) {
        CCoolDC::TransparentEntry()(pDC->m_hDC, x, y, width, height, source.m_hDC, 0, 0, width,
                                    height, colorKey);
    });
}
