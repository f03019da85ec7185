// The drawing of the skin folder's bitmaps and their BMP encoding.
#include "tools/skinz/skinz_art.h"

#include "platform/gui/gdi/rect_api.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/text/text_api.h"

namespace skinz {

namespace {

void Fill(HDC dc, RECT r, COLORREF c) {
    HBRUSH brush = CreateSolidBrush(c);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// A vertical gradient between two colours over the rectangle.
void Shade(HDC dc, RECT r, COLORREF top, COLORREF bottom) {
    TRIVERTEX v[2] = {{r.left, r.top, static_cast<COLOR16>(GetRValue(top) << 8),
                       static_cast<COLOR16>(GetGValue(top) << 8),
                       static_cast<COLOR16>(GetBValue(top) << 8), 0},
                      {r.right, r.bottom, static_cast<COLOR16>(GetRValue(bottom) << 8),
                       static_cast<COLOR16>(GetGValue(bottom) << 8),
                       static_cast<COLOR16>(GetBValue(bottom) << 8), 0}};
    GRADIENT_RECT mesh{0, 1};
    GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

// Top and left edges in one colour, bottom and right in the other.
void Edge(HDC dc, RECT r, COLORREF topLeft, COLORREF bottomRight) {
    Fill(dc, RECT{r.left, r.top, r.right - 1, r.top + 1}, topLeft);
    Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, topLeft);
    Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, bottomRight);
    Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
}

void Text(HDC dc, const char16_t* text, RECT r, LONG height, LONG weight, COLORREF colour,
          UINT format) {
    HFONT font = CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0,
                             NONANTIALIASED_QUALITY, 0, u"MS Shell Dlg 2");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    DrawTextW(dc, text, -1, &r, format);
    SelectObject(dc, old);
    DeleteObject(font);
}

// The product's name in the caption strip: a dark recessed plate, three accent bars, the name
// in the accent colour over a shadow and three level dots.
void DrawCaption(HDC dc, int width, int height) {
    Fill(dc, RECT{0, 0, width, height}, RGB(28, 34, 45));
    RECT plate{2, 3, width - 2, height - 1};
    Shade(dc, plate, RGB(14, 18, 26), RGB(40, 50, 66));
    Edge(dc, plate, RGB(12, 15, 20), RGB(94, 116, 151));
    for (int i = 0; i < 3; ++i) {
        const int y = 7 + 4 * i;
        Fill(dc, RECT{8, y, 8 + 14 - 4 * i, y + 2}, RGB(0, 120 + 40 * i, 180 + 30 * i));
    }
    RECT name{28, 3, width - 6, height - 1};
    RECT shadow = name;
    OffsetRect(&shadow, 1, 1);
    const UINT format = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
    Text(dc, u"QUINTARA USB", shadow, -13, FW_BOLD, RGB(0, 0, 0), format);
    Text(dc, u"QUINTARA USB", name, -13, FW_BOLD, RGB(5, 185, 255), format);
    // Three small level dots at the right end, in the meters' colours.
    const COLORREF dots[3] = {RGB(0, 255, 0), RGB(250, 182, 107), RGB(255, 0, 0)};
    for (int i = 0; i < 3; ++i) {
        const int x = width - 30 + 8 * i;
        Fill(dc, RECT{x, height / 2 - 1, x + 4, height / 2 + 3}, dots[i]);
    }
}

// A rectangular fader cap on the black scheme: a bevelled body, ridges across it and a lit
// centre line where the level is read.
void DrawKnob(HDC dc, int width, int height, COLORREF body, COLORREF light, COLORREF dark,
              COLORREF line) {
    Fill(dc, RECT{0, 0, width, height}, RGB(0, 0, 0));
    RECT cap{0, 0, width, height};
    Shade(dc, RECT{1, 1, width - 1, height / 2}, light, body);
    Shade(dc, RECT{1, height / 2, width - 1, height - 1}, body, dark);
    Edge(dc, cap, light, RGB(0, 0, 0));
    RECT inner = cap;
    InflateRect(&inner, -1, -1);
    Edge(dc, inner, body, dark);
    for (int y = 4; y < height - 3; y += 3) {
        if (y >= height / 2 - 2 && y <= height / 2 + 1)
            continue;
        Fill(dc, RECT{3, y, width - 3, y + 1}, dark);
        Fill(dc, RECT{3, y + 1, width - 3, y + 2}, light);
    }
    Fill(dc, RECT{2, height / 2 - 1, width - 2, height / 2 + 1}, line);
}

void DrawKnobNormal(HDC dc, int width, int height) {
    DrawKnob(dc, width, height, RGB(70, 76, 86), RGB(150, 158, 170), RGB(24, 26, 30),
             RGB(5, 185, 255));
}

void DrawKnobDisabled(HDC dc, int width, int height) {
    DrawKnob(dc, width, height, RGB(44, 46, 50), RGB(78, 80, 86), RGB(18, 19, 21), RGB(0, 60, 90));
}

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

} // namespace

const std::vector<Art>& SkinArt() {
    static const std::vector<Art> art = {
        {"KorvaneCaption.bmp", kCaptionWidth, kCaptionHeight, DrawCaption},
        {"noppi.bmp", kKnobWidth, kKnobHeight, DrawKnobNormal},
        {"noppiLo.bmp", kKnobWidth, kKnobHeight, DrawKnobDisabled},
    };
    return art;
}

HBITMAP Render(const Art& art) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(art.width, art.height, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    art.draw(dc, art.width, art.height);
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

std::vector<std::uint8_t> EncodeBmp(HBITMAP bitmap) {
    BITMAP info{};
    if (GetObjectW(bitmap, sizeof info, &info) == 0 || info.bmBitsPixel != 32)
        return {};
    const unsigned width = static_cast<unsigned>(info.bmWidth);
    const unsigned height = static_cast<unsigned>(info.bmHeight);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(info.bmWidthBytes) * height);
    GetBitmapBits(bitmap, static_cast<LONG>(pixels.size()), pixels.data());
    const unsigned rowBytes = (width * 3 + 3) & ~3u;
    const unsigned imageBytes = rowBytes * height;
    std::vector<std::uint8_t> out;
    out.reserve(54 + imageBytes);
    out.push_back('B');
    out.push_back('M');
    Put32(out, 54 + imageBytes); // file size
    Put32(out, 0);               // reserved
    Put32(out, 54);              // offset of the pixels
    Put32(out, 40);              // BITMAPINFOHEADER
    Put32(out, width);
    Put32(out, height); // positive: bottom-up rows
    Put16(out, 1);      // planes
    Put16(out, 24);     // bits per pixel
    Put32(out, 0);      // BI_RGB
    Put32(out, imageBytes);
    Put32(out, 2835); // 72 dots per inch
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (unsigned y = height; y-- > 0;) {
        const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(info.bmWidthBytes) * y;
        for (unsigned x = 0; x < width; ++x) {
            out.push_back(row[4 * x]);     // blue
            out.push_back(row[4 * x + 1]); // green
            out.push_back(row[4 * x + 2]); // red
        }
        for (unsigned pad = width * 3; pad < rowBytes; ++pad)
            out.push_back(0);
    }
    return out;
}

} // namespace skinz
