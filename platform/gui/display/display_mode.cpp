#include "platform/gui/display/display_mode.h"

#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/paint_state.h"
#include "platform/gui/paint/window_dc.h"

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
        display->Present(IdOf(topLevel), *surface, surfaceRect);
}

void DisplayMode::Mirror(HWND hwnd) {
    RECT screen{};
    std::u16string title;
    bool shown = false;
    {
        auto guard = manager_.Lock();
        Window* window = manager_.FindLocked(hwnd);
        if (!window || window->parent != manager_.Desktop())
            return;
        shown = (window->style & WS_VISIBLE) != 0;
        screen = manager_.ScreenRectLocked(*window);
        title = window->text;
    }
    if (!shown) {
        display_.Hide(IdOf(hwnd));
        return;
    }
    display_.Show(IdOf(hwnd), screen, title);
    gdi::GdiGuard guard(gdi::GdiLock());
    if (auto surface = paint::ExistingSurface(hwnd))
        display_.Present(IdOf(hwnd), *surface, surface->Bounds());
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
