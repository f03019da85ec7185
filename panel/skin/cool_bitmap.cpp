// CCoolBitmap: loading, parking and realizing by Windows version level.
#include "panel/skin/cool_bitmap.h"

#include <cstdlib>
#include <cstring>

#include "panel/skin/windows_level.h"

int CCoolBitmap::s_nLevel = 0;

int CCoolBitmap::VersionLevel() {
    if (s_nLevel == 0)
        s_nLevel = QueryWindowsLevel();
    return s_nLevel;
}

CCoolBitmap::~CCoolBitmap() {
    DeleteBitmap();
}

BOOL CCoolBitmap::LoadFromImage(LPCWSTR lpszName, UINT nFlags) {
    DeleteBitmap();
    HANDLE image = ::LoadImageW(AfxGetResourceHandle(), lpszName, IMAGE_BITMAP, 0, 0, nFlags);
    return image != nullptr && Attach(image) ? 1 : 0;
}

BOOL CCoolBitmap::LoadFromImage(UINT nIDResource, UINT nFlags) {
    return LoadFromImage(MAKEINTRESOURCEW(nIDResource), nFlags);
}

void CCoolBitmap::ReadHeader() {
    if (m_header.bmBits == nullptr && m_hObject != nullptr) {
        GetObject(sizeof m_header, &m_header);
        m_header.bmBits = nullptr; // a handle's pixels are not ours to keep a pointer to
    }
}

BOOL CCoolBitmap::Realize() {
    if (VersionLevel() == 5 || m_nKeep != 0 || m_hObject != nullptr || m_header.bmBits == nullptr)
        return TRUE;
    return Attach(::CreateBitmapIndirect(&m_header));
}

BOOL CCoolBitmap::Park(BOOL bRefresh) {
    if (VersionLevel() == 5 || m_nKeep != 0)
        return TRUE;
    if (m_hObject == nullptr)
        return FALSE; // nothing to give up
    if (m_header.bmBits == nullptr) {
        BITMAP header{};
        if (GetObject(sizeof header, &header) == 0)
            return FALSE;
        const std::size_t size = static_cast<std::size_t>(header.bmWidthBytes) *
                                 static_cast<std::size_t>(header.bmHeight);
        void* pixels = std::calloc(size > 0 ? size : 1, 1);
        if (pixels == nullptr)
            return FALSE;
        ::GetBitmapBits(static_cast<HBITMAP>(m_hObject), static_cast<LONG>(size), pixels);
        header.bmBits = pixels;
        m_header = header;
    } else if (bRefresh) {
        ::GetBitmapBits(static_cast<HBITMAP>(m_hObject),
                        static_cast<LONG>(m_header.bmWidthBytes) * m_header.bmHeight,
                        m_header.bmBits);
    }
    const BOOL deleted = ::DeleteObject(m_hObject);
    if (deleted)
        m_hObject = nullptr;
    return deleted;
}

BOOL CCoolBitmap::DeleteBitmap() {
    const bool hadPixels = m_header.bmBits != nullptr;
    std::free(m_header.bmBits);
    m_header = BITMAP{};
    if (m_hObject != nullptr)
        return DeleteObject();
    return hadPixels ? 1 : 0;
}

int CCoolBitmap::GetWidth() {
    ReadHeader();
    return m_header.bmWidth;
}

int CCoolBitmap::GetHeight() {
    ReadHeader();
    return m_header.bmHeight;
}

int CCoolBitmap::GetBitsPixel() {
    ReadHeader();
    return m_header.bmBitsPixel;
}
