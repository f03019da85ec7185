#include "platform/gui/paint/window_dc.h"

#include <mutex>

namespace platform::gui::paint {
namespace {

DrawnListener& Listener() {
    static DrawnListener listener = nullptr;
    return listener;
}

} // namespace

WindowTarget::WindowTarget(HWND window, bool client, VisibleOptions options,
                           std::optional<gdi::Region> limit)
    : window_(window), client_(client), options_(options), limit_(std::move(limit)) {}

gdi::Surface* WindowTarget::TargetSurface() {
    auto& manager = WindowManager::Current();
    HWND top = nullptr;
    SIZE size{};
    {
        auto guard = manager.Lock();
        Window* w = manager.FindLocked(window_);
        Window* t = w ? TopLevelOf(manager, *w) : nullptr;
        if (!t)
            return nullptr;
        top = t->handle;
        size = SIZE{t->windowRect.right - t->windowRect.left,
                    t->windowRect.bottom - t->windowRect.top};
    }
    surface_ = SurfaceOf(top, size);
    return surface_.get();
}

POINT WindowTarget::Origin() {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* w = manager.FindLocked(window_);
    if (!w)
        return POINT{0, 0};
    const RECT r = SurfaceRect(manager, *w, client_);
    return POINT{r.left, r.top};
}

gdi::Region WindowTarget::Visible() {
    auto& manager = WindowManager::Current();
    gdi::Region visible;
    HWND locked = LockedWindow();
    {
        auto guard = manager.Lock();
        const Window* w = manager.FindLocked(window_);
        if (!w)
            return gdi::Region();
        // A locked window and its children draw nothing until they are unlocked.
        if (locked && (locked == window_ || manager.IsDescendantLocked(locked, window_)))
            return gdi::Region();
        VisibleOptions options = options_;
        options.client = client_;
        visible = VisibleRegion(manager, *w, options);
    }
    if (limit_)
        visible.Intersect(*limit_);
    return visible;
}

void WindowTarget::Drawn(const RECT& surfaceRect) {
    DrawnListener listener = Listener();
    if (!listener)
        return;
    auto& manager = WindowManager::Current();
    HWND top = nullptr;
    {
        auto guard = manager.Lock();
        Window* w = manager.FindLocked(window_);
        Window* t = w ? TopLevelOf(manager, *w) : nullptr;
        top = t ? t->handle : nullptr;
    }
    if (top)
        listener(top, surfaceRect);
}

HDC WindowDc(HWND window, bool client, VisibleOptions options, std::optional<gdi::Region> limit) {
    return gdi::CreateTargetDc(
        std::make_shared<WindowTarget>(window, client, options, std::move(limit)));
}

void SetDrawnListener(DrawnListener listener) {
    gdi::GdiGuard guard(gdi::GdiLock());
    Listener() = listener;
}

} // namespace platform::gui::paint
