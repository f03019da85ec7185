// The block-transfer engine shared by BitBlt, StretchBlt, PatBlt, StretchDIBits and the
// blending routines: source and destination rectangles mapped pixel to pixel, scaled by
// sampling, mirrored when the signs of the sizes differ.
#pragma once

#include <vector>

#include "platform/gui/gdi/raster.h"

namespace platform::gui::gdi {

// For each destination column (or row) of a stretch, the run of source columns it covers:
// [first, first + count) relative to the source start, already mirrored.
struct StretchAxis {
    std::vector<int> first;
    std::vector<int> count;
    int sampled(std::size_t i) const { return first[i] + count[i] / 2; }
};
StretchAxis MapAxis(int destLength, int sourceLength, bool mirror);

// A rectangle given as origin and signed size, normalised; `mirrored` when the size was
// negative.
struct Span {
    int start;
    int length;
    bool mirrored;
};
Span Normalise(int origin, int size);

// The source of a transfer: a surface with the source DC's background colour.
struct BlitSource {
    const Surface* surface;
    COLORREF bkColor;
    POINT origin; // surface coordinates of the source rectangle's top-left
    int width;
    int height;
};

// Applies `rop` over the destination rectangle (surface coordinates, normalised), taking the
// source (if any) scaled from its rectangle and mirrored as `mirrorX`/`mirrorY` say, and
// the pattern. `stretchMode` combines the source pixels that shrinking drops.
void Transfer(Canvas& canvas, const RECT& dest, const BlitSource* source, bool mirrorX,
              bool mirrorY, const Pattern& pattern, BYTE rop, int stretchMode);

// A copy of part of a surface (for transfers whose source and destination overlap).
std::unique_ptr<Surface> CopyOf(const Surface& s, const RECT& part);

} // namespace platform::gui::gdi
