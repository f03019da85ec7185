// The skin add-on's scheme: colours and their derived shades, flags, light point, alpha, the
// system scheme and the toolkit-wide fonts and layering entry.
#include "panel/skin/cool_addon.h"

#include <algorithm>

#include "platform/gui/gdi/system_params.h"
#include "platform/win32/libloaderapi.h"

int CCoolAddOn::s_nInstances = 0;
CFont* CCoolAddOn::s_pBoldFont = nullptr;
CFont* CCoolAddOn::s_pNormalFont = nullptr;
HMODULE CCoolAddOn::s_hUser32 = nullptr;
SetLayeredWindowAttributesProc CCoolAddOn::s_pfnSetLayered = nullptr;

namespace {

constexpr DWORD kDeriveBit = 0x04; // internal form of COOL_DERIVE

// The first of the toolkit's faces that gives a font of this weight and height.
CFont* MakeSharedFont(LONG weight, LONG height) {
    static const char16_t* const kFaces[] = {u"MS Shell Dlg 2", u"Arial Unicode MS", u"Tahoma"};
    for (const char16_t* face : kFaces) {
        LOGFONTW log{};
        log.lfHeight = height;
        log.lfWeight = weight;
        log.lfCharSet = ANSI_CHARSET;
        log.lfQuality = NONANTIALIASED_QUALITY;
        std::char_traits<char16_t>::copy(log.lfFaceName, face,
                                         std::char_traits<char16_t>::length(face));
        auto font = new CFont;
        if (font->CreateFontIndirect(&log))
            return font;
        delete font;
    }
    return nullptr;
}

} // namespace

CCoolAddOn::CCoolAddOn() {
    m_dwFlags = kDeriveBit;
    SetColor(COOL_FACE, RGB(55, 68, 89));
    SetColor(COOL_TEXT, RGB(250, 182, 107));
    SetColor(COOL_ACCENT, RGB(0, 120, 180));
    SetColor(COOL_SIGNAL2, RGB(255, 0, 0));
    SetColor(COOL_SIGNAL1, RGB(0, 255, 0));
    if (s_nInstances == 0) {
        if (s_pfnSetLayered == nullptr) {
            s_hUser32 = LoadLibraryW(u"user32.dll");
            if (s_hUser32 != nullptr)
                s_pfnSetLayered = ExportedRoutine<SetLayeredWindowAttributesProc>(
                    GetProcAddress(s_hUser32, "SetLayeredWindowAttributes"));
        }
        s_pBoldFont = MakeSharedFont(FW_BOLD, -14);
        s_pNormalFont = MakeSharedFont(FW_NORMAL, -11);
    }
    ++s_nInstances;
}

CCoolAddOn::~CCoolAddOn() {
    if (--s_nInstances > 0)
        return;
    delete s_pNormalFont;
    s_pNormalFont = nullptr;
    delete s_pBoldFont;
    s_pBoldFont = nullptr;
    if (s_hUser32 != nullptr)
        FreeLibrary(s_hUser32);
    s_hUser32 = nullptr;
    s_pfnSetLayered = nullptr;
}

COLORREF CCoolAddOn::ScaleColor(COLORREF color, float factor) {
    const unsigned channels[3] = {GetRValue(color), GetGValue(color), GetBValue(color)};
    unsigned scaled[3];
    unsigned excess = 0;
    for (int i = 0; i < 3; ++i) {
        scaled[i] = static_cast<unsigned>(static_cast<float>(channels[i]) * factor + 0.5f) & 0xFFFF;
        excess += std::max(scaled[i], 255u) - 255;
    }
    const unsigned share = excess / 3;
    for (unsigned& s : scaled)
        s = std::min(s + share, 255u);
    return RGB(scaled[0], scaled[1], scaled[2]);
}

