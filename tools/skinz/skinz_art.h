// The skin folder's bitmaps, drawn with the machine's GDI: the caption strip that the sheet's
// tab control copies right of its tabs ("KorvaneCaption.bmp") and the fader knobs, enabled
// ("noppi.bmp") and disabled ("noppiLo.bmp"), copied opaquely over the faders' thumbs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/gdi/wingdi.h"

namespace skinz {

// Sizes as the panel places them: the caption at x = 442 of the tab row, 22 pixels high (the
// tab row's height with the dialog font); a knob from 4 pixels right of a 20 x 11 thumb's left
// edge and 10 pixels above it, centred on it: 12 x 31.
constexpr int kCaptionWidth = 200;
constexpr int kCaptionHeight = 22;
constexpr int kKnobWidth = 12;
constexpr int kKnobHeight = 31;

struct Art {
    const char* fileName; // inside the skin folder
    int width, height;
    void (*draw)(HDC dc, int width, int height);
};

// The three bitmaps, in the order above.
const std::vector<Art>& SkinArt();

// Draws one bitmap into a new 32-bit bitmap (the caller deletes it).
HBITMAP Render(const Art& art);
// A bottom-up 24-bit BMP file of a 32-bit bitmap's pixels.
std::vector<std::uint8_t> EncodeBmp(HBITMAP bitmap);

} // namespace skinz
