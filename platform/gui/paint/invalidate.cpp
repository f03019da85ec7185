#include "platform/gui/paint/invalidate.h"

namespace platform::gui::paint {

RECT WindowBox(const Window& window) {
    return RECT{0, 0, window.windowRect.right - window.windowRect.left,
                window.windowRect.bottom - window.windowRect.top};
}

RECT ClientBox(WindowManager& manager, const Window& window) {
    const RECT screen = manager.ScreenRectLocked(window);
    const POINT origin = manager.ClientOriginLocked(window);
    const LONG left = origin.x - screen.left, top = origin.y - screen.top;
    return RECT{left, top, left + window.clientRect.right - window.clientRect.left,
                top + window.clientRect.bottom - window.clientRect.top};
}

namespace {

// A child's rectangle in its parent's window coordinates.
RECT ChildBox(WindowManager& manager, const Window& parent, const Window& child) {
    const RECT client = ClientBox(manager, parent);
    const RECT& r = child.windowRect;
    return RECT{r.left + client.left, r.top + client.top, r.right + client.left,
                r.bottom + client.top};
}

} // namespace

void InvalidateLocked(WindowManager& manager, Window& window, gdi::Region area,
                      const InvalidateFlags& flags, std::vector<HWND>& touched) {
    if (!IsShown(manager, window))
        return;
    area.Intersect(WindowBox(window));
    PaintData& data = DataOf(window);
    if (!area.Empty()) {
        data.update.Union(area);
        data.erase = data.erase || flags.erase;
        touched.push_back(window.handle);
    }
    if (flags.frame) {
        data.frame = true;
        if (!area.Empty())
            touched.push_back(window.handle);
    }
    const bool children =
        !flags.noChildren && (flags.allChildren || !(window.style & WS_CLIPCHILDREN));
    if (!children)
        return;
    for (HWND handle : window.children) {
        Window* child = manager.FindLocked(handle);
        if (!child || !(child->style & WS_VISIBLE))
            continue;
        const RECT box = ChildBox(manager, window, *child);
        gdi::Region part = area;
        part.Intersect(box);
        if (part.Empty())
            continue;
        part.Offset(-box.left, -box.top);
        InvalidateFlags childFlags = flags;
        childFlags.frame = false;
        // What the parent repaints covers the child: the child repaints its frame too.
        InvalidateLocked(manager, *child, part, childFlags, touched);
        DataOf(*child).frame = true;
    }
}

void ValidateLocked(WindowManager& manager, Window& window, const gdi::Region& area, bool children,
                    std::vector<HWND>& touched) {
    PaintData& data = DataOf(window);
    data.update.Subtract(area);
    if (data.update.Empty())
        data.erase = false;
    touched.push_back(window.handle);
    if (!children)
        return;
    for (HWND handle : window.children) {
        Window* child = manager.FindLocked(handle);
        if (!child)
            continue;
        const RECT box = ChildBox(manager, window, *child);
        gdi::Region part = area;
        part.Intersect(box);
        part.Offset(-box.left, -box.top);
        ValidateLocked(manager, *child, part, true, touched);
    }
}

void SyncPending(WindowManager& manager, const std::vector<HWND>& windows) {
    for (HWND handle : windows) {
        bool pending = false;
        {
            auto guard = manager.Lock();
            Window* window = manager.FindLocked(handle);
            if (!window)
                continue;
            const PaintData& data = DataOf(*window);
            pending = !data.update.Empty() || data.internal || data.frame;
        }
        manager.SetPaintPending(handle, pending);
    }
}

} // namespace platform::gui::paint
