// CCoolDC: the run-time binding of "msimg32.dll" and the context's drawing members; the own
// replacements are in cool_dc_fallbacks.cpp.
#include "panel/skin/cool_dc.h"

#include "panel/skin/windows_level.h"
#include "platform/win32/libloaderapi.h"

int CCoolDC::s_nLive = 0;
int CCoolDC::s_nLevel = 0;
HMODULE CCoolDC::s_hMsimg32 = nullptr;
GradientFillProc CCoolDC::s_pfnGradient = nullptr;
AlphaBlendProc CCoolDC::s_pfnAlphaBlend = nullptr;
TransparentBltProc CCoolDC::s_pfnTransparent = nullptr;

int CCoolDC::VersionLevel() {
    if (s_nLevel == 0)
        s_nLevel = QueryWindowsLevel();
    return s_nLevel;
}

CCoolDC::CCoolDC() {
    if (s_pfnGradient == nullptr) {
        s_hMsimg32 = LoadLibraryW(u"msimg32.dll");
        if (s_hMsimg32 != nullptr) {
            // A library that lacks one of the entries leaves the own version in its place.
            s_pfnGradient =
                ExportedRoutine<GradientFillProc>(GetProcAddress(s_hMsimg32, "GradientFill"));
            s_pfnAlphaBlend =
                ExportedRoutine<AlphaBlendProc>(GetProcAddress(s_hMsimg32, "AlphaBlend"));
            s_pfnTransparent = VersionLevel() == 5
                                   ? ExportedRoutine<TransparentBltProc>(
                                         GetProcAddress(s_hMsimg32, "TransparentBlt"))
                                   : nullptr;
        }
        if (s_pfnGradient == nullptr)
            s_pfnGradient = &OwnGradientFill;
        if (s_pfnAlphaBlend == nullptr)
            s_pfnAlphaBlend = &OwnAlphaBlend;
        if (s_pfnTransparent == nullptr)
            s_pfnTransparent = &OwnTransparentBlt;
    }
    ++s_nLive;
}

CCoolDC::~CCoolDC() {
    if (--s_nLive > 0)
        return;
    if (s_hMsimg32 != nullptr)
        FreeLibrary(s_hMsimg32);
    s_hMsimg32 = nullptr;
    s_pfnGradient = nullptr;
    s_pfnAlphaBlend = nullptr;
    s_pfnTransparent = nullptr;
}

BOOL CCoolDC::GradientFill(TRIVERTEX* pVertices, ULONG nVertices, void* pMesh, ULONG nMeshElements,
                           DWORD dwMode) {
    return s_pfnGradient(m_hDC, pVertices, nVertices, pMesh, nMeshElements, dwMode);
}

BOOL CCoolDC::AlphaBlend(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                         int nSrcWidth, int nSrcHeight, BYTE alphaFormat, BYTE constantAlpha) {
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, constantAlpha, alphaFormat};
    return s_pfnAlphaBlend(m_hDC, x, y, nWidth, nHeight,
                           pSrcDC != nullptr ? pSrcDC->m_hDC : nullptr, xSrc, ySrc, nSrcWidth,
                           nSrcHeight, blend);
}

BOOL CCoolDC::TransparentBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                             UINT colorKey) {
    return s_pfnTransparent(m_hDC, x, y, nWidth, nHeight,
                            pSrcDC != nullptr ? pSrcDC->m_hDC : nullptr, xSrc, ySrc, nWidth,
                            nHeight, colorKey);
}

BOOL CCoolDC::BeginPaint(CWnd* pWnd) {
    m_hWnd = pWnd != nullptr ? pWnd->m_hWnd : nullptr;
    return Attach(::BeginPaint(m_hWnd, &m_ps));
}

void CCoolDC::EndPaint() {
    if (m_hWnd != nullptr)
        ::EndPaint(m_hWnd, &m_ps);
    Detach();
}

// A failing BeginPaint leaves the context empty (its drawing calls then draw nothing).
CCoolPaintDC::CCoolPaintDC(CWnd* pWnd) {
    BeginPaint(pWnd);
}

CCoolPaintDC::~CCoolPaintDC() {
    EndPaint();
}
