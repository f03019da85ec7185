// Draws the GDI and text primitives on one page and writes it as a PNG, so that a person can
// look at what the renderer produces: raster operations, monochrome/colour conversion,
// shapes and pens, 3-D edges, gradients, blending, colour keys and text.
// Usage: quintara-gui-gallery <output.png>
#include <cstdio>
#include <string>

#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/png_file.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/text/text_api.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 520;

HFONT Font(LONG height, LONG weight, BYTE quality = NONANTIALIASED_QUALITY,
           const char16_t* face = u"MS Shell Dlg 2", BYTE italic = 0, BYTE underline = 0) {
    return CreateFontW(height, 0, 0, 0, weight, italic, underline, 0, ANSI_CHARSET, 0, 0, quality,
                       0, face);
}

void Label(HDC dc, int x, int y, const char16_t* text) {
    HFONT font = Font(-11, FW_BOLD);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    TextOutW(dc, x, y, text, static_cast<int>(std::char_traits<char16_t>::length(text)));
    SelectObject(dc, old);
    DeleteObject(font);
}

void Fill(HDC dc, const RECT& r, COLORREF c) {
    HBRUSH brush = CreateSolidBrush(c);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// Each raster operation on the same pattern (vertical stripes), source (horizontal stripes)
// and destination (a gradient).
void Rops(HDC dc, int x0, int y0) {
    Label(dc, x0, y0, u"Raster operations (P stripes, S bars, D gradient)");
    struct Rop {
        const char16_t* name;
        DWORD code;
    };
    const Rop rops[] = {
        {u"SRCCOPY", SRCCOPY},         {u"SRCPAINT", SRCPAINT},   {u"SRCAND", SRCAND},
        {u"SRCINVERT", SRCINVERT},     {u"SRCERASE", SRCERASE},   {u"NOTSRCCOPY", NOTSRCCOPY},
        {u"NOTSRCERASE", NOTSRCERASE}, {u"MERGECOPY", MERGECOPY}, {u"MERGEPAINT", MERGEPAINT},
        {u"PATCOPY", PATCOPY},         {u"PATPAINT", PATPAINT},   {u"PATINVERT", PATINVERT},
        {u"DSTINVERT", DSTINVERT},     {u"BLACKNESS", BLACKNESS}, {u"WHITENESS", WHITENESS}};
    HDC src = CreateCompatibleDC(dc);
    HBITMAP srcBitmap = CreateCompatibleBitmap(dc, 40, 30);
    HGDIOBJ oldSrc = SelectObject(src, srcBitmap);
    Fill(src, RECT{0, 0, 40, 30}, RGB(255, 255, 255));
    for (int y = 0; y < 30; y += 10)
        Fill(src, RECT{0, y, 40, y + 5}, RGB(200, 40, 40));
    HBRUSH stripes = CreateHatchBrush(HS_VERTICAL, RGB(20, 60, 220));
    HFONT small = Font(-9, FW_NORMAL);
    for (int i = 0; i < 15; ++i) {
        const int x = x0 + (i % 8) * 86;
        const int y = y0 + 16 + (i / 8) * 52;
        TRIVERTEX v[2] = {{x, y, 0xFF00, 0xFF00, 0, 0}, {x + 40, y + 30, 0, 0x8000, 0xFF00, 0}};
        GRADIENT_RECT mesh{0, 1};
        GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_H);
        HGDIOBJ oldBrush = SelectObject(dc, stripes);
        SetBkColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, OPAQUE);
        BitBlt(dc, x, y, 40, 30, src, 0, 0, rops[i].code);
        SelectObject(dc, oldBrush);
        HGDIOBJ oldFont = SelectObject(dc, small);
        SetBkMode(dc, TRANSPARENT);
        TextOutW(dc, x, y + 32, rops[i].name,
                 static_cast<int>(std::char_traits<char16_t>::length(rops[i].name)));
        SelectObject(dc, oldFont);
    }
    DeleteObject(small);
    DeleteObject(stripes);
    SelectObject(src, oldSrc);
    DeleteObject(srcBitmap);
    DeleteDC(src);
}

