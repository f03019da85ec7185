#include "platform/gui/display/display_mode.h"

#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/compose.h"
#include "platform/gui/paint/paint_state.h"
#include "platform/gui/paint/window_dc.h"
#include "platform/gui/paint/winuser_paint.h"

namespace platform::gui::display {
namespace {

DisplayMode*& Current() {
    static DisplayMode* current = nullptr;
    return current;
}
X11Display*& CurrentDisplay() {
    static X11Display* display = nullptr;
    return display;
}

ULONG_PTR IdOf(HWND hwnd) {
    return reinterpret_cast<ULONG_PTR>(hwnd);
}

} // namespace

DisplayMode::DisplayMode(WindowManager& manager, X11Display& display)
    : manager_(manager), display_(display) {
    {
        gdi::GdiGuard guard(gdi::GdiLock());
        Current() = this;
        CurrentDisplay() = &display;
    }
    paint::SetDrawnListener(OnDrawn);
    observer_ = manager.AddObserver(
        [this](const WindowManager::WindowChange& change) { OnChange(change); });
    display.Start([this](const DisplayEvent& e) {
        std::lock_guard<std::mutex> guard(mutex_);
        inbox_.push_back(e);
        arrived_.notify_all();
    });
}

DisplayMode::~DisplayMode() {
    display_.Stop();
    manager_.RemoveObserver(observer_);
    paint::SetDrawnListener(nullptr);
    gdi::GdiGuard guard(gdi::GdiLock());
    Current() = nullptr;
    CurrentDisplay() = nullptr;
}

void DisplayMode::OnDrawn(HWND topLevel, const RECT& surfaceRect) {
    // Called from a GDI call, with the GDI lock held.
    X11Display* display = CurrentDisplay();
    auto surface = paint::ExistingSurface(topLevel);
    if (display && surface)
        Present(*display, topLevel, *surface, surfaceRect);
}

void DisplayMode::Present(X11Display& display, HWND hwnd, const gdi::Surface& surface,
                          const RECT& part) {
    // GDI lock held. What the screen shows of the window: its window region less the pixels
    // of its colour key cut its X window's shape, so what lies beneath shows there; a
    // constant alpha blends it with what lies beneath, as the screen is composed.
    auto& manager = WindowManager::Current();
    std::optional<gdi::Region> region;
    bool keyed = false;
    BYTE alpha = 255;
    gdi::Pixel key = 0;
    RECT screen{};
    {
        auto guard = manager.Lock();
        Window* window = manager.FindLocked(hwnd);
        if (!window)
            return;
        const paint::PaintData& data = paint::DataOf(*window);
        region = data.windowRegion;
        screen = manager.ScreenRectLocked(*window);
        if (window->exStyle & WS_EX_LAYERED) {
            keyed = (data.layeredFlags & LWA_COLORKEY) != 0;
            key = gdi::PixelOf(data.key);
            alpha = (data.layeredFlags & LWA_ALPHA) ? data.alpha : 255;
        }
    }
    const ULONG_PTR id = IdOf(hwnd);
    if (region || keyed) {
        gdi::Region shape = region ? *region : gdi::Region(surface.Bounds());
        if (keyed) {
            std::vector<RECT> runs;
            for (int y = 0; y < surface.Height(); ++y)
                for (int x = 0; x < surface.Width();) {
                    if ((surface.Get(x, y) & 0xFFFFFF) == key) {
                        ++x;
                        continue;
                    }
                    const int start = x;
                    while (x < surface.Width() && (surface.Get(x, y) & 0xFFFFFF) != key)
                        ++x;
                    runs.push_back(RECT{start, y, x, y + 1});
                }
            shape.Intersect(gdi::Region::FromRects(runs));
        }
        const std::vector<RECT> rects = shape.Rects();
        display.SetShape(id, &rects);
    } else {
        display.SetShape(id, nullptr);
    }
    if (alpha == 255) {
        display.Present(id, surface, part);
        return;
    }
    if (auto composed = paint::ComposeArea(screen))
        display.Present(id, *composed, part);
}

void DisplayMode::Mirror(HWND hwnd) {
    RECT screen{};
    std::u16string title;
    bool shown = false;
    bool minimized = false;
    {
        auto guard = manager_.Lock();
        Window* window = manager_.FindLocked(hwnd);
        if (!window || window->parent != manager_.Desktop())
            return;
        shown = (window->style & WS_VISIBLE) != 0;
        minimized = (window->style & WS_MINIMIZE) != 0;
        screen = manager_.ScreenRectLocked(*window);
        title = window->text;
    }
    // A minimised window has left the screen.
    if (!shown || minimized) {
        display_.Hide(IdOf(hwnd));
        return;
    }
    display_.Show(IdOf(hwnd), screen, title);
    gdi::GdiGuard guard(gdi::GdiLock());
    if (auto surface = paint::ExistingSurface(hwnd))
        Present(display_, hwnd, *surface, surface->Bounds());
}

void DisplayMode::OnChange(const WindowManager::WindowChange& change) {
    using Kind = WindowManager::WindowChange::Kind;
    switch (change.kind) {
    case Kind::Destroying:
        display_.Destroy(IdOf(change.hwnd));
        break;
    default:
        Mirror(change.hwnd);
        break;
    }
}

bool DisplayMode::WaitForInput(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [this] { return !inbox_.empty(); });
}

int DisplayMode::PlayPending() {
    std::deque<DisplayEvent> events;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        events.swap(inbox_);
    }
    for (const DisplayEvent& e : events) {
        INPUT in{};
        switch (e.kind) {
        case DisplayEvent::Kind::Close:
            PostMessageW(reinterpret_cast<HWND>(e.window), WM_SYSCOMMAND, SC_CLOSE, 0);
            continue;
        case DisplayEvent::Kind::KeyDown:
        case DisplayEvent::Kind::KeyUp:
            if (!e.virtualKey)
                continue;
            in.type = INPUT_KEYBOARD;
            in.ki = KEYBDINPUT{
                static_cast<WORD>(e.virtualKey), 0,
                e.kind == DisplayEvent::Kind::KeyUp ? static_cast<DWORD>(KEYEVENTF_KEYUP) : 0u, 0,
                0};
            break;
        default: {
            static const DWORD kDown[4] = {0, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_MIDDLEDOWN,
                                           MOUSEEVENTF_RIGHTDOWN};
            static const DWORD kUp[4] = {0, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_MIDDLEUP,
                                         MOUSEEVENTF_RIGHTUP};
            DWORD flags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
            DWORD data = 0;
            const int button = std::clamp(e.button, 0, 3);
            if (e.kind == DisplayEvent::Kind::ButtonDown)
                flags |= kDown[button];
            else if (e.kind == DisplayEvent::Kind::ButtonUp)
                flags |= kUp[button];
            else if (e.kind == DisplayEvent::Kind::Wheel)
                flags |= MOUSEEVENTF_WHEEL, data = static_cast<DWORD>(e.wheel);
            in.type = INPUT_MOUSE;
            in.mi = MOUSEINPUT{e.screen.x, e.screen.y, data, flags, 0, 0};
            break;
        }
        }
        SendInput(1, &in, sizeof(INPUT));
    }
    return static_cast<int>(events.size());
}

} // namespace platform::gui::display
