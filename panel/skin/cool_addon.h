// The skin add-on: the second base of every skinned window of the control panel. It holds the
// window's colour scheme, appearance flags, look state, light point, alpha values and anchoring
// record, owns the toolkit-wide fonts and the run-time bound SetLayeredWindowAttributes entry,
// and answers the skin messages through which skinned windows hand their schemes to each other.
#pragma once

#include "platform/gui/mfc/afxwin.h"

class CCoolBitmap;

// The skin messages (wParam, lParam as noted; each answers 1 unless said otherwise).
#define WM_COOL_SETCOLOR 0x0500      // colour index 0-11, COLORREF
#define WM_COOL_GETCOLOR 0x0501      // colour index, COLORREF* out
#define WM_COOL_SETLIGHTPOINT 0x0502 // 0, POINT* in the receiver's client coordinates
#define WM_COOL_SETFLAGS 0x0504      // 0, external flags
#define WM_COOL_GETFLAGS 0x0505      // 0, DWORD* out
#define WM_COOL_SYSCOLORS 0x0506     // 0, 0: take the system's colours
#define WM_COOL_GETBKBITMAP 0x050E   // 0, CCoolBitmap** out; answers whether it was written
#define WM_COOL_GETBKRECT 0x050F     // 0, RECT* out (screen); answers 1 when written
#define WM_COOL_GETANCHOR 0x0511     // 0, COOL_ANCHOR* out

// Colour slots of the scheme.
enum CoolColor {
    COOL_FACE = 0,
    COOL_LIGHT = 1,
    COOL_DARK = 2,
    COOL_ACCENT_DARK = 3,
    COOL_ACCENT = 4,
    COOL_ACCENT_LIGHT = 5,
    COOL_ACCENT_BRIGHT = 6,
    COOL_TEXT_HIGHLIGHT = 7,
    COOL_TEXT = 8,
    COOL_TEXT_DIM = 9,
    COOL_SIGNAL1 = 10,
    COOL_SIGNAL2 = 11,
    COOL_COLORS = 12
};

// External appearance flags.
#define COOL_LITBACKGROUND 0x01 // lit gradient background (clear: solid face colour)
#define COOL_EMBOSSED 0x04      // text drawn embossed
#define COOL_DERIVE 0x08        // setting colour 0, 4 or 8 derives its shades
#define COOL_OWNFRAME 0x10      // a top-level window draws its own frame and caption
#define COOL_TABCAPTION 0x20    // the caption lies in the tab row (sheet only)

// Anchor flags.
#define COOL_ANCHOR_LEFT 0x01
#define COOL_ANCHOR_TOP 0x02
#define COOL_ANCHOR_FIXEDHEIGHT 0x10
#define COOL_ANCHOR_FIXEDWIDTH 0x20
#define COOL_ANCHOR_UNCAPTURED 0x80000000u

// Where a control sits in its parent's client area, measured at its first paint (the answer of
// WM_COOL_GETANCHOR).
struct COOL_ANCHOR {
    LONG flags;       // COOL_ANCHOR_*
    LONG left;        // from the parent's client left edge
    LONG rightMargin; // from the parent's client right edge
    LONG top;
    LONG bottomMargin;
    LONG width;
    LONG height;
};
static_assert(sizeof(COOL_ANCHOR) == 28);

using SetLayeredWindowAttributesProc = BOOL (*)(HWND, COLORREF, BYTE, DWORD);

class CCoolAddOn {
public:
    CCoolAddOn();
    virtual ~CCoolAddOn();
    CCoolAddOn(const CCoolAddOn&) = delete;
    CCoolAddOn& operator=(const CCoolAddOn&) = delete;

    // Stores slot nIndex (0-11; others store nothing), derives its shades while COOL_DERIVE is
    // set, then OnSchemeChanged.
    virtual void SetColor(int nIndex, COLORREF color);
    // Takes the external flags (bits 0x01 and 0x04-0x20), then OnSchemeChanged.
    virtual void SetFlags(DWORD dwFlags);
    // The class's look variant: FALSE where the class has none or the state is out of its range.
    virtual BOOL SetLook(int nLook);
    // A container's cached background (may be null) and the screen rectangle it covers.
    virtual BOOL GetBkBitmap(CCoolBitmap** ppBitmap);
    virtual BOOL GetBkRect(LPRECT lpRect);
    virtual BOOL SetAlpha(BYTE alpha);
    // Drops what a class rendered from the scheme, so the next paint renders it again.
    virtual void OnSchemeChanged() {}

