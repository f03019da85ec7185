// AlphaBlend and TransparentBlt: scaled transfers that blend the source over the
// destination, or copy every source pixel but those of a key colour.
#include "platform/gui/gdi/blit.h"
#include "platform/gui/gdi/wingdi.h"

using namespace platform::gui::gdi;

namespace {

// a * b / 255, rounded.
std::uint32_t Mul(std::uint32_t a, std::uint32_t b) {
    return (a * b + 127) / 255;
}

// The checks both routines share: valid DCs, non-negative sizes, a source rectangle inside
// the source bitmap. Calls `each(canvas, x, y, sourceValue)` for every destination pixel.
template <class Each>
BOOL ScaledTransfer(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                    int ySrc, int wSrc, int hSrc, Each each) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdcDest);
    auto* srcDc = Find<DcObject>(hdcSrc);
    if (!dc || !srcDc || wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0)
        return FALSE;
    const Surface* source = srcDc->DrawSurface();
    if (!source)
        return FALSE;
    const POINT s = srcDc->ToSurface(POINT{xSrc, ySrc});
    if (s.x < 0 || s.y < 0 || s.x + wSrc > source->Width() || s.y + hSrc > source->Height())
        return FALSE;
    if (wDest == 0 || hDest == 0 || wSrc == 0 || hSrc == 0)
        return TRUE;
    Canvas canvas(*dc);
    if (!canvas.Drawable())
        return TRUE;
    std::unique_ptr<Surface> copy;
    POINT origin = s;
    if (source == canvas.surface) {
        copy = CopyOf(*source, RECT{s.x, s.y, s.x + wSrc, s.y + hSrc});
        source = copy.get();
        origin = POINT{0, 0};
    }
    const SourceReader reader(canvas, *source, srcDc->State().bkColor);
    const POINT d = dc->ToSurface(POINT{xDest, yDest});
    const RECT dest{d.x, d.y, d.x + wDest, d.y + hDest};
    const StretchAxis columns = MapAxis(wDest, wSrc, false);
    const StretchAxis rows = MapAxis(hDest, hSrc, false);
    Region area(dest);
    area.Intersect(canvas.clip);
    for (const RECT& box : area.Rects()) {
        for (int y = box.top; y < box.bottom; ++y) {
            const int sy = origin.y + rows.sampled(static_cast<std::size_t>(y - dest.top));
            for (int x = box.left; x < box.right; ++x) {
                const int sx = origin.x + columns.sampled(static_cast<std::size_t>(x - dest.left));
                each(canvas, x, y, reader.At(sx, sy));
            }
        }
        canvas.Touch(box);
    }
    return TRUE;
}

} // namespace

BOOL AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc,
                int xoriginSrc, int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn) {
    if (ftn.BlendOp != AC_SRC_OVER || ftn.BlendFlags != 0 ||
        (ftn.AlphaFormat & ~static_cast<BYTE>(AC_SRC_ALPHA)) != 0)
        return FALSE;
    {
        GdiGuard guard(GdiLock());
        auto* dc = Find<DcObject>(hdcDest);
        Surface* target = dc ? dc->DrawSurface() : nullptr;
        if (target && target->Mono())
            return FALSE;
    }
    const std::uint32_t constant = ftn.SourceConstantAlpha;
    const bool perPixel = (ftn.AlphaFormat & AC_SRC_ALPHA) != 0;
    return ScaledTransfer(
        hdcDest, xoriginDest, yoriginDest, wDest, hDest, hdcSrc, xoriginSrc, yoriginSrc, wSrc, hSrc,
        [&](Canvas& canvas, int x, int y, std::uint32_t src) {
            const Pixel dst = canvas.Read(x, y);
            Pixel out = 0;
            if (perPixel) {
                // Premultiplied source: scaled by the constant alpha, then laid over the
                // destination by its own (scaled) alpha; sums are held at 255.
                const std::uint32_t sa = Mul(src >> 24, constant);
                for (int shift = 0; shift < 32; shift += 8) {
                    const std::uint32_t s = Mul((src >> shift) & 0xFF, constant);
                    const std::uint32_t v =
                        std::min<std::uint32_t>(255, s + Mul((dst >> shift) & 0xFF, 255 - sa));
                    out |= v << shift;
                }
            } else {
                for (int shift = 0; shift < 32; shift += 8) {
                    const std::uint32_t v = Mul((src >> shift) & 0xFF, constant) +
                                            Mul((dst >> shift) & 0xFF, 255 - constant);
                    out |= std::min<std::uint32_t>(255, v) << shift;
                }
            }
            canvas.Write(x, y, out);
        });
}

BOOL TransparentBlt(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc,
                    int xoriginSrc, int yoriginSrc, int wSrc, int hSrc, UINT crTransparent) {
    const Pixel key = PixelOf(crTransparent & 0xFFFFFF);
    bool destMono = false;
    {
        GdiGuard guard(GdiLock());
        auto* dc = Find<DcObject>(hdcDest);
        Surface* target = dc ? dc->DrawSurface() : nullptr;
        destMono = target && target->Mono();
    }
    return ScaledTransfer(hdcDest, xoriginDest, yoriginDest, wDest, hDest, hdcSrc, xoriginSrc,
                          yoriginSrc, wSrc, hSrc,
                          [&](Canvas& canvas, int x, int y, std::uint32_t src) {
                              // The key is compared on the colour, not the alpha byte.
                              if (!destMono && (src & 0xFFFFFF) == key)
                                  return;
                              canvas.Write(x, y, src);
                          });
}
