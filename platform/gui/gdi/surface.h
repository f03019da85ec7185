// Pixels of a bitmap: 32 bits per pixel (0x00RRGGBB with the top byte as alpha) or 1 bit per
// pixel (most significant bit first, with a two-entry colour table). Rows can lie top-down
// or bottom-up in memory, as device-independent bitmaps do.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/gui/gdi/windef.h"

namespace platform::gui::gdi {

// A pixel value in 32-bit surfaces: 0xAARRGGBB.
using Pixel = std::uint32_t;

// COLORREF 0x00BBGGRR to a pixel with alpha 0, and back.
constexpr Pixel PixelOf(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr COLORREF ColorOf(Pixel p) {
    return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}

class Surface {
public:
    // Own, zeroed storage; `rowBytes` 0 picks the tightest row (32-bit aligned for 32 bpp,
    // 16-bit aligned for 1 bpp, as device-dependent bitmaps have them).
    Surface(int width, int height, int bitsPerPixel, std::size_t rowBytes = 0,
            bool bottomUp = false);
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitsPerPixel() const { return bpp_; }
    bool Mono() const { return bpp_ == 1; }
    std::size_t RowBytes() const { return rowBytes_; }
    bool BottomUp() const { return bottomUp_; }
    // The storage as the program sees it (lowest address first).
    BYTE* Memory() { return storage_.data(); }
    const BYTE* Memory() const { return storage_.data(); }
    std::size_t MemoryBytes() const { return storage_.size(); }
    RECT Bounds() const { return RECT{0, 0, width_, height_}; }

    BYTE* Row(int y) {
        return storage_.data() +
               static_cast<std::size_t>(bottomUp_ ? height_ - 1 - y : y) * rowBytes_;
    }
    const BYTE* Row(int y) const { return const_cast<Surface*>(this)->Row(y); }

    // 32 bpp only; no bounds check (callers clip).
    Pixel Get(int x, int y) const { return reinterpret_cast<const Pixel*>(Row(y))[x]; }
    void Set(int x, int y, Pixel p) { reinterpret_cast<Pixel*>(Row(y))[x] = p; }
    // 1 bpp only.
    int GetBit(int x, int y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void SetBit(int x, int y, int bit) {
        BYTE& b = Row(y)[x >> 3];
        const BYTE m = static_cast<BYTE>(0x80 >> (x & 7));
        b = static_cast<BYTE>(bit ? (b | m) : (b & ~m));
    }

    // The colours of bit 0 and bit 1 (black and white unless a DIB says otherwise).
    std::array<Pixel, 2> palette{0x000000, 0xFFFFFF};
    // A device-independent section: its mono colour table is used when it is a source.
    bool dib = false;

    // The palette index nearest to a colour (mono surfaces).
    int NearestIndex(Pixel p) const;

private:
    int width_;
    int height_;
    int bpp_;
    std::size_t rowBytes_;
    bool bottomUp_;
    std::vector<BYTE> storage_;
};

} // namespace platform::gui::gdi
