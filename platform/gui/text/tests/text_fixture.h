// A font selected into a test canvas, and helpers to find where text was drawn.
#pragma once

#include <algorithm>
#include <set>

#include "platform/gui/gdi/tests/gdi_fixture.h"
#include "platform/gui/text/text_api.h"

namespace text_test {

inline HFONT MakeFont(LONG height, LONG weight = FW_NORMAL, BYTE quality = NONANTIALIASED_QUALITY,
                      const char16_t* face = u"MS Shell Dlg 2") {
    return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0, quality, 0, face);
}

// The smallest rectangle holding every pixel that differs from `background`; empty when
// none does.
inline RECT InkBox(const gdi_test::Canvas& canvas, int width, int height, COLORREF background) {
    RECT box{width, height, 0, 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (canvas.At(x, y) != background) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    if (box.right == 0)
        box = RECT{0, 0, 0, 0};
    return box;
}

// Every colour the canvas holds.
inline std::set<COLORREF> Colours(const gdi_test::Canvas& canvas, int width, int height) {
    std::set<COLORREF> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            colours.insert(canvas.At(x, y));
    return colours;
}

} // namespace text_test
