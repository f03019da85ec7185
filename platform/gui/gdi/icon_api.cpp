// Icons and cursors: creation, copies, destruction and drawing.
#include <cstring>

#include "platform/gui/gdi/blit.h"
#include "platform/gui/gdi/icon_object.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/wingdi.h"

namespace platform::gui::gdi {

std::unique_ptr<Surface> CopySurface(const Surface& s) {
    return CopyOf(s, s.Bounds());
}

// Takes over the mask and colour surfaces of `image`. Its width, height and bit depth are not
// carried over: GetIconInfo and DrawIconEx work the size out again from the mask, halving its
// height when there is no colour surface. The mask must therefore be present.
HICON EnterIcon(IconImage image, bool isIcon, bool shared) {
    // CopyIcon and CreateIconIndirect call in here with the lock held, so it has to be one the
    // same thread can take again.
    GdiGuard guard(GdiLock());
    auto icon = std::make_unique<IconObject>();
    icon->isIcon = isIcon;
    icon->shared = shared;
    icon->hotspot = image.hotspot;
    icon->mask = std::move(image.mask);
    icon->color = std::move(image.color);
    return static_cast<HICON>(InsertObject(std::move(icon)));
}

} // namespace platform::gui::gdi

using namespace platform::gui::gdi;

namespace {

// Clearing `dib` on the copy makes it enter the table as a plain bitmap even when the icon was
// built from a DIB section.
HBITMAP BitmapOf(const Surface& s) {
    auto copy = CopySurface(s);
    copy->dib = false;
    return static_cast<HBITMAP>(InsertObject(std::make_unique<BitmapObject>(std::move(copy))));
}

// Any non-zero alpha byte makes a 32-bit image blend by its alpha.
bool HasAlpha(const Surface* s) {
    if (!s || s->Mono())
        return false;
    // The scan stops at the first non-zero alpha byte; an image without alpha is read to its last
    // pixel.
    for (int y = 0; y < s->Height(); ++y)
        for (int x = 0; x < s->Width(); ++x)
            if (s->Get(x, y) >> 24)
                return true;
    return false;
}

// Draws one part of an icon (rows [top, top + height) of `part`) scaled onto the canvas with
// a raster operation; mono parts take black for 0 bits and white for 1 bits.
void DrawPart(Canvas& canvas, const RECT& dest, const Surface& part, int top, int height,
              DWORD rop) {
    // The colours belong to the DC, so they are swapped for the transfer and put back after it.
    // Black and white turn mono bits into full masks: under SRCAND a 1 bit keeps the canvas and a
    // 0 bit clears it to black.
    DcState& state = canvas.dc->MutableState();
    const COLORREF text = state.textColor, back = state.bkColor;
    state.textColor = RGB(0, 0, 0);
    state.bkColor = RGB(255, 255, 255);
    // `top` picks the half of a double-height mask: in a 32x64 one, top 0 reads the AND rows and
    // top 32 the XOR rows.
    const BlitSource source{&part, RGB(255, 255, 255), POINT{0, top}, part.Width(), height};
    Transfer(canvas, dest, &source, false, false, Pattern(), RopIndex(rop), COLORONCOLOR);
    state.textColor = text;
    state.bkColor = back;
}

// Lays a straight-alpha image over the canvas.
void BlendPart(Canvas& canvas, const RECT& dest, const Surface& image) {
    const int w = dest.right - dest.left, h = dest.bottom - dest.top;
    const StretchAxis columns = MapAxis(w, image.Width(), false);
    const StretchAxis rows = MapAxis(h, image.Height(), false);
    Region area(dest);
    area.Intersect(canvas.clip);
    for (const RECT& box : area.Rects()) {
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                // Source positions are counted from the edge of `dest`, not of the clip box, so a
                // partly clipped icon keeps the same scaling.
                const Pixel s = image.Get(columns.sampled(static_cast<std::size_t>(x - dest.left)),
                                          rows.sampled(static_cast<std::size_t>(y - dest.top)));
                const std::uint32_t a = s >> 24;
                const Pixel d = canvas.Read(x, y);
                // The canvas keeps its own top byte; the loop blends the three colour channels
                // below it.
                Pixel out = d & 0xFF000000;
                for (int shift = 0; shift < 24; shift += 8) {
                    // Adding 127 rounds the division to nearest. Source 200 with alpha 128 over
                    // canvas 100 gives (25600 + 12700 + 127) / 255 = 150; alpha 0 gives back the
                    // canvas value.
                    const std::uint32_t v =
                        (((s >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * (255 - a) + 127) / 255;
                    out |= v << shift;
                }
                canvas.Write(x, y, out);
            }
        canvas.Touch(box);
    }
}

} // namespace

HICON CreateIconIndirect(PICONINFO piconinfo) {
    if (!piconinfo)
        return nullptr;
    GdiGuard guard(GdiLock());
    auto* mask = Find<BitmapObject>(piconinfo->hbmMask);
    auto* colour = Find<BitmapObject>(piconinfo->hbmColor);
    // A null hbmColor means a monochrome icon, but a non-null handle that finds no bitmap is
    // refused rather than taken for one.
    if (!mask || (piconinfo->hbmColor && !colour))
        return nullptr;
    IconImage image;
    image.mask = CopySurface(*mask->surface);
    if (colour)
        image.color = CopySurface(*colour->surface);
    image.width = image.mask->Width();
    // A lone mask holds two stacked images, so a 32x64 mask makes a 32x32 icon.
    image.height = colour ? image.mask->Height() : image.mask->Height() / 2;
    image.hotspot =
        POINT{static_cast<LONG>(piconinfo->xHotspot), static_cast<LONG>(piconinfo->yHotspot)};
    return EnterIcon(std::move(image), piconinfo->fIcon != FALSE);
}

BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo) {
    GdiGuard guard(GdiLock());
    auto* icon = Find<IconObject>(hIcon);
    if (!icon || !piconinfo)
        return FALSE;
    piconinfo->fIcon = icon->isIcon ? TRUE : FALSE;
    // Icons report their centre as the hot spot.
    const int width = icon->mask->Width();
    const int height = icon->color ? icon->mask->Height() : icon->mask->Height() / 2;
    piconinfo->xHotspot = static_cast<DWORD>(icon->isIcon ? width / 2 : icon->hotspot.x);
    piconinfo->yHotspot = static_cast<DWORD>(icon->isIcon ? height / 2 : icon->hotspot.y);
    piconinfo->hbmMask = BitmapOf(*icon->mask);
    piconinfo->hbmColor = icon->color ? BitmapOf(*icon->color) : nullptr;
    return TRUE;
}

