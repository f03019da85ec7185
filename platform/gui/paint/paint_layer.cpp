#include "platform/gui/paint/paint_layer.h"

#include "platform/gui/gdi/screen.h"
#include "platform/gui/paint/nonclient.h"
#include "platform/gui/paint/paint_state.h"
#include "platform/gui/paint/window_dc.h"
#include "platform/gui/paint/winuser_paint.h"

namespace platform::gui::paint {
namespace {

using Change = WindowManager::WindowChange;

LRESULT DefaultPaint(HWND hwnd, UINT, WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    if (BeginPaint(hwnd, &ps))
        EndPaint(hwnd, &ps);
    return 0;
}

// The class's background brush (a brush or a system colour index + 1) fills the client area.
LRESULT DefaultEraseBackground(HWND hwnd, UINT, WPARAM wParam, LPARAM) {
    auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND));
    if (!brush || !wParam)
        return 0;
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
    return 1;
}

const UINT kRedrawAll = RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN;

// Repaints what a child uncovered in its parent: `screen` in screen coordinates.
void RepaintUnder(WindowManager& manager, HWND hwnd, const RECT& screen) {
    HWND parent = nullptr;
    RECT area{};
    {
        auto guard = manager.Lock();
        Window* window = manager.FindLocked(hwnd);
        if (!window || window->parent == manager.Desktop() ||
            window->parent == manager.MessageRoot())
            return;
        Window* p = manager.FindLocked(window->parent);
        if (!p)
            return;
        const POINT origin = manager.ClientOriginLocked(*p);
        area = RECT{screen.left - origin.x, screen.top - origin.y, screen.right - origin.x,
                    screen.bottom - origin.y};
        parent = p->handle;
    }
    RedrawWindow(parent, &area, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

bool Visible(WindowManager& manager, HWND hwnd, bool& topLevel, RECT& screen) {
    auto guard = manager.Lock();
    Window* window = manager.FindLocked(hwnd);
    if (!window)
        return false;
    topLevel = window->parent == manager.Desktop();
    screen = manager.ScreenRectLocked(*window);
    return IsShown(manager, *window);
}

void OnChange(WindowManager& manager, const Change& change) {
    bool topLevel = false;
    RECT screen{};
    switch (change.kind) {
    case Change::Kind::Created:
    case Change::Kind::Shown:
        if (Visible(manager, change.hwnd, topLevel, screen))
            RedrawWindow(change.hwnd, nullptr, nullptr, kRedrawAll | RDW_ERASENOW);
        break;
    case Change::Kind::Hidden:
        RepaintUnder(manager, change.hwnd, change.oldScreenRect);
        break;
    case Change::Kind::Moved: {
        const bool shown = Visible(manager, change.hwnd, topLevel, screen);
        const bool sized =
            screen.right - screen.left != change.oldScreenRect.right - change.oldScreenRect.left ||
            screen.bottom - screen.top != change.oldScreenRect.bottom - change.oldScreenRect.top;
        if (!topLevel)
            RepaintUnder(manager, change.hwnd, change.oldScreenRect);
        // A top-level window's pixels move with it; anything else is drawn again.
        if (shown && (!topLevel || sized))
            RedrawWindow(change.hwnd, nullptr, nullptr, kRedrawAll | RDW_ERASENOW);
        break;
    }
    case Change::Kind::Destroying:
        if (Visible(manager, change.hwnd, topLevel, screen) && !topLevel)
            RepaintUnder(manager, change.hwnd, screen);
        if (topLevel) {
            gdi::GdiGuard guard(gdi::GdiLock());
            DropSurface(change.hwnd);
        }
        break;
    case Change::Kind::StyleChanged:
        if (Visible(manager, change.hwnd, topLevel, screen))
            RedrawWindow(change.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
        break;
    }
}

DefaultHandler g_coreSetIcon = nullptr;

// A new icon shows in the caption at once.
LRESULT SetIconAndRedraw(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT previous = g_coreSetIcon ? g_coreSetIcon(hwnd, message, wParam, lParam) : 0;
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
    return previous;
}

} // namespace

PaintLayer::PaintLayer(WindowManager& manager) : manager_(manager) {
    manager.SetDefaultHandler(WM_PAINT, DefaultPaint);
    manager.SetDefaultHandler(WM_ERASEBKGND, DefaultEraseBackground);
    manager.SetDefaultHandler(WM_NCCALCSIZE, DefaultNcCalcSize);
    manager.SetDefaultHandler(WM_NCPAINT, DefaultNcPaint);
    manager.SetDefaultHandler(WM_NCHITTEST, DefaultNcHitTest);
    manager.SetDefaultHandler(WM_NCACTIVATE, DefaultNcActivate);
    g_coreSetIcon = manager.SetDefaultHandler(WM_SETICON, SetIconAndRedraw);
    observer_ = manager.AddObserver([this](const Change& change) { OnChange(manager_, change); });
    // The screen DC draws on the desktop window.
    gdi::SetScreenTarget(
        std::make_shared<WindowTarget>(manager.Desktop(), true, VisibleOptions{}, std::nullopt));
}

PaintLayer::~PaintLayer() {
    manager_.RemoveObserver(observer_);
    gdi::SetScreenTarget(nullptr);
    gdi::GdiGuard guard(gdi::GdiLock());
    DropAllSurfaces();
}

} // namespace platform::gui::paint
