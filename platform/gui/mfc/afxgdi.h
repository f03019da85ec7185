// The class library's GDI objects: each owns its handle (deleted with the object unless
// detached); FromHandle gives temporary wrappers for handles the program does not own, as
// selecting into a DC answers with the object it replaced.
#pragma once

#include <memory>
#include <typeindex>

#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/mfc/afxtypes.h"
#include "platform/gui/resources/winuser_resources.h"
#include "platform/gui/text/text_api.h"

// A non-null m_hObject is an owned handle. Copying is forbidden because two owners would delete
// the same handle twice.
class CGdiObject {
public:
    HGDIOBJ m_hObject = nullptr;

    CGdiObject() = default;
    virtual ~CGdiObject() { DeleteObject(); }
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    operator HGDIOBJ() const { return m_hObject; }
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    // The object must be empty, and on FALSE the handle stays with the caller. Refusing null lets
    // the Create members pass a GDI result straight in and report a failed creation as FALSE.
    BOOL Attach(HGDIOBJ hObject) {
        if (m_hObject != nullptr || hObject == nullptr)
            return FALSE;
        m_hObject = hObject;
        return TRUE;
    }
    HGDIOBJ Detach() {
        HGDIOBJ handle = m_hObject;
        m_hObject = nullptr;
        return handle;
    }
    BOOL DeleteObject() {
        if (m_hObject == nullptr)
            return FALSE;
        // Detaching first leaves the object empty whether or not GDI manages the deletion, so the
        // destructor won't try the handle again.
        return ::DeleteObject(Detach());
    }
    int GetObject(int nCount, LPVOID lpObject) const {
        return ::GetObjectW(m_hObject, nCount, lpObject);
    }
    // A wrapper that does not own the handle, until the thread is idle.
    static CGdiObject* FromHandle(HGDIOBJ hObject);
};

// The thread's borrowing wrappers, by handle and kind (made in afxwin.cpp).
CGdiObject* FindTemporaryObject(HGDIOBJ handle, std::type_index kind);
// Takes over the wrapper. The kind is part of the key, so one handle can have wrappers of several
// classes at once.
CGdiObject* KeepTemporaryObject(HGDIOBJ handle, std::type_index kind,
                                std::unique_ptr<CGdiObject> wrapper);

// A wrapper of the handle's own kind that never deletes it.
template <class T>
class CBorrowedObject final : public T {
public:
    // Runs before the base destructor, whose DeleteObject then finds no handle and leaves the
    // borrowed one alive.
    ~CBorrowedObject() override { this->Detach(); }
};

// Gives the same wrapper for repeated requests until the thread's wrappers are dropped at idle
// time, so callers must not store the pointer. A null handle gives null.
template <class T>
T* BorrowObject(HGDIOBJ handle) {
    if (handle == nullptr)
        return nullptr;
    // Lookup and storage both use T as the kind, not CBorrowedObject<T>; the cast below relies on
    // that match.
    if (CGdiObject* found = FindTemporaryObject(handle, typeid(T)))
        return static_cast<T*>(found); // made below as a T
    auto wrapper = std::make_unique<CBorrowedObject<T>>();
    wrapper->m_hObject = handle;
    // Taken before the move, which leaves the unique_ptr empty.
    T* made = wrapper.get();
    KeepTemporaryObject(handle, typeid(T), std::move(wrapper));
    return made;
}

class CPen : public CGdiObject {
public:
    CPen() = default;
    // A constructor can't report failure: if GDI refuses, the handle stays null, which
    // GetSafeHandle shows.
    CPen(int nPenStyle, int nWidth, COLORREF crColor) { CreatePen(nPenStyle, nWidth, crColor); }
    operator HPEN() const { return static_cast<HPEN>(m_hObject); }
    BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor) {
        return Attach(::CreatePen(nPenStyle, nWidth, crColor));
    }
};

class CBitmap;

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF crColor) { CreateSolidBrush(crColor); }
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
    BOOL CreateSolidBrush(COLORREF crColor) { return Attach(::CreateSolidBrush(crColor)); }
    BOOL CreatePatternBrush(CBitmap* pBitmap);
};

class CFont : public CGdiObject {
public:
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
    BOOL CreateFontIndirect(const LOGFONTW* lpLogFont) {
        return Attach(::CreateFontIndirectW(lpLogFont));
    }
    // A size in tenths of a point, at the screen's 96 pixels per inch.
    BOOL CreatePointFont(int nPointSize, LPCWSTR lpszFaceName) {
        LOGFONTW log{};
        // There are 720 tenths of a point to an inch, and adding 360 rounds to the nearest pixel.
        // A 10 point font is 100: (9600 + 360) / 720 = 13, stored as -13. The minus sign asks for
        // character height rather than cell height.
        log.lfHeight = -((nPointSize * 96 + 360) / 720);
        log.lfWeight = FW_NORMAL;
        log.lfCharSet = DEFAULT_CHARSET;
        // Copies at most LF_FACESIZE - 1 characters; the zeroed structure supplies the terminator.
        // A null name leaves the face empty, and the font mapper chooses by the other fields.
        for (int i = 0; lpszFaceName != nullptr && i < LF_FACESIZE - 1 && lpszFaceName[i] != 0; ++i)
            log.lfFaceName[i] = lpszFaceName[i];
        return CreateFontIndirect(&log);
    }
    int GetLogFont(LOGFONTW* pLogFont) const { return GetObject(sizeof(LOGFONTW), pLogFont); }
};

class CDC;

class CBitmap : public CGdiObject {
public:
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
    BOOL CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitcount, const void* lpBits) {
        return Attach(::CreateBitmap(nWidth, nHeight, nPlanes, nBitcount, lpBits));
    }
    BOOL LoadBitmap(UINT nIDResource);
    int GetBitmap(BITMAP* pBitMap) const { return GetObject(sizeof(BITMAP), pBitMap); }
};

// Defined here because the conversion to HBITMAP needs the whole CBitmap class. A null bitmap
// gives FALSE without calling GDI.
inline BOOL CBrush::CreatePatternBrush(CBitmap* pBitmap) {
    return pBitmap != nullptr && Attach(::CreatePatternBrush(*pBitmap));
}

class CRgn : public CGdiObject {
public:
    operator HRGN() const { return static_cast<HRGN>(m_hObject); }
    BOOL CreateRectRgn(int x1, int y1, int x2, int y2) {
        return Attach(::CreateRectRgn(x1, y1, x2, y2));
    }
    BOOL CreateRectRgnIndirect(LPCRECT lpRect) { return Attach(::CreateRectRgnIndirect(lpRect)); }
    BOOL CreateRoundRectRgn(int x1, int y1, int x2, int y2, int x3, int y3) {
        return Attach(::CreateRoundRectRgn(x1, y1, x2, y2, x3, y3));
    }
    BOOL CreateEllipticRgn(int x1, int y1, int x2, int y2) {
        return Attach(::CreateEllipticRgn(x1, y1, x2, y2));
    }
    // The result replaces the contents of this object's region, so one must have been created
    // beforehand, even an empty one. The first source must not be null; the second may be, as
    // RGN_COPY uses only one. The return value is the kind of region made, or ERROR.
    int CombineRgn(const CRgn* pRgn1, const CRgn* pRgn2, int nCombineMode) {
        return ::CombineRgn(*this, *pRgn1, pRgn2 != nullptr ? static_cast<HRGN>(*pRgn2) : nullptr,
                            nCombineMode);
    }
    BOOL PtInRegion(int x, int y) const { return ::PtInRegion(*this, x, y); }
};
