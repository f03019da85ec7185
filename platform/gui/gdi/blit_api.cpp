// BitBlt, StretchBlt, PatBlt and StretchDIBits.
#include <cstring>

#include "platform/gui/gdi/blit.h"
#include "platform/gui/gdi/wingdi.h"

using namespace platform::gui::gdi;

namespace {

// Common path of BitBlt, StretchBlt and PatBlt: it resolves the handles, converts both rectangles
// to surface coordinates and leaves the pixels to Transfer. `stretching` tells whether the source
// has its own size and whether the DC's stretch mode applies.
BOOL Stretch(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
             int ySrc, int wSrc, int hSrc, DWORD rop, bool stretching) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdcDest);
    if (!dc)
        return FALSE;
    const BYTE index = RopIndex(rop);
    DcObject* srcDc = nullptr;
    // The source handle is looked up only when the operation reads a source, so hdcSrc may be null
    // for operations such as PATCOPY.
    if (RopUsesSource(index)) {
        srcDc = Find<DcObject>(hdcSrc);
        if (!srcDc)
            return FALSE;
    }
    Canvas canvas(*dc);
    const POINT d = dc->ToSurface(POINT{xDest, yDest});
    const Span dx = Normalise(d.x, wDest);
    const Span dy = Normalise(d.y, hDest);
    const RECT dest{dx.start, dy.start, dx.start + dx.length, dy.start + dy.length};
    // The brush is turned into a pattern only if the operation uses one; otherwise an empty
    // Pattern is passed, which Transfer then does not require.
    const Pattern pattern =
        RopUsesPattern(index) ? Pattern::FromBrush(canvas, dc->State().brush) : Pattern();
    if (!srcDc) {
        Transfer(canvas, dest, nullptr, false, false, pattern, index, dc->State().stretchMode);
        return TRUE;
    }
    const Surface* sourceSurface = srcDc->DrawSurface();
    if (!sourceSurface)
        return FALSE;
    const POINT s = srcDc->ToSurface(POINT{xSrc, ySrc});
    // Without stretching, the source takes the destination's signed size, so both spans have equal
    // length and equal mirroring.
    const Span sx = Normalise(s.x, stretching ? wSrc : wDest);
    const Span sy = Normalise(s.y, stretching ? hSrc : hDest);
    const BlitSource source{sourceSurface, srcDc->State().bkColor, POINT{sx.start, sy.start},
                            sx.length, sy.length};
    // Only differing signs mirror the image: widths of -10 and 10 flip it, while -10 and -10
    // cancel out.
    Transfer(canvas, dest, &source, dx.mirrored != sx.mirrored, dy.mirrored != sy.mirrored, pattern,
             index, stretching ? dc->State().stretchMode : COLORONCOLOR);
    return TRUE;
}

} // namespace

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    // Source and destination share the sizes, so a plain copy never mirrors.
    return Stretch(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop, false);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                int ySrc, int wSrc, int hSrc, DWORD rop) {
    return Stretch(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, rop, true);
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    // There is no source DC to offer, so an operation that needs one is refused before any
    // drawing.
    if (RopUsesSource(RopIndex(rop)))
        return FALSE;
    return Stretch(hdc, x, y, w, h, nullptr, 0, 0, 0, 0, rop, false);
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                  int SrcWidth, int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi,
                  UINT iUsage, DWORD rop) {
    if (!lpbmi || !lpBits)
        return 0;
    // The bits go through a DIB section of their own, selected into a memory DC.
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(hdc, lpbmi, iUsage, &bits, nullptr, 0);
    if (!section)
        return 0;
    {
        // The section was created from the same header, so its memory has the layout of the
        // caller's bits and one copy suffices. lpBits must therefore hold the whole image, even if
        // only part of it is drawn.
        GdiGuard guard(GdiLock());
        auto* bitmap = Find<BitmapObject>(section);
        std::memcpy(bits, lpBits, bitmap->surface->MemoryBytes());
    }
    HDC memory = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(memory, section);
    // Source coordinates count rows from the bottom of a bottom-up DIB.
    const LONG height = lpbmi->bmiHeader.biHeight;
    // Turns a distance from the bottom into a top row. With height 100, ySrc 10 and SrcHeight 20,
    // top is 70, and rows 70 to 89 are drawn.
    const int top = height > 0 ? height - ySrc - SrcHeight : ySrc;
    const BOOL ok = StretchBlt(hdc, xDest, yDest, DestWidth, DestHeight, memory, xSrc, top,
                               SrcWidth, SrcHeight, rop);
    // The order matters: the section is deselected before it is deleted, and the former bitmap is
    // put back before its DC goes.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(section);
    return ok ? SrcHeight : 0;
}
