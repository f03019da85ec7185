// The attribute routines of device contexts: colours, modes, origins and coordinate
// conversion.
#include "platform/gui/gdi/dc.h"
#include "platform/gui/gdi/wingdi.h"

using namespace platform::gui::gdi;

namespace {

// Replaces one attribute and answers the old value, or `failure` for a handle that is no DC.
template <class T, class V>
T Exchange(HDC hdc, T DcState::*field, V value, T failure) {
    // The lock is held from the lookup to the write, so another caller using the same lock can
    // neither change the field between reading the old value and storing the new one nor see a
    // half-done exchange.
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return failure;
    T old = dc->MutableState().*field;
    // The value has its own template type, so a plain int or COLORREF argument is converted to the
    // field's type here. T is deduced from both the field and the failure value, so those two must
    // match exactly.
    dc->MutableState().*field = static_cast<T>(value);
    return old;
}

// The getters' counterpart of Exchange. It goes through State() instead of MutableState(), since
// nothing is changed, and uses the same failure value as the matching setter.
template <class T>
T Read(HDC hdc, T DcState::*field, T failure) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    return dc ? dc->State().*field : failure;
}

// Serves both the setters and the offset routines: `offset` decides whether x and y replace the
// point or are added to it. With a stored origin of (10, 20), an offset of (5, -3) leaves (15, 17)
// and hands (10, 20) back through `old`. A null `old` is allowed and only means that the caller
// does not want the former value.
BOOL SetPoint(HDC hdc, POINT DcState::*field, int x, int y, LPPOINT old, bool offset) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return FALSE;
    POINT& p = dc->MutableState().*field;
    // Must come before the assignment below, because p refers to the stored point itself and its
    // old value is lost once that runs.
    if (old)
        *old = p;
    p = offset ? POINT{p.x + x, p.y + y} : POINT{x, y};
    return TRUE;
}

