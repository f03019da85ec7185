// Creating bitmaps and reading and writing their pixels.
#include <algorithm>
#include <cstring>

#include "platform/gui/gdi/dc.h"
#include "platform/gui/gdi/raster.h"
#include "platform/gui/gdi/wingdi.h"

using namespace platform::gui::gdi;

namespace {

// Bitmaps are limited so that a size from a file or a caller cannot ask for more than
// 256 MiB of pixels.
constexpr std::int64_t kMaxPixels = 64 * 1024 * 1024;

bool SizeAllowed(LONG width, LONG height) {
    // The signs are tested first, so two negative sizes cannot pass as a positive product. The
    // product is taken in 64 bits because 65536 x 65536 would not fit in 32. A bitmap of 8192 x
    // 8192 is exactly at the limit and allowed; 8193 x 8192 is refused.
    return width > 0 && height > 0 &&
           static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) <= kMaxPixels;
}

// Wraps the surface in a BitmapObject and passes ownership to the handle table. Its callers
// already hold the GDI lock.
HBITMAP Enter(std::unique_ptr<Surface> surface) {
    return static_cast<HBITMAP>(InsertObject(std::make_unique<BitmapObject>(std::move(surface))));
}

// DIB row size: 32-bit aligned.
std::size_t DibRowBytes(LONG width, int bpp) {
    // Rounds the bits up to whole 32-bit units. At 1 bit per pixel, 32 columns give 63 / 32 = 1
    // unit, or 4 bytes, while 33 columns give 64 / 32 = 2 units, or 8 bytes.
    return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 31) / 32) * 4;
}

} // namespace

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
    if (nPlanes != 1 || (nBitCount != 1 && nBitCount != 32))
        return nullptr;
    // A zero width or height yields a 1 x 1 monochrome bitmap whatever depth was asked for, and
    // the caller's bits are ignored because they do not describe that pixel. Negative sizes are
    // not caught here but refused by SizeAllowed.
    if (nWidth == 0 || nHeight == 0)
        nWidth = nHeight = 1, nBitCount = 1, lpBits = nullptr;
    if (!SizeAllowed(nWidth, nHeight))
        return nullptr;
    GdiGuard guard(GdiLock());
    auto surface = std::make_unique<Surface>(nWidth, nHeight, static_cast<int>(nBitCount));
    // There is no stride parameter, so lpBits must hold MemoryBytes() bytes laid out in the
    // surface's own default row size.
    if (lpBits)
        std::memcpy(surface->Memory(), lpBits, surface->MemoryBytes());
    return Enter(std::move(surface));
}

