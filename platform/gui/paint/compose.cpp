#include "platform/gui/paint/compose.h"

#include "platform/gui/gdi/blit.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/paint/paint_state.h"
#include "platform/gui/paint/winuser_paint.h"

namespace platform::gui::paint {
namespace {

struct Layer {
    std::shared_ptr<gdi::Surface> surface;
    RECT screen;
    gdi::Region shape; // screen coordinates
    bool keyed = false;
    gdi::Pixel key = 0;
    BYTE alpha = 255;
};

} // namespace

std::unique_ptr<gdi::Surface> ComposeScreen() {
    return ComposeArea(std::nullopt);
}

std::unique_ptr<gdi::Surface> ComposeArea(std::optional<RECT> part) {
    gdi::GdiGuard gdiGuard(gdi::GdiLock());
    auto& manager = WindowManager::Current();
    std::vector<Layer> layers;
    RECT screen{};
    {
        auto guard = manager.Lock();
        const Window* desktop = manager.FindLocked(manager.Desktop());
        screen = desktop->windowRect;
        // Children are kept topmost first: draw from the back.
        for (auto it = desktop->children.rbegin(); it != desktop->children.rend(); ++it) {
            Window* window = manager.FindLocked(*it);
            if (!window || !(window->style & WS_VISIBLE))
                continue;
            auto surface = ExistingSurface(window->handle);
            if (!surface)
                continue;
            Layer layer;
            layer.surface = surface;
            layer.screen = manager.ScreenRectLocked(*window);
            const PaintData& data = DataOf(*window);
            layer.shape = data.windowRegion
                              ? *data.windowRegion
                              : gdi::Region(RECT{0, 0, surface->Width(), surface->Height()});
            layer.shape.Offset(layer.screen.left, layer.screen.top);
            layer.shape.Intersect(layer.screen);
            if (window->exStyle & WS_EX_LAYERED) {
                layer.keyed = (data.layeredFlags & LWA_COLORKEY) != 0;
                layer.key = gdi::PixelOf(data.key);
                layer.alpha = (data.layeredFlags & LWA_ALPHA) ? data.alpha : 255;
            }
            layers.push_back(std::move(layer));
        }
    }
    // The area composed, in screen coordinates; the output's pixel (0, 0) is its top left.
    const RECT area = part ? *part : screen;
    auto out = std::make_unique<gdi::Surface>(std::max<LONG>(1, area.right - area.left),
                                              std::max<LONG>(1, area.bottom - area.top), 32);
    const gdi::Pixel background = gdi::PixelOf(GetSysColor(COLOR_DESKTOP));
    for (int y = 0; y < out->Height(); ++y)
        for (int x = 0; x < out->Width(); ++x)
            out->Set(x, y, background);
    for (const Layer& layer : layers) {
        gdi::Region drawn = layer.shape;
        drawn.Intersect(area);
        drawn.Offset(-area.left, -area.top);
        drawn.Intersect(out->Bounds());
        for (const RECT& box : drawn.Rects())
            for (int y = box.top; y < box.bottom; ++y)
                for (int x = box.left; x < box.right; ++x) {
                    const int sx = x + area.left - layer.screen.left,
                              sy = y + area.top - layer.screen.top;
                    if (sx < 0 || sy < 0)
                        continue;
                    if (sx >= layer.surface->Width() || sy >= layer.surface->Height())
                        continue;
                    const gdi::Pixel s = layer.surface->Get(sx, sy) & 0xFFFFFF;
                    if (layer.keyed && s == layer.key)
                        continue;
                    if (layer.alpha == 255) {
                        out->Set(x, y, s);
                        continue;
                    }
                    const gdi::Pixel d = out->Get(x, y);
                    gdi::Pixel blended = 0;
                    for (int shift = 0; shift < 24; shift += 8) {
                        const std::uint32_t v =
                            (((s >> shift) & 0xFF) * layer.alpha +
                             ((d >> shift) & 0xFF) * (255u - layer.alpha) + 127) /
                            255;
                        blended |= v << shift;
                    }
                    out->Set(x, y, blended);
                }
    }
    return out;
}

std::unique_ptr<gdi::Surface> CopyWindow(HWND hwnd) {
    gdi::GdiGuard gdiGuard(gdi::GdiLock());
    auto& manager = WindowManager::Current();
    RECT part{};
    std::shared_ptr<gdi::Surface> surface;
    {
        auto guard = manager.Lock();
        Window* window = manager.FindLocked(hwnd);
        Window* top = window ? TopLevelOf(manager, *window) : nullptr;
        if (!top)
            return nullptr;
        surface = ExistingSurface(top->handle);
        part = SurfaceRect(manager, *window, false);
    }
    const int width = std::max<LONG>(0, part.right - part.left),
              height = std::max<LONG>(0, part.bottom - part.top);
    auto out = std::make_unique<gdi::Surface>(std::max(1, width), std::max(1, height), 32);
    if (!surface)
        return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = part.left + x, sy = part.top + y;
            if (sx >= 0 && sy >= 0 && sx < surface->Width() && sy < surface->Height())
                out->Set(x, y, surface->Get(sx, sy) & 0xFFFFFF);
        }
    return out;
}

} // namespace platform::gui::paint