// Unlike `old` in SetPoint, a null `out` is a failure here, as there would be nowhere to put the
// answer.
BOOL GetPoint(HDC hdc, POINT DcState::*field, LPPOINT out) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc || !out)
        return FALSE;
    *out = dc->State().*field;
    return TRUE;
}

} // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    return Exchange(hdc, &DcState::textColor, color, CLR_INVALID);
}
COLORREF GetTextColor(HDC hdc) {
    return Read(hdc, &DcState::textColor, CLR_INVALID);
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
    return Exchange(hdc, &DcState::bkColor, color, CLR_INVALID);
}
COLORREF GetBkColor(HDC hdc) {
    return Read(hdc, &DcState::bkColor, CLR_INVALID);
}
int SetBkMode(HDC hdc, int mode) {
    // The mode is checked before the handle is looked up, so a bad mode leaves the DC unchanged.
    // Zero is not a valid mode, which lets it stand for failure without ambiguity.
    if (mode != TRANSPARENT && mode != OPAQUE)
        return 0;
    return Exchange(hdc, &DcState::bkMode, mode, 0);
}
int GetBkMode(HDC hdc) {
    return Read(hdc, &DcState::bkMode, 0);
}
int SetROP2(HDC hdc, int rop2) {
    // The raster operation codes are consecutive, so a range test from R2_BLACK (1) to R2_WHITE
    // (16) accepts exactly the sixteen of them.
    if (rop2 < R2_BLACK || rop2 > R2_WHITE)
        return 0;
    return Exchange(hdc, &DcState::rop2, rop2, 0);
}
int GetROP2(HDC hdc) {
    return Read(hdc, &DcState::rop2, 0);
}
int SetStretchBltMode(HDC hdc, int mode) {
    // The mode stored here is read again by StretchBlt, where BLACKONWHITE and WHITEONBLACK merge
    // the source pixels that shrinking drops and the other modes take one sample.
    if (mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    return Exchange(hdc, &DcState::stretchMode, mode, 0);
}
int GetStretchBltMode(HDC hdc) {
    return Read(hdc, &DcState::stretchMode, 0);
}
int SetPolyFillMode(HDC hdc, int mode) {
    if (mode != ALTERNATE && mode != WINDING)
        return 0;
    return Exchange(hdc, &DcState::polyFillMode, mode, 0);
}
int GetPolyFillMode(HDC hdc) {
    return Read(hdc, &DcState::polyFillMode, 0);
}
COLORREF SetDCBrushColor(HDC hdc, COLORREF color) {
    return Exchange(hdc, &DcState::dcBrushColor, color, CLR_INVALID);
}
COLORREF GetDCBrushColor(HDC hdc) {
    return Read(hdc, &DcState::dcBrushColor, CLR_INVALID);
}
COLORREF SetDCPenColor(HDC hdc, COLORREF color) {
    return Exchange(hdc, &DcState::dcPenColor, color, CLR_INVALID);
}
COLORREF GetDCPenColor(HDC hdc) {
    return Read(hdc, &DcState::dcPenColor, CLR_INVALID);
}

UINT SetTextAlign(HDC hdc, UINT align) {
    // The alignment flags are stored unchecked. Zero is a valid combination, so failure is
    // GDI_ERROR, cast so that its type agrees with the field's.
    return Exchange(hdc, &DcState::textAlign, align, static_cast<UINT>(GDI_ERROR));
}
UINT GetTextAlign(HDC hdc) {
    return Read(hdc, &DcState::textAlign, static_cast<UINT>(GDI_ERROR));
}
int SetTextCharacterExtra(HDC hdc, int extra) {
    // Zero and negative spacing are legal values, so failure is reported with the lowest int
    // instead of 0.
    return Exchange(hdc, &DcState::textCharExtra, extra, static_cast<int>(0x80000000));
}
int GetTextCharacterExtra(HDC hdc) {
    return Read(hdc, &DcState::textCharExtra, static_cast<int>(0x80000000));
}

// Only MM_TEXT (one logical unit per pixel) is offered.
int SetMapMode(HDC hdc, int mode) {
    GdiGuard guard(GdiLock());
    // Nothing is stored: as MM_TEXT is the only mode, it is both the new mode and the previous one
    // that a successful call must answer.
    return Find<DcObject>(hdc) && mode == MM_TEXT ? MM_TEXT : 0;
}
int GetMapMode(HDC hdc) {
    GdiGuard guard(GdiLock());
    return Find<DcObject>(hdc) ? MM_TEXT : 0;
}

BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return SetPoint(hdc, &DcState::brushOrg, x, y, lppt, false);
}
BOOL GetBrushOrgEx(HDC hdc, LPPOINT lppt) {
    return GetPoint(hdc, &DcState::brushOrg, lppt);
}
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return SetPoint(hdc, &DcState::viewportOrg, x, y, lppt, false);
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppoint) {
    return GetPoint(hdc, &DcState::viewportOrg, lppoint);
}
BOOL OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return SetPoint(hdc, &DcState::viewportOrg, x, y, lppt, true);
}
BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return SetPoint(hdc, &DcState::windowOrg, x, y, lppt, false);
}
BOOL GetWindowOrgEx(HDC hdc, LPPOINT lppoint) {
    return GetPoint(hdc, &DcState::windowOrg, lppoint);
}
BOOL OffsetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    return SetPoint(hdc, &DcState::windowOrg, x, y, lppt, true);
}

BOOL LPtoDP(HDC hdc, LPPOINT lppt, int c) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    // A count of zero or less succeeds on a valid DC without touching the array, so a null pointer
    // is accepted in that case only.
    if (!dc || (c > 0 && !lppt))
        return FALSE;
    for (int i = 0; i < c; ++i)
        lppt[i] = dc->ToDevice(lppt[i]);
    return TRUE;
}

BOOL DPtoLP(HDC hdc, LPPOINT lppt, int c) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc || (c > 0 && !lppt))
        return FALSE;
    // With MM_TEXT as the only mode, the mapping is a pure shift, so the device position of
    // logical (0, 0) is the whole offset, and subtracting it inverts LPtoDP. If that position is
    // (30, 10), device point (35, 12) becomes logical (5, 2). A mapping mode with scaling would
    // break this shortcut.
    const POINT zero = dc->ToDevice(POINT{0, 0});
    for (int i = 0; i < c; ++i)
        lppt[i] = POINT{lppt[i].x - zero.x, lppt[i].y - zero.y};
    return TRUE;
}

BOOL GetDCOrgEx(HDC hdc, LPPOINT lppt) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc || !lppt)
        return FALSE;
    *lppt = dc->DeviceOrigin();
    return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
    // Only records the current position and draws nothing; the former position goes to lppt when
    // that is not null.
    return SetPoint(hdc, &DcState::position, x, y, lppt, false);
}
BOOL GetCurrentPositionEx(HDC hdc, LPPOINT lppt) {
    return GetPoint(hdc, &DcState::position, lppt);
}
