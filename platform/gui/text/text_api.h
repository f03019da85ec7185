// Fonts and text as the system's programs draw it: logical fonts realised from metric-compatible
// faces at 96 DPI, text metrics and extents, TextOut and ExtTextOut with the DC's
// alignment, colours and background mode, tabbed text, grey text and DrawText with its
// formats (word break, single line, alignment, ellipses, mnemonic prefixes, tabs, measuring).
#pragma once

#include "platform/gui/gdi/windef.h"
#include "platform/gui/text/text_types.h"

// Creating a font always succeeds for a valid record: an unknown face takes the family its
// pitch and family bits suggest.
HFONT CreateFontIndirectW(const LOGFONTW* lplf);
HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                  DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                  DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily,
                  LPCWSTR pszFaceName);

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm);
// The selected font's face name; with a null buffer, its length with the terminator.
int GetTextFaceW(HDC hdc, int c, LPWSTR lpName);
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
// How many characters fit in nMaxExtent (lpnFit) and the extent after each (lpnDx).
BOOL GetTextExtentExPointW(HDC hdc, LPCWSTR lpszString, int cchString, int nMaxExtent, LPINT lpnFit,
                           LPINT lpnDx, LPSIZE lpSize);
BOOL GetCharWidth32W(HDC hdc, UINT iFirst, UINT iLast, LPINT lpBuffer);

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
// ETO_OPAQUE fills lprect with the background colour (the string may then be null);
// ETO_CLIPPED clips to it. lpDx holds one advance per character.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                 const INT* lpDx);
// Tab stops: none given = every 8 average character widths; one = that interval; more =
// those positions (from nTabOrigin), then every last interval. The answer packs the height
// in the high word and the width in the low word.
LONG TabbedTextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int chCount, int nTabPositions,
                    const INT* lpnTabStopPositions, int nTabOrigin);
DWORD GetTabbedTextExtentW(HDC hdc, LPCWSTR lpString, int chCount, int nTabPositions,
                           const INT* lpnTabStopPositions);
// Draws the string (lpData, nCount) or what lpOutputFunc draws into a monochrome bitmap of
// nWidth x nHeight, in the system's grey-text colour.
BOOL GrayStringW(HDC hDC, HBRUSH hBrush, GRAYSTRINGPROC lpOutputFunc, LPARAM lpData, int nCount,
                 int X, int Y, int nWidth, int nHeight);

// The height of the text drawn (from the rectangle's top to the text's bottom with
// DT_VCENTER or DT_BOTTOM); 0 on failure and for an empty string. DT_CALCRECT measures
// instead of drawing and moves the rectangle's right and bottom edges.
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);
int DrawTextExW(HDC hdc, LPWSTR lpchText, int cchText, LPRECT lprc, UINT format,
                LPDRAWTEXTPARAMS lpdtp);