HBITMAP CreateBitmapIndirect(const BITMAP* pbm) {
    if (!pbm)
        return nullptr;
    // Tested before the planes and depth, so an empty BITMAP gives the 1 x 1 monochrome bitmap
    // even if its other fields would be refused.
    if (pbm->bmWidth == 0 || pbm->bmHeight == 0)
        return CreateBitmap(0, 0, 1, 1, nullptr);
    // The caller's rows may be wider than the tightest form (bmWidthBytes is even).
    if (pbm->bmPlanes != 1 || (pbm->bmBitsPixel != 1 && pbm->bmBitsPixel != 32) ||
        !SizeAllowed(pbm->bmWidth, pbm->bmHeight))
        return nullptr;
    GdiGuard guard(GdiLock());
    auto surface = std::make_unique<Surface>(pbm->bmWidth, pbm->bmHeight, pbm->bmBitsPixel);
    if (pbm->bmBits) {
        const auto stride = static_cast<std::size_t>(pbm->bmWidthBytes);
        // A stride shorter than a surface row would make each copy run into the following source
        // row, so it is refused. The unfinished surface is released by its unique_ptr. A longer
        // stride is fine, as the loop copies RowBytes() and skips the padding.
        if (stride < surface->RowBytes())
            return nullptr;
        const auto* src = static_cast<const BYTE*>(pbm->bmBits);
        for (int y = 0; y < surface->Height(); ++y)
            std::memcpy(surface->Row(y), src + stride * static_cast<std::size_t>(y),
                        surface->RowBytes());
    }
    return Enter(std::move(surface));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return nullptr;
    // CreateBitmap takes the GDI lock again while this function holds it, here and in the final
    // return, so the lock must allow nested use by one thread.
    if (cx == 0 || cy == 0)
        return CreateBitmap(0, 0, 1, 1, nullptr);
    int bpp = 32;
    // A memory DC passes on the depth of the surface selected into it, or 1 when it has none. Any
    // other DC gets 32 bits per pixel.
    if (dc->Memory()) {
        Surface* s = dc->DrawSurface();
        bpp = s ? s->BitsPerPixel() : 1;
    }
    return CreateBitmap(cx, cy, 1, static_cast<UINT>(bpp), nullptr);
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits,
                         HANDLE hSection, DWORD offset) {
    // Cleared before any check, so that a caller finds null here after every refusal below and not
    // a stale pointer.
    if (ppvBits)
        *ppvBits = nullptr;
    if (!pbmi || usage != DIB_RGB_COLORS || hSection)
        return nullptr;
    const BITMAPINFOHEADER& h = pbmi->bmiHeader;
    const LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 ||
        (h.biBitCount != 1 && h.biBitCount != 32) || h.biCompression != BI_RGB ||
        h.biHeight == INT32_MIN || !SizeAllowed(h.biWidth, height))
        return nullptr;
    GdiGuard guard(GdiLock());
    // The row size is given explicitly because callers address DIB memory with 32-bit aligned
    // rows, which need not be the surface's default. The last argument is true for a positive
    // biHeight, which denotes a bottom-up DIB.
    auto surface = std::make_unique<Surface>(h.biWidth, height, h.biBitCount,
                                             DibRowBytes(h.biWidth, h.biBitCount), h.biHeight > 0);
    surface->dib = true;
    if (h.biBitCount == 1) {
        for (std::size_t i = 0; i < 2; ++i) {
            // Packs the entry with red in the high byte and blue in the low one: red 0x12, green
            // 0x34 and blue 0x56 give 0x123456. A 1-bit header must therefore be followed by two
            // colour entries.
            const RGBQUAD& q = pbmi->bmiColors[i];
            surface->palette[i] = (static_cast<Pixel>(q.rgbRed) << 16) |
                                  (static_cast<Pixel>(q.rgbGreen) << 8) | q.rgbBlue;
        }
    }
    auto object = std::make_unique<BitmapObject>(std::move(surface));
    object->dibHeader = h;
    // The caller may pass a larger header version, but only the BITMAPINFOHEADER part was copied,
    // so the stored size is set to match.
    object->dibHeader->biSize = sizeof(BITMAPINFOHEADER);
    // Fetched before the object is moved into the handle table, as `object` is null afterwards.
    // The pointer belongs to the bitmap and must not be used once the bitmap is deleted.
    BYTE* bits = object->surface->Memory();
    HBITMAP handle = static_cast<HBITMAP>(InsertObject(std::move(object)));
    if (ppvBits)
        *ppvBits = bits;
    return handle;
}

LONG GetBitmapBits(HBITMAP hbit, LONG cb, LPVOID lpvBits) {
    GdiGuard guard(GdiLock());
    auto* bitmap = Find<BitmapObject>(hbit);
    if (!bitmap)
        return 0;
    const Surface& s = *bitmap->surface;
    const auto total = static_cast<LONG>(s.RowBytes() * static_cast<std::size_t>(s.Height()));
    // Without a buffer the call is a size query: it answers the full byte count and ignores cb.
    if (!lpvBits)
        return total;
    // Rows top-down, whatever the storage order.
    LONG copied = 0;
    auto* out = static_cast<BYTE*>(lpvBits);
    for (int y = 0; y < s.Height() && copied < cb; ++y) {
        // The last row may be cut short. With three rows of 8 bytes and cb = 20, the loop copies
        // 8, 8 and 4 bytes and answers 20.
        const auto n = std::min<LONG>(static_cast<LONG>(s.RowBytes()), cb - copied);
        std::memcpy(out + copied, s.Row(y), static_cast<std::size_t>(n));
        copied += n;
    }
    return copied;
}

