// BeginPaint and EndPaint, window DCs, invalidation and update, window regions, layered
// attributes and LockWindowUpdate.
#include "platform/gui/paint/winuser_paint.h"

#include "platform/gui/paint/invalidate.h"
#include "platform/gui/paint/window_dc.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

using namespace platform::gui;
using namespace platform::gui::paint;

namespace {

HWND& Locked() {
    static HWND locked = nullptr;
    return locked;
}

Window* Find(WindowManager& manager, HWND hwnd) {
    Window* window = manager.FindLocked(hwnd);
    if (!window)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return window;
}

// A region object's pixels, or null when the handle names none.
std::optional<gdi::Region> RegionOf(HRGN hrgn) {
    gdi::GdiGuard guard(gdi::GdiLock());
    auto* object = gdi::Find<gdi::RegionObject>(hrgn);
    if (!object)
        return std::nullopt;
    return object->region;
}

void SetRegion(HRGN hrgn, const gdi::Region& region) {
    gdi::GdiGuard guard(gdi::GdiLock());
    if (auto* object = gdi::Find<gdi::RegionObject>(hrgn))
        object->region = region;
}

// Client coordinates to window coordinates.
gdi::Region ClientToWindow(WindowManager& manager, const Window& window, gdi::Region area) {
    const RECT client = ClientBox(manager, window);
    area.Offset(client.left, client.top);
    return area;
}

// The erase-now step: WM_NCPAINT and WM_ERASEBKGND at once, leaving WM_PAINT pending.
void EraseNow(HWND hWnd) {
    auto& manager = WindowManager::Current();
    bool frame = false, erase = false;
    std::optional<gdi::Region> limit;
    {
        auto guard = manager.Lock();
        Window* window = manager.FindLocked(hWnd);
        if (!window)
            return;
        PaintData& data = DataOf(*window);
        frame = data.frame;
        erase = data.erase;
        data.frame = false;
        data.erase = false;
        if (erase) {
            gdi::Region area = data.update;
            const RECT box = SurfaceRect(manager, *window, false);
            area.Offset(box.left, box.top);
            limit = area;
        }
    }
    if (frame)
        SendMessageW(hWnd, WM_NCPAINT, 1, 0);
    if (erase) {
        VisibleOptions options;
        {
            auto guard = manager.Lock();
            Window* window = manager.FindLocked(hWnd);
            if (!window)
                return;
            options.clipChildren = (window->style & WS_CLIPCHILDREN) != 0;
            options.clipSiblings = (window->style & WS_CLIPSIBLINGS) != 0;
        }
        HDC dc = WindowDc(hWnd, true, options, limit);
        if (!SendMessageW(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) {
            auto guard = manager.Lock();
            if (Window* window = manager.FindLocked(hWnd))
                DataOf(*window).erase = true;
        }
        gdi::DestroyDc(dc);
    }
}

// Invalidates (or validates) an area given in client coordinates; null means the whole
// client area (or, with a frame, the whole window).
BOOL Change(HWND hWnd, std::optional<gdi::Region> clientArea, UINT flags) {
    auto& manager = WindowManager::Current();
    std::vector<HWND> touched;
    std::vector<HWND> eraseNow;
    {
        auto guard = manager.Lock();
        Window* window = hWnd ? Find(manager, hWnd) : manager.FindLocked(manager.Desktop());
        if (!window)
            return FALSE;
        gdi::Region area;
        if (clientArea) {
            area = ClientToWindow(manager, *window, *clientArea);
            area.Intersect(ClientBox(manager, *window));
        } else {
            area =
                gdi::Region((flags & RDW_FRAME) ? WindowBox(*window) : ClientBox(manager, *window));
        }
        if (flags & RDW_INVALIDATE) {
            InvalidateFlags f;
            f.erase = (flags & RDW_ERASE) && !(flags & RDW_NOERASE);
            f.frame = (flags & RDW_FRAME) != 0;
            f.allChildren = (flags & RDW_ALLCHILDREN) != 0;
            f.noChildren = (flags & RDW_NOCHILDREN) != 0;
            InvalidateLocked(manager, *window, area, f, touched);
            if (flags & RDW_INTERNALPAINT)
                DataOf(*window).internal = true;
        } else if (flags & RDW_VALIDATE) {
            ValidateLocked(manager, *window, area, !(flags & RDW_NOCHILDREN), touched);
            if (flags & RDW_NOFRAME)
                DataOf(*window).frame = false;
            if (flags & RDW_NOINTERNALPAINT)
                DataOf(*window).internal = false;
        }
        if (flags & (RDW_ERASENOW | RDW_UPDATENOW))
            eraseNow = touched;
    }
    SyncPending(manager, touched);
    for (HWND handle : eraseNow) {
        if (flags & RDW_UPDATENOW)
            UpdateWindow(handle);
        else
            EraseNow(handle);
    }
    return TRUE;
}

} // namespace

HDC GetDCEx(HWND hWnd, HRGN hrgnClip, DWORD flags) {
    auto& manager = WindowManager::Current();
    VisibleOptions options;
    std::optional<gdi::Region> limit;
    HWND target = hWnd;
    // The region is read before the window manager's lock is taken (GDI's lock comes first).
    std::optional<gdi::Region> clip;
    if (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN))
        clip = RegionOf(hrgnClip);
    {
        auto guard = manager.Lock();
        Window* window = hWnd ? Find(manager, hWnd) : manager.FindLocked(manager.Desktop());
        if (!window)
            return nullptr;
        target = window->handle;
        options.clipChildren = (flags & DCX_CLIPCHILDREN) != 0;
        options.clipSiblings = (flags & DCX_CLIPSIBLINGS) != 0;
        if (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN)) {
            // The region is in screen coordinates; the DC takes it over.
            if (auto region = clip) {
                Window* top = TopLevelOf(manager, *window);
                const RECT topScreen = top ? manager.ScreenRectLocked(*top) : RECT{};
                region->Offset(-topScreen.left, -topScreen.top);
                if (flags & DCX_INTERSECTRGN) {
                    limit = *region;
                } else {
                    gdi::Region all(SurfaceRect(manager, *window, false));
                    all.Subtract(*region);
                    limit = all;
                }
            }
        }
    }
    if (hrgnClip && (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN)))
        DeleteObject(hrgnClip);
    return WindowDc(target, !(flags & DCX_WINDOW), options, limit);
}

