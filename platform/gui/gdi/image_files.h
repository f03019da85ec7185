// Reading the image formats the programs ship: BMP files and packed DIBs (1, 4, 8, 16, 24 and
// 32 bits per pixel, uncompressed or with bit fields) and ICO/CUR files (bitmap or PNG
// images). Every size, count and offset in the bytes is checked against the bytes before it
// is used; anything malformed is refused.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/gui/gdi/surface.h"

namespace platform::gui::gdi {

// A decoded image: 32-bit pixels (alpha as stored, 0 for formats without it), or 1-bit
// pixels with the file's two colours for a monochrome bitmap.
struct DecodedImage {
    std::unique_ptr<Surface> pixels;
    bool hasAlpha = false; // a 32-bit image whose alpha bytes are not all zero
};

// A packed DIB: BITMAPINFOHEADER (or the core or V4/V5 headers), colour table, pixels.
bool DecodeDib(const BYTE* data, std::size_t size, DecodedImage& image);
// A BMP file: BITMAPFILEHEADER then a packed DIB.
bool DecodeBmp(const BYTE* data, std::size_t size, DecodedImage& image);

struct IconImage {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    POINT hotspot{};
    std::unique_ptr<Surface> color; // 32-bit (null for a monochrome icon)
    std::unique_ptr<Surface> mask;  // 1-bit AND mask (twice the height for a monochrome icon)
};

// One icon image as resources and ICO files hold it (a DIB whose height counts the colour
// rows and the AND-mask rows, or a PNG).
bool DecodeIconImage(const BYTE* data, std::size_t size, IconImage& image);

// An ICO or CUR file: the image whose size is nearest to cx x cy (0: the first image's
// size), the deepest of those.
bool DecodeIco(const BYTE* data, std::size_t size, int cx, int cy, IconImage& image);

} // namespace platform::gui::gdi
