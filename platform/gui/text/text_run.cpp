#include "platform/gui/text/text_run.h"

#include <algorithm>
#include <numeric>

#include "platform/gui/gdi/geometry.h"
#include "platform/gui/gdi/raster.h"

namespace platform::gui::text {

using gdi::Canvas;
using gdi::Pattern;
using gdi::Region;

int Run::Width() const {
    return std::accumulate(advances.begin(), advances.end(), 0);
}

int Run::WidthOf(std::size_t count) const {
    count = std::min(count, advances.size());
    return std::accumulate(advances.begin(), advances.begin() + static_cast<std::ptrdiff_t>(count),
                           0);
}

Run MakeRun(RealFont& font, std::u16string_view text, int extra, const INT* dx) {
    Run run;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = text[i];
        std::size_t units = 1;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
        }
        int advance;
        if (dx) {
            advance = dx[i] + (units == 2 ? dx[i + 1] : 0);
        } else {
            advance = font.Advance(c) + extra;
        }
        run.chars.push_back(c);
        run.advances.push_back(advance);
        run.units.push_back(i);
        i += units;
    }
    return run;
}

void ExpandTabs(Run& run, const TabStops& stops, int x) {
    for (std::size_t i = 0; i < run.chars.size(); ++i) {
        if (run.chars[i] == u'\t') {
            run.chars[i] = u' ';
            run.advances[i] = std::max(0, stops.Next(x) - x);
        }
        x += run.advances[i];
    }
}

namespace {

void FillWith(Canvas& canvas, const Region& area, COLORREF color) {
    gdi::FillArea(canvas, area, Pattern::Solid(canvas.ValueOf(color)), gdi::RopIndex(PATCOPY));
}

// Lays one glyph's coverage over the canvas in `color`: a mono destination takes the colour
// where coverage reaches half; a colour one blends by coverage.
void DrawGlyph(Canvas& canvas, const Glyph& glyph, int x, int y, COLORREF color,
               const Region& clip) {
    if (glyph.width == 0 || glyph.height == 0)
        return;
    const RECT box{x, y, x + glyph.width, y + glyph.height};
    Region area(box);
    area.Intersect(clip);
    const std::uint32_t ink = canvas.ValueOf(color);
    const bool mono = canvas.surface->Mono();
    for (const RECT& r : area.Rects()) {
        for (int py = r.top; py < r.bottom; ++py)
            for (int px = r.left; px < r.right; ++px) {
                const std::uint32_t a =
                    glyph.coverage[static_cast<std::size_t>((py - y) * glyph.width + (px - x))];
                if (a == 0)
                    continue;
                if (mono || a == 255) {
                    if (a >= 128)
                        canvas.Write(px, py, ink);
                    continue;
                }
                const std::uint32_t d = canvas.Read(px, py);
                std::uint32_t out = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const std::uint32_t dc = (d >> shift) & 0xFF;
                    const std::uint32_t sc = (ink >> shift) & 0xFF;
                    out |= ((dc * (255 - a) + sc * a + 127) / 255) << shift;
                }
                canvas.Write(px, py, out | (d & 0xFF000000));
            }
        canvas.Touch(r);
    }
}

} // namespace

void PaintRun(gdi::DcObject& dc, RealFont& font, const Run& run, POINT origin,
              const PaintOptions& options) {
    Canvas canvas(dc);
    if (!canvas.Drawable())
        return;
    const gdi::DcState& state = dc.State();
    const TEXTMETRICW& tm = font.Metrics();
    const POINT at = dc.ToSurface(origin);
    const int width = run.Width();
    Region clip = canvas.clip;
    if (options.clip)
        clip.Intersect(gdi::OrderedRect(dc.ToSurface(*options.clip)));
    if (options.opaque)
        FillWith(canvas, Region(gdi::OrderedRect(dc.ToSurface(*options.opaque))), state.bkColor);
    if (options.fillCell) {
        Region cell(gdi::OrderedRect(at.x, at.y, at.x + width, at.y + tm.tmHeight));
        cell.Intersect(clip);
        FillWith(canvas, cell, state.bkColor);
    }
    const int baseline = at.y + tm.tmAscent;
    canvas.clip = clip;
    if (options.glyphs) {
        int x = at.x;
        for (std::size_t i = 0; i < run.chars.size(); ++i) {
            const Glyph& glyph = font.GlyphOf(run.chars[i]);
            DrawGlyph(canvas, glyph, x + glyph.left, baseline - glyph.top, state.textColor, clip);
            x += run.advances[i];
        }
    }
    const std::uint32_t ink = canvas.ValueOf(state.textColor);
    auto line = [&](int fromX, int toX, int offset) {
        const int top = baseline + offset;
        gdi::FillRectArea(canvas, RECT{fromX, top, toX, top + font.LineThickness()},
                          Pattern::Solid(ink), gdi::RopIndex(PATCOPY));
    };
    if (options.glyphs && font.Metrics().tmUnderlined)
        line(at.x, at.x + width, font.UnderlineOffset());
    if (options.glyphs && font.Metrics().tmStruckOut)
        line(at.x, at.x + width, font.StrikeOffset());
    if (options.underlineLast > options.underlineFirst)
        line(at.x + run.WidthOf(options.underlineFirst), at.x + run.WidthOf(options.underlineLast),
             font.UnderlineOffset());
}

} // namespace platform::gui::text