    void GetColor(int nIndex, COLORREF* pColor) const;
    // Slot nIndex for drawing (0 outside 0-11).
    COLORREF Color(int nIndex) const;
    void SetLightPoint(POINT point);
    void GetLightPoint(POINT* pPoint) const;
    DWORD GetFlags() const;
    int GetLook() const { return static_cast<int>((m_dwFlags >> 6) & 3); }
    // The system's colours in slots 0-9 (slots 10 and 11 keep theirs), nothing derived.
    void SetSystemScheme();
    BOOL IsLayeredAlpha() const;
    BYTE GetBlend() const { return m_nBlend; }
    BYTE GetAlpha() const { return m_nAlpha; }

    // Each channel times the factor, what overflows 255 shared out over the three channels.
    static COLORREF ScaleColor(COLORREF color, float factor);
    // The icon of skinned top-level windows: the main window's small icon, else the system's.
    static HICON GetAppIcon();
    // The toolkit's fonts (null where none could be made) and layering entry.
    static CFont* GetBoldFont() { return s_pBoldFont; }
    static CFont* GetNormalFont() { return s_pNormalFont; }
    static SetLayeredWindowAttributesProc GetLayeredEntry() { return s_pfnSetLayered; }
    static int GetInstanceCount() { return s_nInstances; }

    // A child's light point for the container's: the container's lighting direction scaled to
    // the child's size. `child` is in the container's client coordinates, `width` and `height`
    // are the container's client size (either 0: the light point is only moved, not scaled).
    static POINT ChildLightPoint(const RECT& child, POINT light, int width, int height);
    // Hands this scheme to every direct child of `container`: the twelve colours, the scaled
    // light point, the flags, the shared normal font when `withFont`; then invalidates it.
    void RecolorChildren(CWnd* container, BOOL withFont) const;
    // The background the parent of `child` shows (WM_COOL_GETBKBITMAP, then WM_COOL_GETBKRECT):
    // the bitmap, and its screen rectangle in `rect`; null when the parent gives none.
    static CCoolBitmap* ParentBackground(CWnd* child, RECT* rect);

    // The anchoring record; CaptureAnchor measures it on the first call.
    const COOL_ANCHOR& GetAnchor() const { return m_anchor; }
    void CaptureAnchor(CWnd* pWnd);

    // The answers every skinned window gives: WM_COOL_SETCOLOR, GETCOLOR, SETLIGHTPOINT,
    // SETFLAGS and GETFLAGS, and (for controls) WM_COOL_GETANCHOR. FALSE for other messages.
    BOOL AnswerSchemeMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    BOOL AnswerAnchorMessage(UINT message, LPARAM lParam, LRESULT* pResult) const;

protected:
    // Internal flags: bit 0 solid background, bits 1-4 external bits 0x04-0x20, bits 6-7 the
    // look state.
    DWORD m_dwFlags = 0;
    COOL_ANCHOR m_anchor{static_cast<LONG>(0x80000033u), -1, -1, -1, -1, -1, -1};
    LPWSTR m_pszHoverText = nullptr; // not used: controls report their id instead
    COLORREF m_colors[COOL_COLORS]{};
    POINT m_lightPoint{0, 0};
    BYTE m_nBlend = 255; // opacity of a class's face or background bitmaps
    BYTE m_nAlpha = 255; // window alpha, 255 = not layered

    void StoreLook(int nLook) { m_dwFlags = (m_dwFlags & ~0xC0u) | ((nLook & 3u) << 6); }

private:
    static int s_nInstances;
    static CFont* s_pBoldFont;
    static CFont* s_pNormalFont;
    static HMODULE s_hUser32;
    static SetLayeredWindowAttributesProc s_pfnSetLayered;
};