// A monochrome glyph drawn in colours: through the text/background colours, and the
// two-pass way that keeps the face under the clear bits.
void MonoColour(HDC dc, int x0, int y0) {
    Label(dc, x0, y0, u"Mono glyphs");
    static const BYTE cross[8][2] = {{0xC3, 0}, {0xE7, 0}, {0x7E, 0}, {0x3C, 0},
                                     {0x3C, 0}, {0x7E, 0}, {0xE7, 0}, {0xC3, 0}};
    HBITMAP glyph = CreateBitmap(8, 8, 1, 1, cross);
    HDC mono = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mono, glyph);
    SetTextColor(dc, RGB(255, 0, 0));
    SetBkColor(dc, RGB(255, 255, 0));
    StretchBlt(dc, x0, y0 + 16, 32, 32, mono, 0, 0, 8, 8, SRCCOPY);
    Fill(dc, RECT{x0 + 40, y0 + 16, x0 + 72, y0 + 48}, RGB(55, 68, 89));
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextColor(dc, RGB(255, 255, 255));
    StretchBlt(dc, x0 + 40, y0 + 16, 32, 32, mono, 0, 0, 8, 8, SRCAND);
    SetBkColor(dc, RGB(250, 182, 107));
    SetTextColor(dc, RGB(0, 0, 0));
    StretchBlt(dc, x0 + 40, y0 + 16, 32, 32, mono, 0, 0, 8, 8, SRCPAINT);
    SelectObject(mono, old);
    DeleteObject(glyph);
    DeleteDC(mono);
}

void Shapes(HDC dc, int x0, int y0) {
    Label(dc, x0, y0, u"Pens, brushes and shapes");
    HPEN pens[] = {CreatePen(PS_SOLID, 1, RGB(0, 0, 0)), CreatePen(PS_DASH, 1, RGB(0, 0, 160)),
                   CreatePen(PS_DOT, 1, RGB(160, 0, 0)), CreatePen(PS_SOLID, 3, RGB(0, 120, 0))};
    HBRUSH brushes[] = {
        CreateSolidBrush(RGB(0, 120, 180)), CreateHatchBrush(HS_DIAGCROSS, RGB(180, 0, 0)),
        CreateHatchBrush(HS_BDIAGONAL, RGB(0, 0, 0)), CreateSolidBrush(RGB(250, 182, 107))};
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < 4; ++i) {
        HGDIOBJ oldPen = SelectObject(dc, pens[i]);
        HGDIOBJ oldBrush = SelectObject(dc, brushes[i]);
        const int x = x0 + i * 70;
        const int y = y0 + 18;
        switch (i) {
        case 0:
            Rectangle(dc, x, y, x + 60, y + 44);
            break;
        case 1:
            Ellipse(dc, x, y, x + 60, y + 44);
            break;
        case 2:
            RoundRect(dc, x, y, x + 60, y + 44, 16, 16);
            break;
        default: {
            const POINT star[5] = {
                {x + 30, y}, {x + 48, y + 44}, {x, y + 16}, {x + 60, y + 16}, {x + 12, y + 44}};
            SetPolyFillMode(dc, WINDING);
            Polygon(dc, star, 5);
            break;
        }
        }
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
    }
    for (HPEN p : pens)
        DeleteObject(p);
    for (HBRUSH b : brushes)
        DeleteObject(b);
}

void Edges(HDC dc, int x0, int y0) {
    Label(dc, x0, y0, u"3-D edges and focus");
    Fill(dc, RECT{x0, y0 + 16, x0 + 280, y0 + 70}, GetSysColor(COLOR_BTNFACE));
    const UINT edges[] = {EDGE_RAISED, EDGE_SUNKEN, EDGE_ETCHED, EDGE_BUMP};
    for (int i = 0; i < 4; ++i) {
        RECT r{x0 + 8 + i * 56, y0 + 24, x0 + 56 + i * 56, y0 + 62};
        DrawEdge(dc, &r, edges[i], BF_RECT);
    }
    RECT focus{x0 + 232, y0 + 24, x0 + 272, y0 + 62};
    DrawFocusRect(dc, &focus);
}