HDC GetDC(HWND hWnd) {
    auto& manager = WindowManager::Current();
    DWORD flags = 0;
    {
        auto guard = manager.Lock();
        Window* window = hWnd ? Find(manager, hWnd) : manager.FindLocked(manager.Desktop());
        if (!window)
            return nullptr;
        if (window->style & WS_CLIPCHILDREN)
            flags |= DCX_CLIPCHILDREN;
        if (window->style & WS_CLIPSIBLINGS)
            flags |= DCX_CLIPSIBLINGS;
    }
    return GetDCEx(hWnd, nullptr, flags);
}

HDC GetWindowDC(HWND hWnd) {
    return GetDCEx(hWnd, nullptr, DCX_WINDOW | DCX_CLIPSIBLINGS);
}

HWND WindowFromDC(HDC hDC) {
    gdi::GdiGuard guard(gdi::GdiLock());
    auto* dc = gdi::Find<gdi::DcObject>(hDC);
    auto* target = dc ? dynamic_cast<WindowTarget*>(dc->Target()) : nullptr;
    return target ? target->Hwnd() : nullptr;
}

int ReleaseDC(HWND hWnd, HDC hDC) {
    if (!WindowFromDC(hDC))
        return 0;
    return gdi::DestroyDc(hDC) ? 1 : 0;
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    auto& manager = WindowManager::Current();
    if (!lpPaint)
        return nullptr;
    bool frame = false, erase = false;
    gdi::Region update;
    RECT client{};
    VisibleOptions options;
    {
        auto guard = manager.Lock();
        Window* window = Find(manager, hWnd);
        if (!window)
            return nullptr;
        PaintData& data = DataOf(*window);
        frame = data.frame;
        erase = data.erase;
        update = data.update;
        data.update.SetEmpty();
        data.frame = data.erase = data.internal = false;
        client = ClientBox(manager, *window);
        options.clipChildren = (window->style & WS_CLIPCHILDREN) != 0;
        options.clipSiblings = (window->style & WS_CLIPSIBLINGS) != 0;
        const RECT box = SurfaceRect(manager, *window, false);
        update.Offset(box.left, box.top);
        client = RECT{client.left + box.left, client.top + box.top, client.right + box.left,
                      client.bottom + box.top};
    }
    manager.SetPaintPending(hWnd, false);
    if (frame)
        SendMessageW(hWnd, WM_NCPAINT, 1, 0);
    gdi::Region limit = update;
    limit.Intersect(client);
    HDC dc = WindowDc(hWnd, true, options, limit);
    BOOL erased = TRUE;
    if (erase)
        erased = SendMessageW(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0;
    *lpPaint = PAINTSTRUCT{};
    lpPaint->hdc = dc;
    lpPaint->fErase = erased ? FALSE : TRUE;
    RECT bounds = limit.Bounds();
    if (!limit.Empty())
        bounds = RECT{bounds.left - client.left, bounds.top - client.top,
                      bounds.right - client.left, bounds.bottom - client.top};
    lpPaint->rcPaint = bounds;
    return dc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    if (!lpPaint)
        return FALSE;
    ReleaseDC(hWnd, lpPaint->hdc);
    return TRUE;
}

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    std::optional<gdi::Region> area;
    if (lpRect)
        area = gdi::Region(*lpRect);
    return Change(hWnd, area, RDW_INVALIDATE | (bErase ? RDW_ERASE : 0));
}

BOOL InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
    std::optional<gdi::Region> area;
    if (hRgn && !(area = RegionOf(hRgn)))
        return FALSE;
    return Change(hWnd, area, RDW_INVALIDATE | (bErase ? RDW_ERASE : 0));
}