void CCoolAddOn::SetColor(int nIndex, COLORREF color) {
    if (nIndex >= 0 && nIndex < COOL_COLORS) {
        m_colors[nIndex] = color;
        if (m_dwFlags & kDeriveBit) {
            switch (nIndex) {
            case COOL_FACE:
                m_colors[COOL_DARK] = ScaleColor(color, 0.5f);
                m_colors[COOL_LIGHT] = ScaleColor(color, 1.7f);
                break;
            case COOL_ACCENT:
                m_colors[COOL_ACCENT_DARK] = ScaleColor(color, 0.5f);
                m_colors[COOL_ACCENT_LIGHT] = ScaleColor(color, 1.5f);
                m_colors[COOL_ACCENT_BRIGHT] = ScaleColor(color, 3.0f);
                break;
            case COOL_TEXT:
                m_colors[COOL_TEXT_DIM] = ScaleColor(color, 0.5f);
                m_colors[COOL_TEXT_HIGHLIGHT] = ScaleColor(color, 2.0f);
                break;
            default:
                break;
            }
        }
    }
    OnSchemeChanged();
}

void CCoolAddOn::GetColor(int nIndex, COLORREF* pColor) const {
    if (pColor != nullptr && nIndex >= 0 && nIndex < COOL_COLORS)
        *pColor = m_colors[nIndex];
}

COLORREF CCoolAddOn::Color(int nIndex) const {
    return nIndex >= 0 && nIndex < COOL_COLORS ? m_colors[nIndex] : 0;
}

void CCoolAddOn::SetFlags(DWORD dwFlags) {
    const DWORD internal = ((dwFlags & COOL_LITBACKGROUND) ? 0 : 1) | ((dwFlags >> 1) & 0x1E);
    m_dwFlags = (m_dwFlags & ~0x1Fu) | internal;
    OnSchemeChanged();
}

DWORD CCoolAddOn::GetFlags() const {
    return ((m_dwFlags & 0x1E) << 1) | ((m_dwFlags & 1) ? 0 : COOL_LITBACKGROUND);
}

BOOL CCoolAddOn::SetLook(int) {
    return FALSE;
}

BOOL CCoolAddOn::GetBkBitmap(CCoolBitmap** ppBitmap) {
    if (ppBitmap != nullptr)
        *ppBitmap = nullptr;
    return FALSE;
}

BOOL CCoolAddOn::GetBkRect(LPRECT) {
    return FALSE;
}

BOOL CCoolAddOn::SetAlpha(BYTE alpha) {
    m_nAlpha = alpha;
    return FALSE;
}

void CCoolAddOn::SetLightPoint(POINT point) {
    m_lightPoint = point;
    OnSchemeChanged();
}

void CCoolAddOn::GetLightPoint(POINT* pPoint) const {
    if (pPoint != nullptr)
        *pPoint = m_lightPoint;
}

void CCoolAddOn::SetSystemScheme() {
    const DWORD derive = m_dwFlags & kDeriveBit;
    m_dwFlags &= ~kDeriveBit;
    SetColor(COOL_FACE, GetSysColor(COLOR_BTNFACE));
    SetColor(COOL_DARK, GetSysColor(COLOR_BTNSHADOW));
    SetColor(COOL_LIGHT, GetSysColor(COLOR_BTNHIGHLIGHT));
    SetColor(COOL_TEXT, GetSysColor(COLOR_BTNTEXT));
    SetColor(COOL_TEXT_DIM, GetSysColor(COLOR_GRAYTEXT));
    SetColor(COOL_TEXT_HIGHLIGHT, GetSysColor(COLOR_HIGHLIGHTTEXT));
    const COLORREF caption = GetSysColor(COLOR_ACTIVECAPTION);
    SetColor(COOL_ACCENT_BRIGHT, ScaleColor(caption, 6.0f));
    SetColor(COOL_ACCENT_LIGHT, ScaleColor(caption, 3.0f));
    SetColor(COOL_ACCENT_DARK, ScaleColor(caption, 0.75f));
    SetColor(COOL_ACCENT, ScaleColor(caption, 1.5f));
    m_dwFlags |= derive;
    OnSchemeChanged();
}

BOOL CCoolAddOn::IsLayeredAlpha() const {
    return s_pfnSetLayered != nullptr && m_nAlpha != 255;
}

HICON CCoolAddOn::GetAppIcon() {
    if (CWnd* main = AfxGetMainWnd(); main != nullptr && main->m_hWnd != nullptr) {
        if (auto icon = reinterpret_cast<HICON>(main->SendMessage(WM_GETICON, ICON_SMALL)))
            return icon;
    }
    return LoadIconW(nullptr, IDI_APPLICATION);
}
