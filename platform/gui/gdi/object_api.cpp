// The object routines of GDI: stock objects, selection, deletion, GetObject, and creating,
// deleting, saving and restoring device contexts.
#include <algorithm>
#include <cstring>

#include "platform/gui/gdi/dc.h"
#include "platform/gui/gdi/screen.h"
#include "platform/gui/gdi/stock.h"
#include "platform/gui/gdi/wingdi.h"

using namespace platform::gui::gdi;

namespace {

// Copies a record into the caller's buffer: its size when the buffer is null, 0 when the
// buffer is too small for what must be written.
template <class T>
int CopyOut(const T& record, int size, LPVOID out) {
    // A null buffer is a size query, so the size argument is ignored and may be anything.
    if (!out)
        return static_cast<int>(sizeof(T));
    if (size <= 0)
        return 0;
    // A short buffer gets the front part of the record rather than a failure: size 8 with a
    // 16-byte record copies 8 bytes and returns 8. A caller that needs the whole record must check
    // the size itself, as GetObjectW does for bitmaps.
    const auto n = std::min(static_cast<std::size_t>(size), sizeof(T));
    std::memcpy(out, &record, n);
    return static_cast<int>(n);
}

} // namespace

HGDIOBJ GetStockObject(int i) {
    return StockObject(i);
}

// The kind of the object, not the caller, decides which part of the DC state is replaced. The
// handle it replaces is returned so that the caller can select it back later; null means that
// nothing was selected. Regions are the exception to this return value.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    Object* object = FindAnyObject(h);
    if (!dc || !object)
        return nullptr;
    switch (object->Kind()) {
    case ObjectKind::Brush: {
        // Read the old handle first, because SetSelected overwrites it.
        HGDIOBJ old = dc->State().brush;
        dc->SetSelected(&DcState::brush, static_cast<HBRUSH>(h));
        return old;
    }
    case ObjectKind::Pen: {
        HGDIOBJ old = dc->State().pen;
        dc->SetSelected(&DcState::pen, static_cast<HPEN>(h));
        return old;
    }
    case ObjectKind::Font: {
        HGDIOBJ old = dc->State().font;
        dc->SetSelected(&DcState::font, static_cast<HFONT>(h));
        return old;
    }
    case ObjectKind::Bitmap: {
        auto* bitmap = static_cast<BitmapObject*>(object);
        if (!dc->Memory())
            return nullptr;
        // A bitmap already held by another DC is refused, which keeps it in one DC at a time.
        if (bitmap->selectedInto && bitmap->selectedInto != hdc)
            return nullptr;
        HBITMAP oldHandle = dc->State().bitmap;
        if (oldHandle == h)
            return h;
        // Free the outgoing bitmap, or its stale mark would make every other DC refuse it. The
        // lookup can fail, in which case there is no mark to clear.
        if (auto* old = Find<BitmapObject>(oldHandle); old && old->selectedInto == hdc)
            old->selectedInto = nullptr;
        dc->SetSelected(&DcState::bitmap, static_cast<HBITMAP>(h));
        // A stock bitmap is left unmarked, so several memory DCs can have it selected at once.
        if (!bitmap->stock)
            bitmap->selectedInto = hdc;
        return oldHandle;
    }
    case ObjectKind::Region: {
        // The result is the integer from SelectClipRgn cast to a handle. It is not the previous
        // region and must not be selected back.
        const int result = SelectClipRgn(hdc, static_cast<HRGN>(h));
        return reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(result));
    }
    default:
        return nullptr;
    }
}

// Device contexts go through DeleteDC instead, and icons are refused here too. The checks matter
// because RemoveObject itself looks at neither the stock flag nor the reference count.
BOOL DeleteObject(HGDIOBJ ho) {
    GdiGuard guard(GdiLock());
    Object* object = FindAnyObject(ho);
    if (!object || object->Kind() == ObjectKind::Dc || object->Kind() == ObjectKind::Icon)
        return FALSE;
    if (object->stock)
        return TRUE;
    // Still selected in a current or saved DC state; the object stays alive and the caller may try
    // again after deselecting it.
    if (object->references > 0)
        return FALSE;
    return RemoveObject(ho) ? TRUE : FALSE;
}

