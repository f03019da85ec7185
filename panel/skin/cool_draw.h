// The skinned windows' painters and bitmap blitters. Each blitter realizes the bitmap, selects
// it into a memory context compatible with the target, draws, restores the selection and parks
// the bitmap again; nothing is drawn when the bitmap cannot be selected.
#pragma once

#include "panel/skin/cool_bitmap.h"
#include "panel/skin/cool_dc.h"

// The lit look (mode bit 0 clear): eight triangles from the light point to the border, the
// border's colour going from near to far with its distance from the light. The pyramid look
// (mode bit 0 set): four triangles from the light point to the corners. Without msimg32's
// gradient: far to near to far in two vertical bands. A light point is clamped in place to 2
// pixels inside the rectangle; without one the light sits near the top-left corner. Answers 0
// for an empty rectangle, else the gradient call's answer.
BOOL FillLitBackground(CDC* pDC, const RECT& rect, COLORREF farColor, COLORREF nearColor,
                       POINT* pLight, int nMode);
#define COOL_LIT 0
#define COOL_PYRAMID 1

// A triangle in the corner colour shading to `lastColor` at its last vertex, or with a centre
// point three triangles shading to it at the centre (nothing without msimg32's gradient).
BOOL FillTriangleGradient(CDC* pDC, const POINT corners[3], COLORREF cornerColor,
                          COLORREF lastColor, const POINT* pCentre);

// All sizes and source values 0: the whole bitmap at x, y. Otherwise 0 sizes default to what
// lies right of and below the origins; different sizes stretch.
void DrawBitmap(CCoolBitmap* pBitmap, CDC* pDC, int x, int y, int nWidth = 0, int nHeight = 0,
                int xSrc = 0, int ySrc = 0, int nSrcWidth = 0, int nSrcHeight = 0,
                DWORD dwRop = SRCCOPY);
void DrawBitmapRect(CCoolBitmap* pBitmap, CDC* pDC, const RECT& dest, const RECT& source,
                    DWORD dwRop = SRCCOPY);
// Blended with a constant alpha (and the bitmap's own with AC_SRC_ALPHA); 0 sizes are the
// bitmap's.
void DrawBitmapAlpha(CCoolBitmap* pBitmap, CDC* pDC, BYTE constantAlpha, int x, int y,
                     int nWidth = 0, int nHeight = 0, int xSrc = 0, int ySrc = 0, int nSrcWidth = 0,
                     int nSrcHeight = 0, BYTE alphaFormat = 0);
// The whole bitmap at x, y without its pixels of the colour key.
void DrawBitmapTransparent(CCoolBitmap* pBitmap, CDC* pDC, int x, int y, COLORREF colorKey);