void Gradients(HDC dc, int x0, int y0) {
    Label(dc, x0, y0, u"GradientFill: rectangles and triangles");
    TRIVERTEX h[2] = {{x0, y0 + 16, 0x3700, 0x4400, 0x5900, 0},
                      {x0 + 100, y0 + 76, 0xFA00, 0xB600, 0x6B00, 0}};
    GRADIENT_RECT mesh{0, 1};
    GradientFill(dc, h, 2, &mesh, 1, GRADIENT_FILL_RECT_H);
    TRIVERTEX v[2] = {{x0 + 110, y0 + 16, 0, 0x7800, 0xB400, 0},
                      {x0 + 150, y0 + 76, 0x8200, 0xFF00, 0xFF00, 0}};
    GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
    // A lit surface: four triangles from the corners (dark) to a light point.
    const LONG l = x0 + 160, t = y0 + 16, r = x0 + 280, b = y0 + 76;
    TRIVERTEX lit[5] = {{l, t, 0x1C00, 0x2200, 0x2D00, 0},
                        {r, t, 0x1C00, 0x2200, 0x2D00, 0},
                        {r, b, 0x1C00, 0x2200, 0x2D00, 0},
                        {l, b, 0x1C00, 0x2200, 0x2D00, 0},
                        {l + 30, t + 15, 0x5E00, 0x7400, 0x9700, 0}};
    GRADIENT_TRIANGLE tris[4] = {{4, 0, 1}, {4, 1, 2}, {4, 2, 3}, {4, 3, 0}};
    GradientFill(dc, lit, 5, tris, 4, GRADIENT_FILL_TRIANGLE);
}

void Blending(HDC dc, int x0, int y0) {
    Label(dc, x0, y0, u"AlphaBlend and TransparentBlt");
    for (int i = 0; i < 8; ++i)
        Fill(dc, RECT{x0 + i * 10, y0 + 16, x0 + i * 10 + 5, y0 + 76}, RGB(0, 0, 0));
    // A premultiplied disc fading to its edge.
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 60, -60, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP disc = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* px = static_cast<DWORD*>(bits);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            const int dx = x - 30, dy = y - 30;
            const int d2 = dx * dx + dy * dy;
            const DWORD a = d2 >= 900 ? 0 : static_cast<DWORD>(255 - d2 * 255 / 900);
            px[y * 60 + x] =
                (a << 24) | ((a * 250 / 255) << 16) | ((a * 182 / 255) << 8) | (a * 107 / 255);
        }
    HDC src = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(src, disc);
    AlphaBlend(dc, x0 + 10, y0 + 16, 60, 60, src, 0, 0, 60, 60,
               BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
    Fill(dc, RECT{x0 + 90, y0 + 16, x0 + 150, y0 + 76}, RGB(0, 120, 180));
    Fill(src, RECT{0, 0, 60, 60}, RGB(250, 182, 107));
    AlphaBlend(dc, x0 + 110, y0 + 30, 60, 40, src, 0, 0, 60, 60,
               BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0});
    // A key-coloured bitmap: only the ring shows.
    Fill(src, RECT{0, 0, 60, 60}, RGB(5, 0, 5));
    HBRUSH ring = CreateSolidBrush(RGB(200, 0, 0));
    HGDIOBJ oldBrush = SelectObject(src, ring);
    Ellipse(src, 4, 4, 56, 56);
    SelectObject(src, GetStockObject(NULL_PEN));
    Fill(src, RECT{20, 20, 40, 40}, RGB(5, 0, 5));
    SelectObject(src, oldBrush);
    TransparentBlt(dc, x0 + 190, y0 + 16, 60, 60, src, 0, 0, 60, 60, RGB(5, 0, 5));
    DeleteObject(ring);
    SelectObject(src, old);
    DeleteDC(src);
    DeleteObject(disc);
}