LONG SetBitmapBits(HBITMAP hbm, DWORD cb, const void* pvBits) {
    GdiGuard guard(GdiLock());
    auto* bitmap = Find<BitmapObject>(hbm);
    if (!bitmap || !pvBits)
        return 0;
    Surface& s = *bitmap->surface;
    LONG copied = 0;
    const auto* in = static_cast<const BYTE*>(pvBits);
    // The reverse of GetBitmapBits, with input rows top-down and packed at RowBytes(). Copying
    // ends at the last row or when cb bytes are used up; whatever the input does not reach keeps
    // its old pixels.
    for (int y = 0; y < s.Height() && static_cast<DWORD>(copied) < cb; ++y) {
        const auto n =
            std::min<LONG>(static_cast<LONG>(s.RowBytes()), static_cast<LONG>(cb) - copied);
        std::memcpy(s.Row(y), in + copied, static_cast<std::size_t>(n));
        copied += n;
    }
    return copied;
}

namespace {

// Checks a 32-bit BI_RGB header and answers its height (negative: top-down) and width.
bool Dib32(const BITMAPINFO* info, LONG& width, LONG& height, bool& topDown) {
    if (!info)
        return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB ||
        h.biHeight == INT32_MIN)
        return false;
    width = h.biWidth;
    topDown = h.biHeight < 0;
    height = topDown ? -h.biHeight : h.biHeight;
    // The outputs are already written when the size is refused, and not written at all after the
    // earlier failures, so callers may use them only when the answer is true.
    return SizeAllowed(width, height);
}

} // namespace

