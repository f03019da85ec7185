#include "platform/gui/gdi/stock_icons.h"

#include <map>

#include "platform/gui/gdi/icon_object.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/wingdi.h"

namespace platform::gui::gdi {
namespace {

// A 32 x 32 drawing: the colour image and the AND mask (bits set where the picture is
// transparent), drawn with GDI itself.
class Sketch {
public:
    Sketch() {
        colorDc_ = CreateCompatibleDC(nullptr);
        maskDc_ = CreateCompatibleDC(nullptr);
        color_ = CreateBitmap(32, 32, 1, 32, nullptr);
        mask_ = CreateBitmap(32, 32, 1, 1, nullptr);
        oldColor_ = SelectObject(colorDc_, color_);
        oldMask_ = SelectObject(maskDc_, mask_);
        PatBlt(colorDc_, 0, 0, 32, 32, BLACKNESS);
        PatBlt(maskDc_, 0, 0, 32, 32, WHITENESS);
    }
    ~Sketch() {
        SelectObject(colorDc_, oldColor_);
        SelectObject(maskDc_, oldMask_);
        DeleteDC(colorDc_);
        DeleteDC(maskDc_);
        DeleteObject(color_);
        DeleteObject(mask_);
    }

    // Draws with `draw(dc)` in the colour image and makes the same pixels opaque.
    template <class Draw>
    void Opaque(COLORREF pen, COLORREF brush, Draw draw) {
        HPEN p = CreatePen(PS_SOLID, 1, pen);
        HBRUSH b = CreateSolidBrush(brush);
        SelectObject(colorDc_, p);
        SelectObject(colorDc_, b);
        draw(colorDc_);
        SelectObject(maskDc_, GetStockObject(BLACK_PEN));
        SelectObject(maskDc_, GetStockObject(BLACK_BRUSH));
        draw(maskDc_);
        SelectObject(colorDc_, GetStockObject(BLACK_PEN));
        SelectObject(colorDc_, GetStockObject(WHITE_BRUSH));
        DeleteObject(p);
        DeleteObject(b);
    }