BOOL ValidateRect(HWND hWnd, const RECT* lpRect) {
    std::optional<gdi::Region> area;
    if (lpRect)
        area = gdi::Region(*lpRect);
    return Change(hWnd, area, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL ValidateRgn(HWND hWnd, HRGN hRgn) {
    std::optional<gdi::Region> area;
    if (hRgn && !(area = RegionOf(hRgn)))
        return FALSE;
    return Change(hWnd, area, RDW_VALIDATE | RDW_NOCHILDREN);
}

namespace {

// The update region in client coordinates.
std::optional<gdi::Region> ClientUpdate(HWND hWnd) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* window = Find(manager, hWnd);
    if (!window)
        return std::nullopt;
    gdi::Region update = DataOf(*window).update;
    const RECT client = ClientBox(manager, *window);
    update.Intersect(client);
    update.Offset(-client.left, -client.top);
    return update;
}

} // namespace

BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) {
    const auto update = ClientUpdate(hWnd);
    if (!update)
        return FALSE;
    if (lpRect)
        *lpRect = update->Bounds();
    if (bErase && !update->Empty())
        EraseNow(hWnd);
    return update->Empty() ? FALSE : TRUE;
}

int GetUpdateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
    const auto update = ClientUpdate(hWnd);
    if (!update || !RegionOf(hRgn))
        return ERROR;
    SetRegion(hRgn, *update);
    if (bErase && !update->Empty())
        EraseNow(hWnd);
    return update->Complexity();
}

BOOL UpdateWindow(HWND hWnd) {
    auto& manager = WindowManager::Current();
    bool pending = false;
    {
        auto guard = manager.Lock();
        Window* window = Find(manager, hWnd);
        if (!window)
            return FALSE;
        const PaintData& data = DataOf(*window);
        pending = !data.update.Empty() || data.internal || data.frame;
    }
    if (pending)
        SendMessageW(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
    std::optional<gdi::Region> area;
    if (hrgnUpdate) {
        if (!(area = RegionOf(hrgnUpdate)))
            return FALSE;
    } else if (lprcUpdate) {
        area = gdi::Region(*lprcUpdate);
    }
    if (!(flags & (RDW_INVALIDATE | RDW_VALIDATE))) {
        // Only the update steps.
        if (flags & RDW_UPDATENOW)
            return UpdateWindow(hWnd);
        if (flags & RDW_ERASENOW)
            EraseNow(hWnd);
        return TRUE;
    }
    return Change(hWnd, area, flags);
}

BOOL LockWindowUpdate(HWND hWndLock) {
    auto& manager = WindowManager::Current();
    HWND unlocked = nullptr;
    {
        gdi::GdiGuard gdiGuard(gdi::GdiLock());
        HWND& locked = Locked();
        if (hWndLock && locked)
            return FALSE;
        if (hWndLock) {
            auto guard = manager.Lock();
            if (!Find(manager, hWndLock))
                return FALSE;
            locked = hWndLock;
            return TRUE;
        }
        unlocked = locked;
        locked = nullptr;
    }
    if (unlocked)
        RedrawWindow(unlocked, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return TRUE;
}

int SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw) {
    std::optional<gdi::Region> region;
    if (hRgn && !(region = RegionOf(hRgn)))
        return 0;
    auto& manager = WindowManager::Current();
    {
        auto guard = manager.Lock();
        Window* window = Find(manager, hWnd);
        if (!window)
            return 0;
        DataOf(*window).windowRegion = region;
    }
    // The window owns the region from now on.
    if (hRgn)
        DeleteObject(hRgn);
    if (bRedraw)
        RedrawWindow(hWnd, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return 1;
}

int GetWindowRgn(HWND hWnd, HRGN hRgn) {
    auto& manager = WindowManager::Current();
    std::optional<gdi::Region> region;
    {
        auto guard = manager.Lock();
        Window* window = Find(manager, hWnd);
        if (!window)
            return ERROR;
        region = DataOf(*window).windowRegion;
    }
    if (!region || !RegionOf(hRgn))
        return ERROR;
    SetRegion(hRgn, *region);
    return region->Complexity();
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF crKey, BYTE bAlpha, DWORD dwFlags) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* window = Find(manager, hwnd);
    if (!window)
        return FALSE;
    if (!(window->exStyle & WS_EX_LAYERED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PaintData& data = DataOf(*window);
    data.key = crKey & 0xFFFFFF;
    data.alpha = bAlpha;
    data.layeredFlags = dwFlags & (LWA_COLORKEY | LWA_ALPHA);
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* pcrKey, BYTE* pbAlpha, DWORD* pdwFlags) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* window = Find(manager, hwnd);
    if (!window || !(window->exStyle & WS_EX_LAYERED))
        return FALSE;
    const PaintData& data = DataOf(*window);
    if (pcrKey)
        *pcrKey = data.key;
    if (pbAlpha)
        *pbAlpha = data.alpha;
    if (pdwFlags)
        *pdwFlags = data.layeredFlags;
    return TRUE;
}

HWND platform::gui::paint::LockedWindow() {
    return Locked();
}
