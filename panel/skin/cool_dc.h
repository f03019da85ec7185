// The skinned windows' device contexts: CCoolDC binds GradientFill, AlphaBlend and
// TransparentBlt of "msimg32.dll" at run time, with its own versions where the system lacks
// them; CCoolPaintDC is the same context opened with BeginPaint.
#pragma once

#include "platform/gui/mfc/afxwin.h"

using GradientFillProc = BOOL (*)(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG);
using AlphaBlendProc = BOOL (*)(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION);
using TransparentBltProc = BOOL (*)(HDC, int, int, int, int, HDC, int, int, int, int, UINT);

class CCoolDC : public CDC {
public:
    // Binds the three entries when they are not bound (the first live context binds them).
    CCoolDC();
    // The last live context frees "msimg32.dll" and forgets the entries.
    ~CCoolDC() override;

    BOOL GradientFill(TRIVERTEX* pVertices, ULONG nVertices, void* pMesh, ULONG nMeshElements,
                      DWORD dwMode);
    BOOL AlphaBlend(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                    int nSrcWidth, int nSrcHeight, BYTE alphaFormat, BYTE constantAlpha);
    // The destination size is also the source size.
    BOOL TransparentBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                        UINT colorKey);

    // Painting a window with this context: BeginPaint's context attached, EndPaint and detach.
    BOOL BeginPaint(CWnd* pWnd);
    void EndPaint();
    const PAINTSTRUCT& GetPaintStruct() const { return m_ps; }

    // The bound entries (null while no context lives) and the level they were chosen for.
    static GradientFillProc GradientEntry() { return s_pfnGradient; }
    static AlphaBlendProc AlphaBlendEntry() { return s_pfnAlphaBlend; }
    static TransparentBltProc TransparentEntry() { return s_pfnTransparent; }
    static bool UsesOwnGradient() { return s_pfnGradient == &OwnGradientFill; }
    static int GetLiveCount() { return s_nLive; }
    static int VersionLevel();
    // Forgets the level, so the next binding asks the system again (a new process would).
    static void ForgetVersionLevel() { s_nLevel = 0; }

    // Where the system has none: rectangle gradients one pixel row or column at a time (no
    // triangles), a plain copy for blending, and a colour key through a monochrome mask.
    static BOOL OwnGradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh,
                                ULONG nMesh, ULONG ulMode);
    static BOOL OwnAlphaBlend(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc,
                              int xSrc, int ySrc, int wSrc, int hSrc, BLENDFUNCTION blend);
    static BOOL OwnTransparentBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest,
                                  HDC hdcSrc, int xSrc, int ySrc, int wSrc, int hSrc,
                                  UINT colorKey);

protected:
    HWND m_hWnd = nullptr;
    PAINTSTRUCT m_ps{};

private:
    static int s_nLive;
    static int s_nLevel;
    static HMODULE s_hMsimg32;
    static GradientFillProc s_pfnGradient;
    static AlphaBlendProc s_pfnAlphaBlend;
    static TransparentBltProc s_pfnTransparent;
};

// A window's paint context: BeginPaint when made (MFC's resource exception when it gives no
// context), EndPaint when gone.
class CCoolPaintDC : public CCoolDC {
public:
    explicit CCoolPaintDC(CWnd* pWnd);
    ~CCoolPaintDC() override;
};
