// A memory DC with a bitmap selected, for tests that draw and read pixels back.
#pragma once

#include <string>

#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"

namespace gdi_test {

class Canvas {
public:
    // A 32-bit bitmap (bitsPerPixel 32) or a monochrome one (1), filled with `fill`.
    Canvas(int width, int height, COLORREF fill = RGB(255, 255, 255), UINT bitsPerPixel = 32)
        : dc_(CreateCompatibleDC(nullptr)),
          bitmap_(CreateBitmap(width, height, 1, bitsPerPixel, nullptr)),
          old_(SelectObject(dc_, bitmap_)), width_(width), height_(height) {
        HBRUSH brush = CreateSolidBrush(fill);
        RECT all{0, 0, width, height};
        FillRect(dc_, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
    void Set(int x, int y, COLORREF c) { SetPixel(dc_, x, y, c); }
    void Fill(const RECT& r, COLORREF c) {
        HBRUSH brush = CreateSolidBrush(c);
        FillRect(dc_, &r, brush);
        DeleteObject(brush);
    }
    // The bitmap as text, one character per pixel: '#' where the pixel is `ink`, '.' elsewhere.
    std::string Picture(COLORREF ink) const {
        std::string s;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x)
                s += At(x, y) == ink ? '#' : '.';
            s += '\n';
        }
        return s;
    }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
    int width_;
    int height_;
};

} // namespace gdi_test
