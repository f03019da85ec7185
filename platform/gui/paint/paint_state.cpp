#include "platform/gui/paint/paint_state.h"

#include <unordered_map>

#include "platform/gui/gdi/object_table.h"

namespace platform::gui::paint {
namespace {

RECT Offset(RECT r, LONG dx, LONG dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

std::unordered_map<HWND, std::shared_ptr<gdi::Surface>>& Surfaces() {
    static std::unordered_map<HWND, std::shared_ptr<gdi::Surface>> surfaces;
    return surfaces;
}

bool IsTopLevel(WindowManager& manager, const Window& window) {
    return window.handle == manager.Desktop() || window.parent == manager.Desktop();
}

} // namespace

PaintData& DataOf(Window& window) {
    auto& slot = window.layers[static_cast<std::size_t>(WindowLayer::Paint)];
    if (!slot)
        slot = std::make_unique<PaintData>();
    return static_cast<PaintData&>(*slot);
}

Window* TopLevelOf(WindowManager& manager, Window& window) {
    Window* w = &window;
    while (w && !IsTopLevel(manager, *w)) {
        if (w->parent == manager.MessageRoot() || w->handle == manager.MessageRoot())
            return nullptr;
        w = manager.FindLocked(w->parent);
    }
    return w;
}

bool IsShown(WindowManager& manager, const Window& window) {
    const Window* w = &window;
    while (w) {
        if (w->handle == manager.Desktop())
            return true;
        if (!(w->style & WS_VISIBLE) || w->parent == manager.MessageRoot())
            return false;
        if (IsTopLevel(manager, *w))
            return true;
        w = manager.FindLocked(w->parent);
    }
    return false;
}

RECT SurfaceRect(WindowManager& manager, const Window& window, bool client) {
    Window* top = TopLevelOf(manager, const_cast<Window&>(window));
    if (!top)
        return RECT{0, 0, 0, 0};
    const RECT topScreen = manager.ScreenRectLocked(*top);
    const RECT screen = manager.ScreenRectLocked(window);
    RECT r = screen;
    if (client) {
        const POINT origin = manager.ClientOriginLocked(window);
        r = RECT{origin.x, origin.y, origin.x + (window.clientRect.right - window.clientRect.left),
                 origin.y + (window.clientRect.bottom - window.clientRect.top)};
    }
    return Offset(r, -topScreen.left, -topScreen.top);
}

namespace {

// The window's own region in surface coordinates (its whole rectangle when it has none).
gdi::Region ShapeOf(WindowManager& manager, const Window& window) {
    const RECT r = SurfaceRect(manager, window, false);
    const auto& slot = window.layers[static_cast<std::size_t>(WindowLayer::Paint)];
    const auto* data = static_cast<const PaintData*>(slot.get());
    if (!data || !data->windowRegion)
        return gdi::Region(r);
    gdi::Region shape = *data->windowRegion;
    shape.Offset(r.left, r.top);
    shape.Intersect(r);
    return shape;
}

} // namespace

gdi::Region VisibleRegion(WindowManager& manager, const Window& window,
                          const VisibleOptions& options) {
    if (!IsShown(manager, window) || !TopLevelOf(manager, const_cast<Window&>(window)))
        return gdi::Region();
    gdi::Region visible(SurfaceRect(manager, window, options.client));
    visible.Intersect(ShapeOf(manager, window));
    const Window* w = &window;
    bool clipSiblings = options.clipSiblings;
    while (!IsTopLevel(manager, *w)) {
        const Window* parent = manager.FindLocked(w->parent);
        if (!parent)
            return gdi::Region();
        visible.Intersect(SurfaceRect(manager, *parent, true));
        visible.Intersect(ShapeOf(manager, *parent));
        if (clipSiblings) {
            // Siblings above come first in z-order.
            for (HWND sibling : parent->children) {
                if (sibling == w->handle)
                    break;
                const Window* s = manager.FindLocked(sibling);
                if (s && (s->style & WS_VISIBLE))
                    visible.Subtract(ShapeOf(manager, *s));
            }
        }
        // Ancestors keep their own siblings' clipping.
        clipSiblings = (parent->style & WS_CLIPSIBLINGS) != 0;
        w = parent;
    }
    if (options.clipChildren) {
        for (HWND child : window.children) {
            const Window* c = manager.FindLocked(child);
            if (c && (c->style & WS_VISIBLE))
                visible.Subtract(ShapeOf(manager, *c));
        }
    }
    return visible;
}

gdi::Region DefaultVisible(WindowManager& manager, const Window& window, bool client) {
    VisibleOptions options;
    options.client = client;
    options.clipChildren = client && (window.style & WS_CLIPCHILDREN);
    options.clipSiblings = (window.style & WS_CLIPSIBLINGS) || IsTopLevel(manager, window);
    return VisibleRegion(manager, window, options);
}

std::shared_ptr<gdi::Surface> SurfaceOf(HWND topLevel, SIZE size) {
    const int width = std::max<LONG>(1, size.cx), height = std::max<LONG>(1, size.cy);
    auto& surface = Surfaces()[topLevel];
    if (!surface || surface->Width() != width || surface->Height() != height)
        surface = std::make_shared<gdi::Surface>(width, height, 32);
    return surface;
}

std::shared_ptr<gdi::Surface> ExistingSurface(HWND topLevel) {
    auto found = Surfaces().find(topLevel);
    return found == Surfaces().end() ? nullptr : found->second;
}

void DropSurface(HWND topLevel) {
    Surfaces().erase(topLevel);
}

void DropAllSurfaces() {
    Surfaces().clear();
}

} // namespace platform::gui::paint