BOOL DestroyIcon(HICON hIcon) {
    GdiGuard guard(GdiLock());
    auto* icon = Find<IconObject>(hIcon);
    if (!icon)
        return FALSE;
    // Reports success without removing anything, so other holders of the shared handle can go on
    // using it.
    if (icon->shared)
        return TRUE;
    return RemoveObject(hIcon) ? TRUE : FALSE;
}

// Cursors are icon objects with `isIcon` false, so one removal path serves both.
BOOL DestroyCursor(HCURSOR hCursor) {
    return DestroyIcon(hCursor);
}

HICON CopyIcon(HICON hIcon) {
    GdiGuard guard(GdiLock());
    auto* icon = Find<IconObject>(hIcon);
    if (!icon)
        return nullptr;
    IconImage image;
    image.mask = CopySurface(*icon->mask);
    if (icon->color)
        image.color = CopySurface(*icon->color);
    image.hotspot = icon->hotspot;
    // `shared` is left at false, so the copy of a shared icon can be destroyed.
    return EnterIcon(std::move(image), icon->isIcon);
}

BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth,
                UINT istepIfAniCur, HBRUSH hbrFlickerFreeDraw, UINT diFlags) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    auto* icon = Find<IconObject>(hIcon);
    if (!dc || !icon)
        return FALSE;
    const int ownWidth = icon->mask->Width();
    const int ownHeight = icon->color ? icon->mask->Height() : icon->mask->Height() / 2;
    const bool systemSize = diFlags & DI_DEFAULTSIZE;
    // Each dimension is settled separately: cxWidth 48 and cyWidth 0 on a 32x32 icon, without
    // DI_DEFAULTSIZE, draw it 48x32.
    const int width = cxWidth ? cxWidth : (systemSize ? GetSystemMetrics(SM_CXICON) : ownWidth);
    const int height = cyWidth ? cyWidth : (systemSize ? GetSystemMetrics(SM_CYICON) : ownHeight);
    if (hbrFlickerFreeDraw) {
        // Draw into a bitmap filled with the brush, then copy it in one step.
        if (!Find<BrushObject>(hbrFlickerFreeDraw) || width <= 0 || height <= 0)
            return FALSE;
        HDC memory = CreateCompatibleDC(hdc);
        HBITMAP buffer = CreateCompatibleBitmap(hdc, width, height);
        HGDIOBJ old = SelectObject(memory, buffer);
        HGDIOBJ oldBrush = SelectObject(memory, hbrFlickerFreeDraw);
        PatBlt(memory, 0, 0, width, height, PATCOPY);
        SelectObject(memory, oldBrush);
        // The null brush ends the recursion after one level, and the size goes in already
        // resolved.
        DrawIconEx(memory, 0, 0, hIcon, width, height, istepIfAniCur, nullptr, diFlags);
        // xLeft and yTop are still in the DC's own coordinates here; the direct path below
        // converts them with ToSurface.
        BitBlt(hdc, xLeft, yTop, width, height, memory, 0, 0, SRCCOPY);
        // The buffer has to leave the memory DC before it is deleted, and the DC goes last.
        SelectObject(memory, old);
        DeleteObject(buffer);
        DeleteDC(memory);
        return TRUE;
    }
    Canvas canvas(*dc);
    const POINT at = dc->ToSurface(POINT{xLeft, yTop});
    const RECT dest{at.x, at.y, at.x + width, at.y + height};
    // Blending needs both DI_MASK and DI_IMAGE. A caller that asks for one part gets that part by
    // raster operation, alpha or not.
    if (icon->color && (diFlags & DI_NORMAL) == DI_NORMAL && HasAlpha(icon->color.get())) {
        BlendPart(canvas, dest, *icon->color);
        return TRUE;
    }
    // The AND must come before the XOR. Mask 0 blackens the canvas, so the XOR then sets the image
    // colour; mask 1 keeps it, so a black image pixel leaves it as it was and a white one inverts
    // it.
    if (diFlags & DI_MASK)
        DrawPart(canvas, dest, *icon->mask, 0, ownHeight, SRCAND);
    if (diFlags & DI_IMAGE) {
        const DWORD rop = (diFlags & DI_MASK) ? SRCINVERT : SRCCOPY;
        if (icon->color)
            DrawPart(canvas, dest, *icon->color, 0, ownHeight, rop);
        else
            DrawPart(canvas, dest, *icon->mask, ownHeight, ownHeight, rop);
    }
    return TRUE;
}

BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
    return DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

HICON CreateIconFromResourceEx(BYTE* presbits, DWORD dwResSize, BOOL fIcon, DWORD dwVer,
                               int cxDesired, int cyDesired, UINT Flags) {
    if (!presbits)
        return nullptr;
    IconImage image;
    // A cursor resource starts with its hot spot.
    const BYTE* data = presbits;
    std::size_t size = dwResSize;
    if (!fIcon) {
        if (size < 4)
            return nullptr;
        // Two little-endian 16-bit values: bytes 05 00 0A 00 give the point (5, 10).
        image.hotspot = POINT{presbits[0] | (presbits[1] << 8), presbits[2] | (presbits[3] << 8)};
        data += 4;
        size -= 4;
    }
    // DecodeIconImage leaves `hotspot` alone, so the value read above reaches EnterIcon.
    if (!DecodeIconImage(data, size, image))
        return nullptr;
    return EnterIcon(std::move(image), fIcon != FALSE);
}