int GetObjectW(HANDLE h, int c, LPVOID pv) {
    GdiGuard guard(GdiLock());
    Object* object = FindAnyObject(h);
    if (!object)
        return 0;
    switch (object->Kind()) {
    case ObjectKind::Bitmap: {
        auto* bitmap = static_cast<BitmapObject*>(object);
        const Surface& s = *bitmap->surface;
        // Only a DIB section exposes its pixels. The pointer leads into the surface's own memory,
        // so it is good only as long as the bitmap exists.
        BITMAP bm{0,
                  s.Width(),
                  s.Height(),
                  static_cast<LONG>(s.RowBytes()),
                  1,
                  static_cast<WORD>(s.BitsPerPixel()),
                  bitmap->dibHeader ? const_cast<BYTE*>(s.Memory()) : nullptr};
        // A DIB section answers a size query with the size of DIBSECTION, but a caller that passes
        // a buffer with room for only a BITMAP still gets the plain BITMAP below.
        if (bitmap->dibHeader && (!pv || c >= static_cast<int>(sizeof(DIBSECTION)))) {
            DIBSECTION ds{};
            ds.dsBm = bm;
            ds.dsBmih = *bitmap->dibHeader;
            return CopyOut(ds, c, pv);
        }
        // Unlike the other kinds, a bitmap record is never cut short: a buffer smaller than BITMAP
        // gets 0.
        if (pv && c < static_cast<int>(sizeof(BITMAP)))
            return 0;
        return CopyOut(bm, c, pv);
    }
    case ObjectKind::Brush: {
        auto* brush = static_cast<BrushObject*>(object);
        LOGBRUSH lb{brush->style, brush->color, static_cast<ULONG_PTR>(brush->hatch)};
        return CopyOut(lb, c, pv);
    }
    case ObjectKind::Pen: {
        auto* pen = static_cast<PenObject*>(object);
        // LOGPEN holds the width in the x of a POINT; y is unused and set to 0.
        LOGPEN lp{pen->style, POINT{pen->width, 0}, pen->color};
        return CopyOut(lp, c, pv);
    }
    case ObjectKind::Font:
        return CopyOut(static_cast<FontObject*>(object)->logfont, c, pv);
    default:
        return 0;
    }
}

DWORD GetObjectType(HGDIOBJ h) {
    GdiGuard guard(GdiLock());
    Object* object = FindAnyObject(h);
    if (!object)
        return 0;
    switch (object->Kind()) {
    case ObjectKind::Dc:
        return static_cast<DcObject*>(object)->Memory() ? OBJ_MEMDC : OBJ_DC;
    case ObjectKind::Bitmap:
        return OBJ_BITMAP;
    case ObjectKind::Brush:
        return OBJ_BRUSH;
    case ObjectKind::Pen:
        return OBJ_PEN;
    case ObjectKind::Font:
        return OBJ_FONT;
    case ObjectKind::Region:
        return OBJ_REGION;
    // Icons have no type code here and give 0, just like an unknown handle.
    default:
        return 0;
    }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return nullptr;
    switch (type) {
    case OBJ_BRUSH:
        return dc->State().brush;
    case OBJ_PEN:
        return dc->State().pen;
    case OBJ_FONT:
        return dc->State().font;
    case OBJ_BITMAP:
        return dc->State().bitmap;
    default:
        return nullptr;
    }
}

HDC CreateCompatibleDC(HDC hdc) {
    GdiGuard guard(GdiLock());
    // Null is accepted, but a non-null handle must name a live DC. Nothing else is taken from it.
    if (hdc && !Find<DcObject>(hdc))
        return nullptr;
    return CreateDcObject(nullptr);
}

// Accepts only the display driver, by name and in any letter case. The device, port and mode
// arguments are ignored.
HDC CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const void* pdm) {
    static constexpr char16_t kDisplay[] = u"DISPLAY";
    if (!pwszDriver)
        return nullptr;
    std::size_t i = 0;
    for (; pwszDriver[i] && i < 7; ++i) {
        char16_t c = pwszDriver[i];
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != kDisplay[i])
            return nullptr;
    }
    // Demands an exact length: "DISP" stops the loop at 4, and "DISPLAY2" reaches 7 with a
    // character left over.
    if (i != 7 || pwszDriver[i])
        return nullptr;
    return CreateTargetDc(ScreenTarget());
}

BOOL DeleteDC(HDC hdc) {
    return DestroyDc(hdc) ? TRUE : FALSE;
}

int SaveDC(HDC hdc) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    return dc ? dc->Save() : 0;
}

BOOL RestoreDC(HDC hdc, int nSavedDC) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    // The && binds before the ?:, so a missing DC gives FALSE without calling Restore.
    return dc && dc->Restore(nSavedDC) ? TRUE : FALSE;
}

int GetDeviceCaps(HDC hdc, int index) {
    GdiGuard guard(GdiLock());
    auto* dc = Find<DcObject>(hdc);
    if (!dc)
        return 0;
    Surface* surface = dc->DrawSurface();
    switch (index) {
    case HORZRES:
        // A memory DC is as large as the surface it draws on, or 0 without one; other DCs report
        // the whole screen.
        return dc->Memory() ? (surface ? surface->Width() : 0) : ScreenSize().cx;
    case VERTRES:
        return dc->Memory() ? (surface ? surface->Height() : 0) : ScreenSize().cy;
    case BITSPIXEL:
        return surface ? surface->BitsPerPixel() : 32;
    case PLANES:
        return 1;
    case NUMCOLORS:
        return -1;
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case RASTERCAPS:
        return RC_BITBLT | RC_STRETCHBLT;
    case SHADEBLENDCAPS:
        return SB_CONST_ALPHA | SB_PIXEL_ALPHA;
    default:
        return 0;
    }
}