namespace {

// Calls `row(i, y)` for each of up to `lines` DIB scan lines from `start` that lie in a
// surface of `surfaceHeight` rows: i counts the lines handed over, y is the surface row
// (scan line `start` is the bottom row of a bottom-up DIB, the top row of a top-down one).
// Answers how many lines were visited.
template <class Row>
int ForEachDibRow(UINT start, UINT lines, LONG height, bool topDown, int surfaceHeight, Row row) {
    // Requires start < height, which both callers check; otherwise the unsigned subtraction would
    // wrap to a huge count. With height 10 and start 8, a request for 5 lines is cut to 2.
    lines = std::min<UINT>(lines, static_cast<UINT>(height) - start);
    int visited = 0;
    for (UINT i = 0; i < lines; ++i) {
        const int dibRow = static_cast<int>(start + i);
        const int y = topDown ? dibRow : height - 1 - dibRow;
        // A DIB taller than the surface has rows with no counterpart. They are not counted, yet i
        // still advances, so later lines keep their place in the caller's buffer.
        if (y >= surfaceHeight)
            continue;
        row(static_cast<std::size_t>(i), y);
        ++visited;
    }
    return visited;
}

} // namespace

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi,
              UINT usage) {
    GdiGuard guard(GdiLock());
    auto* bitmap = Find<BitmapObject>(hbm);
    if (!Find<DcObject>(hdc) || !bitmap || !lpbmi)
        return 0;
    const Surface& s = *bitmap->surface;
    // A null buffer asks for the format only. The header is filled from the bitmap, with a
    // positive height meaning bottom-up, and no pixels are copied.
    if (!lpvBits) {
        BITMAPINFOHEADER& h = lpbmi->bmiHeader;
        if (h.biSize < sizeof(BITMAPINFOHEADER))
            return 0;
        h.biWidth = s.Width();
        h.biHeight = s.Height();
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(s.BitsPerPixel());
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(DibRowBytes(s.Width(), s.BitsPerPixel()) *
                                           static_cast<std::size_t>(s.Height()));
        return s.Height();
    }
    LONG width, height;
    bool topDown;
    // Dib32 has to come first in this chain, since width and height are uninitialised until it
    // succeeds. The width must equal the bitmap's, while the height may differ because
    // ForEachDibRow skips rows outside the surface.
    if (!Dib32(lpbmi, width, height, topDown) || width != s.Width() ||
        start >= static_cast<UINT>(height))
        return 0;
    auto* out = static_cast<Pixel*>(lpvBits);
    return ForEachDibRow(start, cLines, height, topDown, s.Height(), [&](std::size_t i, int y) {
        // The output is 32 bits per pixel even for a monochrome bitmap, whose bits are translated
        // through its palette. Such rows need no padding, so line i starts at i * width.
        for (int x = 0; x < width; ++x)
            out[i * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                s.Mono() ? s.palette[static_cast<std::size_t>(s.GetBit(x, y))] : s.Get(x, y);
    });
}

int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits,
              const BITMAPINFO* lpbmi, UINT ColorUse) {
    GdiGuard guard(GdiLock());
    auto* bitmap = Find<BitmapObject>(hbm);
    LONG width, height;
    bool topDown;
    if (!bitmap || !lpBits || !Dib32(lpbmi, width, height, topDown) ||
        start >= static_cast<UINT>(height))
        return 0;
    Surface& s = *bitmap->surface;
    const auto* in = static_cast<const Pixel*>(lpBits);
    return ForEachDibRow(start, cLines, height, topDown, s.Height(), [&](std::size_t i, int y) {
        // Only columns present in both the DIB and the bitmap are written, but the input index
        // still steps by the full DIB width, so a wider DIB is cropped on the right and not
        // sheared.
        for (int x = 0; x < std::min<LONG>(width, s.Width()); ++x) {
            const Pixel p = in[i * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
            // A monochrome surface holds palette indexes, so the colour is first reduced to the
            // index NearestIndex picks for it.
            if (s.Mono())
                s.SetBit(x, y, s.NearestIndex(p));
            else
                s.Set(x, y, p);
        }
    });
}

namespace {

// Runs `access(canvas, surfacePoint)` when the logical point is a pixel the DC may touch;
// CLR_INVALID otherwise.
template <class Access>
COLORREF WithPixel(HDC hdc, int x, int y, Access access) {
    // The lock stays held while `access` runs, which keeps the DC and its surface in place for the
    // callback.
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return CLR_INVALID;
    Canvas canvas(*dc);
    const POINT p = dc->ToSurface(POINT{x, y});
    // The clip region is in surface coordinates, so the test uses the converted point. A DC
    // without a surface takes the same exit as a clipped pixel.
    if (!canvas.surface || !canvas.clip.Contains(p.x, p.y))
        return CLR_INVALID;
    return access(canvas, p);
}

} // namespace

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    return WithPixel(hdc, x, y, [&](Canvas& canvas, POINT p) {
        const std::uint32_t value = canvas.ValueOf(color);
        canvas.Write(p.x, p.y, value);
        // RECT excludes its right and bottom edges, so adding 1 makes it cover exactly the written
        // pixel.
        canvas.Touch(RECT{p.x, p.y, p.x + 1, p.y + 1});
        // Answers the colour as stored. On a monochrome surface that is plain white or black
        // according to the bit, without looking at the palette.
        return canvas.surface->Mono() ? (value ? RGB(255, 255, 255) : RGB(0, 0, 0))
                                      : (color & 0xFFFFFF);
    });
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    return WithPixel(hdc, x, y, [&](Canvas& canvas, POINT p) {
        const Surface& s = *canvas.surface;
        // Goes through the palette, so on a monochrome surface with other colours than black and
        // white the answer can differ from what SetPixel returned.
        if (s.Mono())
            return ColorOf(s.palette[static_cast<std::size_t>(s.GetBit(p.x, p.y))]);
        return ColorOf(s.Get(p.x, p.y) & 0xFFFFFF);
    });
}