void Text(HDC dc, int x0, int y0) {
    Label(dc, x0, y0, u"Text: sizes, weights, quality, DrawText");
    struct Sample {
        LONG height;
        LONG weight;
        BYTE quality;
        const char16_t* face;
        BYTE italic;
        BYTE underline;
    };
    const Sample samples[] = {
        {-11, FW_NORMAL, NONANTIALIASED_QUALITY, u"MS Shell Dlg 2", 0, 0},
        {-14, FW_BOLD, NONANTIALIASED_QUALITY, u"Tahoma", 0, 0},
        {-14, FW_NORMAL, DEFAULT_QUALITY, u"Arial", 1, 0},
        {-18, FW_BOLD, DEFAULT_QUALITY, u"Times New Roman", 0, 1},
        {-13, FW_NORMAL, DEFAULT_QUALITY, u"Courier New", 0, 0},
    };
    int y = y0 + 16;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    for (const Sample& s : samples) {
        HFONT f = Font(s.height, s.weight, s.quality, s.face, s.italic, s.underline);
        HGDIOBJ old = SelectObject(dc, f);
        const std::u16string line = std::u16string(s.face) + u": Quintara 48 kHz -6.0 dB";
        TextOutW(dc, x0, y, line.c_str(), static_cast<int>(line.size()));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        y += tm.tmHeight + 2;
        SelectObject(dc, old);
        DeleteObject(f);
    }
    HFONT f = Font(-11, FW_NORMAL);
    HGDIOBJ old = SelectObject(dc, f);
    struct Box {
        const char16_t* text;
        UINT format;
    };
    const Box boxes[] = {
        {u"Word break wraps this text at the spaces to fit the box.", DT_WORDBREAK},
        {u"Centred, single line", DT_SINGLELINE | DT_CENTER | DT_VCENTER},
        {u"An end ellipsis shortens long captions", DT_SINGLELINE | DT_END_ELLIPSIS | DT_VCENTER},
        {u"&Mnemonic && ampersand", DT_SINGLELINE | DT_RIGHT | DT_BOTTOM},
    };
    int x = x0 + 450;
    int by = y0 + 16;
    for (const Box& b : boxes) {
        const int height = (b.format & DT_SINGLELINE) ? 30 : 44;
        RECT r{x, by, x + 150, by + height};
        Fill(dc, r, RGB(255, 255, 225));
        FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        DrawTextW(dc, b.text, -1, &r, b.format);
        by += height + 4;
    }
    SelectObject(dc, old);
    DeleteObject(f);
}

void Icons(HDC dc, int x0, int y0) {
    Label(dc, x0, y0, u"System icons and cursors");
    LPCWSTR icons[] = {IDI_APPLICATION, IDI_INFORMATION, IDI_QUESTION, IDI_WARNING, IDI_ERROR};
    int x = x0;
    for (LPCWSTR id : icons) {
        DrawIcon(dc, x, y0 + 16, LoadIconW(nullptr, id));
        x += 40;
    }
    LPCWSTR cursors[] = {IDC_ARROW,  IDC_IBEAM,  IDC_WAIT,    IDC_CROSS,
                         IDC_SIZEWE, IDC_SIZENS, IDC_SIZEALL, IDC_NO};
    for (LPCWSTR id : cursors) {
        DrawIconEx(dc, x, y0 + 16, LoadCursorW(nullptr, id), 0, 0, 0, nullptr, DI_NORMAL);
        x += 36;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP page = CreateCompatibleBitmap(screen, kWidth, kHeight);
    HGDIOBJ old = SelectObject(dc, page);
    Fill(dc, RECT{0, 0, kWidth, kHeight}, RGB(240, 240, 240));
    Rops(dc, 10, 8);
    MonoColour(dc, 610, 130);
    Shapes(dc, 10, 130);
    Edges(dc, 310, 130);
    Gradients(dc, 10, 210);
    Blending(dc, 310, 210);
    Text(dc, 10, 300);
    Icons(dc, 10, 450);
    SelectObject(dc, old);
    const bool ok = platform::gui::gdi::WriteBitmapPng(page, argv[1]);
    DeleteObject(page);
    DeleteDC(dc);
    DeleteDC(screen);
    if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("wrote %s (%d x %d)\n", argv[1], kWidth, kHeight);
    return 0;
}