    HICON Make(bool isIcon, POINT hotspot) {
        SelectObject(colorDc_, oldColor_);
        SelectObject(maskDc_, oldMask_);
        IconImage image;
        GdiGuard guard(GdiLock());
        image.mask = CopySurface(*Find<BitmapObject>(mask_)->surface);
        image.color = CopySurface(*Find<BitmapObject>(color_)->surface);
        image.hotspot = hotspot;
        oldColor_ = SelectObject(colorDc_, color_);
        oldMask_ = SelectObject(maskDc_, mask_);
        return EnterIcon(std::move(image), isIcon, true);
    }

private:
    HDC colorDc_, maskDc_;
    HBITMAP color_, mask_;
    HGDIOBJ oldColor_, oldMask_;
};

void Rect(HDC dc, int l, int t, int r, int b) {
    Rectangle(dc, l, t, r, b);
}

HICON DrawIcon(WORD id) {
    Sketch s;
    switch (id) {
    case 32512: // application: a window with a caption
    case 32517:
        s.Opaque(RGB(0, 0, 0), RGB(255, 255, 255), [](HDC dc) { Rect(dc, 2, 4, 30, 28); });
        s.Opaque(RGB(0, 0, 0), RGB(10, 36, 106), [](HDC dc) { Rect(dc, 2, 4, 30, 10); });
        break;
    case 32513: // error: a red disc with a white cross
        s.Opaque(RGB(128, 0, 0), RGB(220, 0, 0), [](HDC dc) { Ellipse(dc, 1, 1, 31, 31); });
        s.Opaque(RGB(255, 255, 255), RGB(255, 255, 255), [](HDC dc) {
            const POINT a[4] = {{9, 11}, {11, 9}, {23, 21}, {21, 23}};
            const POINT b[4] = {{21, 9}, {23, 11}, {11, 23}, {9, 21}};
            Polygon(dc, a, 4);
            Polygon(dc, b, 4);
        });
        break;
    case 32514: // question: a blue disc with a question mark
    case 32516: // information: a blue disc with an i
        s.Opaque(RGB(0, 0, 128), RGB(40, 80, 220), [](HDC dc) { Ellipse(dc, 1, 1, 31, 31); });
        if (id == 32516) {
            s.Opaque(RGB(255, 255, 255), RGB(255, 255, 255), [](HDC dc) {
                Rect(dc, 14, 7, 18, 11);
                Rect(dc, 14, 13, 18, 25);
            });
        } else {
            s.Opaque(RGB(255, 255, 255), RGB(255, 255, 255), [](HDC dc) {
                Rect(dc, 11, 7, 21, 10);
                Rect(dc, 18, 7, 21, 16);
                Rect(dc, 14, 14, 21, 17);
                Rect(dc, 14, 14, 17, 20);
                Rect(dc, 14, 22, 17, 25);
            });
        }
        break;
    case 32515: // warning: a yellow triangle with an exclamation mark
        s.Opaque(RGB(0, 0, 0), RGB(255, 220, 0), [](HDC dc) {
            const POINT t[3] = {{16, 2}, {30, 29}, {2, 29}};
            Polygon(dc, t, 3);
        });
        s.Opaque(RGB(0, 0, 0), RGB(0, 0, 0), [](HDC dc) {
            Rect(dc, 15, 10, 18, 21);
            Rect(dc, 15, 23, 18, 26);
        });
        break;
    default:
        return nullptr;
    }
    return s.Make(true, POINT{16, 16});
}

HCURSOR DrawCursor(WORD id) {
    Sketch s;
    POINT hotspot{0, 0};
    const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);
    auto arrow = [&](HDC dc) {
        const POINT a[7] = {{0, 0}, {0, 16}, {4, 12}, {7, 19}, {9, 18}, {6, 11}, {11, 11}};
        Polygon(dc, a, 7);
    };
    switch (id) {
    case 32512: // arrow
    case 32650: // arrow with an hourglass: the arrow alone
    case 32649: // hand: the arrow, pointing
        s.Opaque(black, white, arrow);
        break;
    case 32513: // I-beam
        s.Opaque(black, black, [](HDC dc) {
            Rect(dc, 12, 0, 19, 2);
            Rect(dc, 15, 1, 17, 19);
            Rect(dc, 12, 18, 19, 20);
        });
        hotspot = POINT{16, 10};
        break;
    case 32514: // hourglass
        s.Opaque(black, white, [](HDC dc) {
            const POINT g[6] = {{6, 0}, {26, 0}, {16, 15}, {26, 30}, {6, 30}, {16, 15}};
            Polygon(dc, g, 6);
        });
        hotspot = POINT{16, 15};
        break;
    case 32515: // cross
        s.Opaque(black, black, [](HDC dc) {
            Rect(dc, 15, 4, 17, 29);
            Rect(dc, 4, 15, 29, 17);
        });
        hotspot = POINT{16, 16};
        break;
    case 32516: // up arrow
        s.Opaque(black, white, [](HDC dc) {
            const POINT u[7] = {{16, 0}, {26, 10}, {20, 10}, {20, 28}, {12, 28}, {12, 10}, {6, 10}};
            Polygon(dc, u, 7);
        });
        hotspot = POINT{16, 0};
        break;
    case 32642: // sizing arrows along their axes
    case 32643:
    case 32644:
    case 32645:
    case 32646: {
        const bool horizontal = id == 32644 || id == 32646;
        const bool vertical = id == 32645 || id == 32646;
        s.Opaque(black, white, [&](HDC dc) {
            if (horizontal || id == 32642 || id == 32643) {
                const POINT h[7] = {{2, 16},  {8, 10},  {8, 14}, {24, 14},
                                    {24, 10}, {30, 16}, {24, 22}};
                const POINT h2[4] = {{24, 22}, {24, 18}, {8, 18}, {8, 22}};
                Polygon(dc, h, 7);
                Polygon(dc, h2, 4);
            }
            if (vertical) {
                const POINT v[8] = {{16, 2},  {22, 8},  {18, 8},  {18, 24},
                                    {22, 24}, {16, 30}, {10, 24}, {14, 24}};
                const POINT v2[4] = {{14, 24}, {14, 8}, {10, 8}, {16, 2}};
                Polygon(dc, v, 8);
                Polygon(dc, v2, 4);
            }
        });
        hotspot = POINT{16, 16};
        break;
    }
    case 32648: // no entry
        s.Opaque(black, white, [](HDC dc) { Ellipse(dc, 4, 4, 28, 28); });
        s.Opaque(RGB(200, 0, 0), RGB(200, 0, 0), [](HDC dc) {
            const POINT bar[4] = {{9, 11}, {11, 9}, {23, 21}, {21, 23}};
            Polygon(dc, bar, 4);
        });
        hotspot = POINT{16, 16};
        break;
    default:
        return nullptr;
    }
    return s.Make(false, hotspot);
}

// Each picture is drawn once and kept for the process.
HICON Cached(std::map<WORD, HICON>& cache, WORD id, HICON (*draw)(WORD)) {
    GdiGuard guard(GdiLock());
    auto found = cache.find(id);
    if (found != cache.end())
        return found->second;
    HICON picture = draw(id);
    if (picture)
        cache[id] = picture;
    return picture;
}

} // namespace

HICON SystemIcon(WORD id) {
    static std::map<WORD, HICON> icons;
    return Cached(icons, id, DrawIcon);
}

HCURSOR SystemCursor(WORD id) {
    static std::map<WORD, HCURSOR> cursors;
    return Cached(cursors, id, DrawCursor);
}

} // namespace platform::gui::gdi
