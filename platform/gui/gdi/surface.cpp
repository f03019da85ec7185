/*
 * Allocates a bitmap's zeroed pixel storage and matches colours to the two entries of a mono
 * palette.
 */
#include "platform/gui/gdi/surface.h"

namespace platform::gui::gdi {

Surface::Surface(int width, int height, int bitsPerPixel, std::size_t rowBytes, bool bottomUp)
    : width_(width), height_(height), bpp_(bitsPerPixel), bottomUp_(bottomUp) {
    // A 1 bpp row of 17 pixels takes (17 + 15) / 16 = 2 words, so 4 bytes.
    if (rowBytes == 0)
        rowBytes = bitsPerPixel == 1 ? ((static_cast<std::size_t>(width) + 15) / 16) * 2
                                     : static_cast<std::size_t>(width) * 4;
    rowBytes_ = rowBytes;
    storage_.assign(rowBytes_ * static_cast<std::size_t>(height), 0);
}

int Surface::NearestIndex(Pixel p) const {
    auto distance = [](Pixel a, Pixel b) {
        int d = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int c =
                static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
            d += c * c;
        }
        return d;
    };
    // The comparison is strict, so a colour equally far from both entries gets index 0.
    return distance(p, palette[1]) < distance(p, palette[0]) ? 1 : 0;
}

} // namespace platform::gui::gdi
