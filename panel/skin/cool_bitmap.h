// A bitmap that on Windows 95, 98 and Me keeps its pixels in process memory and holds a GDI
// handle only while it is drawn ("parked" between blits), to keep few GDI bitmaps alive there;
// on the NT platform it only ever holds its handle.
#pragma once

#include "platform/gui/mfc/afxwin.h"

class CCoolBitmap : public CBitmap {
public:
    explicit CCoolBitmap(int nKeep = 0) : m_nKeep(nKeep) {}
    ~CCoolBitmap() override;

    // Loads a bitmap resource of the application, or with LR_LOADFROMFILE a file by path.
    BOOL LoadFromImage(LPCWSTR lpszName, UINT nFlags = 0);
    BOOL LoadFromImage(UINT nIDResource, UINT nFlags = 0);
    // Makes sure a handle exists (from the parked pixels).
    BOOL Realize();
    // Gives up the handle, keeping the pixels (copied again when bRefresh or not yet kept).
    BOOL Park(BOOL bRefresh);
    // Deletes the handle and the kept pixels.
    BOOL DeleteBitmap();
    int GetWidth();
    int GetHeight();
    int GetBitsPixel();
    bool IsParked() const { return m_header.bmBits != nullptr && m_hObject == nullptr; }

    static int VersionLevel();
    // Forgets the level, so the next use asks the system again (a new process would).
    static void ForgetVersionLevel() { s_nLevel = 0; }

private:
    int m_nKeep;
    BITMAP m_header{}; // bmBits: the parked pixels (bmWidthBytes x bmHeight bytes), owned
    static int s_nLevel;
    void ReadHeader();
};
