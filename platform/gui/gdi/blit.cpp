/*
 * Moves blocks of pixels onto a canvas, combining source, pattern and destination by a ternary
 * raster operation. Callers turn signed sizes into rectangles with Normalise and pass them to
 * Transfer, which clips the destination, copies the source first if it is the canvas's own
 * surface, and has MapAxis work out once per column and row which source pixels each destination
 * pixel covers. The pixel loop then only looks up these tables. Since they are indexed from the
 * unclipped destination corner, clipping never shifts the scaled image.
 */
#include "platform/gui/gdi/blit.h"

#include <algorithm>
#include <cstring>

namespace platform::gui::gdi {

StretchAxis MapAxis(int destLength, int sourceLength, bool mirror) {
    StretchAxis axis;
    axis.first.resize(static_cast<std::size_t>(destLength));
    axis.count.resize(static_cast<std::size_t>(destLength));
    // The products below are formed in 64 bits, as length times length can exceed an int.
    const auto d = static_cast<std::int64_t>(destLength);
    const auto s = static_cast<std::int64_t>(sourceLength);
    for (std::int64_t i = 0; i < d; ++i) {
        int first, count;
        // Stretching 2 source pixels to 4 gives (2i + 1) * 2 / 8 = 0, 0, 1, 1, so each source
        // pixel is repeated evenly.
        if (s <= d) {
            // Enlarging or equal: the source pixel under the destination pixel's centre.
            first = static_cast<int>(((2 * i + 1) * s) / (2 * d));
            count = 1;
        } else {
            // Each run ends where the next begins, so no source pixel is left out. Shrinking 5 to
            // 2 gives the runs [0, 2) and [2, 5).
            first = static_cast<int>((i * s) / d);
            count = std::max(1, static_cast<int>(((i + 1) * s) / d) - first);
        }
        // Reflects the whole run, not just its start: in a source of 5, the run [0, 2) becomes [3,
        // 5).
        if (mirror)
            first = sourceLength - first - count;
        axis.first[static_cast<std::size_t>(i)] = first;
        axis.count[static_cast<std::size_t>(i)] = count;
    }
    return axis;
}

// Origin 10 with size -4 covers pixels 7 to 10, so it becomes start 7, length 4, mirrored. Size 0
// gives an empty span, for which Transfer draws nothing.
Span Normalise(int origin, int size) {
    // A negative size runs from the origin (included) towards lower coordinates.
    if (size < 0)
        return Span{origin + size + 1, -size, true};
    return Span{origin, size, false};
}

// `part` must lie inside the surface; Transfer cuts it to the bounds beforehand. Monochrome pixels
// are copied bit by bit because part.left need not fall on a byte boundary.
std::unique_ptr<Surface> CopyOf(const Surface& s, const RECT& part) {
    auto copy =
        std::make_unique<Surface>(part.right - part.left, part.bottom - part.top, s.BitsPerPixel());
    copy->palette = s.palette;
    copy->dib = s.dib;
    for (int y = part.top; y < part.bottom; ++y)
        for (int x = part.left; x < part.right; ++x) {
            if (s.Mono())
                copy->SetBit(x - part.left, y - part.top, s.GetBit(x, y));
            else
                copy->Set(x - part.left, y - part.top, s.Get(x, y));
        }
    return copy;
}

void Transfer(Canvas& canvas, const RECT& dest, const BlitSource* source, bool mirrorX,
              bool mirrorY, const Pattern& pattern, BYTE rop, int stretchMode) {
    if (!canvas.Drawable() || dest.right <= dest.left || dest.bottom <= dest.top)
        return;
    if (pattern.Null() && RopUsesPattern(rop))
        return;
    const int width = dest.right - dest.left;
    const int height = dest.bottom - dest.top;
    Region area(dest);
    area.Intersect(canvas.clip);
    if (area.Empty())
        return;

    std::optional<SourceReader> reader;
    StretchAxis columns, rows;
    std::unique_ptr<Surface> overlapCopy;
    BlitSource src{};
    if (source && RopUsesSource(rop)) {
        src = *source;
        if (src.surface == canvas.surface) {
            // Same surface: read from a copy so that overlapping parts move as a block.
            const RECT part{src.origin.x, src.origin.y, src.origin.x + src.width,
                            src.origin.y + src.height};
            RECT inside{};
            const RECT bounds = src.surface->Bounds();
            inside.left = std::max(part.left, bounds.left);
            inside.top = std::max(part.top, bounds.top);
            inside.right = std::min(part.right, bounds.right);
            inside.bottom = std::min(part.bottom, bounds.bottom);
            if (inside.right <= inside.left || inside.bottom <= inside.top)
                return;
            // The copy is owned outside this block because the reader goes on using it throughout
            // the pixel loop.
            overlapCopy = CopyOf(*src.surface, inside);
            src.surface = overlapCopy.get();
            // Keeps positions relative to the uncut rectangle. If part.left is -3 and inside.left
            // is 0, the origin becomes -3, so source column 3 reads column 0 of the copy and the
            // columns before it are skipped as outside.
            src.origin = POINT{part.left - inside.left, part.top - inside.top};
        }
        reader.emplace(canvas, *src.surface, src.bkColor);
        columns = MapAxis(width, src.width, mirrorX);
        rows = MapAxis(height, src.height, mirrorY);
    }
    // These two modes fold every pixel of a run together; the others read just the run's middle
    // pixel.
    const bool combine = stretchMode == BLACKONWHITE || stretchMode == WHITEONBLACK;
    const int sw = src.surface ? src.surface->Width() : 0;
    const int sh = src.surface ? src.surface->Height() : 0;

    for (const RECT& box : area.Rects()) {
        for (int y = box.top; y < box.bottom; ++y) {
            const auto row = static_cast<std::size_t>(y - dest.top);
            for (int x = box.left; x < box.right; ++x) {
                std::uint32_t p = 0;
                // Where the pattern supplies no value and the operation needs one, the destination
                // pixel stays as it is.
                if (!pattern.At(x, y, p) && RopUsesPattern(rop))
                    continue;
                std::uint32_t s = 0;
                if (reader) {
                    const auto col = static_cast<std::size_t>(x - dest.left);
                    const int sy0 = src.origin.y + (combine ? rows.first[row] : rows.sampled(row));
                    const int sx0 =
                        src.origin.x + (combine ? columns.first[col] : columns.sampled(col));
                    const int ny = combine ? rows.count[row] : 1;
                    const int nx = combine ? columns.count[col] : 1;
                    // Pixels outside the source bitmap are not transferred.
                    if (sx0 < 0 || sy0 < 0 || sx0 + nx > sw || sy0 + ny > sh)
                        continue;
                    s = reader->At(sx0, sy0);
                    for (int j = 0; j < ny; ++j)
                        for (int i = 0; i < nx; ++i) {
                            if (i == 0 && j == 0)
                                continue;
                            const std::uint32_t v = reader->At(sx0 + i, sy0 + j);
                            // AND lets black win and OR lets white win: monochrome values 1 and 0
                            // merge to 0 under BLACKONWHITE and to 1 under WHITEONBLACK.
                            s = stretchMode == BLACKONWHITE ? (s & v) : (s | v);
                        }
                }
                canvas.Write(x, y, Rop3(rop, p, s, canvas.Read(x, y)));
            }
        }
        canvas.Touch(box);
    }
}

} // namespace platform::gui::gdi
