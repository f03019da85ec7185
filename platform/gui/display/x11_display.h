// The X11 side of the display mode: each shown top-level window is a real X window whose
// pixels come from the window's surface, and X mouse and keyboard events come back as
// display events for the input layer. All Xlib calls go through one lock; an event thread
// reads the connection.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/gui/gdi/surface.h"

namespace platform::gui::display {

struct DisplayEvent {
    enum class Kind { MouseMove, ButtonDown, ButtonUp, Wheel, KeyDown, KeyUp, Close };
    Kind kind = Kind::MouseMove;
    ULONG_PTR window = 0; // the id the window was shown under
    POINT screen{};       // the pointer, in screen coordinates
    int button = 0;       // 1 left, 2 middle, 3 right
    int wheel = 0;        // +120 away from the user, -120 towards
    UINT virtualKey = 0;  // VK_* of a key
    WCHAR character = 0;  // the character a key press types, 0 for none
    bool shift = false;
    bool control = false;
    bool alt = false;
};

class X11Display {
public:
    using Listener = std::function<void(const DisplayEvent&)>;

    // Null when the display cannot be opened (none given: $DISPLAY).
    static std::unique_ptr<X11Display> Open(const std::string& name = {});
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    // Creates the X window of `id` if needed, places it at the screen rectangle and maps it.
    bool Show(ULONG_PTR id, const RECT& screenRect, std::u16string_view title);
    void Hide(ULONG_PTR id);
    void Destroy(ULONG_PTR id);
    // Copies `part` of the window's pixels (surface coordinates = window coordinates).
    void Present(ULONG_PTR id, const gdi::Surface& pixels, const RECT& part);
    // The window's shape: the rectangles (window coordinates) where it shows, so what lies
    // beneath shows elsewhere; null: the whole rectangle.
    void SetShape(ULONG_PTR id, const std::vector<RECT>* rects);
    // The X window's pixels as the X server holds them (for tests and screenshots); null
    // for an unknown window.
    std::unique_ptr<gdi::Surface> Grab(ULONG_PTR id);
    // The screen's pixels in a rectangle as the X server shows them.
    std::unique_ptr<gdi::Surface> GrabScreen(const RECT& area);
    // The X window id of a window (0 for an unknown one).
    unsigned long XWindowOf(ULONG_PTR id);

    // Starts the event thread, which hands every display event to the listener.
    void Start(Listener listener);
    void Stop();
    // Waits until the X server has handled every request so far.
    void Sync();

    // Sends a button press and release through the X server, as a person's click arrives.
    bool SendClick(ULONG_PTR id, POINT windowPoint, int button);
    // Asks the window to close as the X window manager's close button does (WM_DELETE_WINDOW).
    bool RequestClose(ULONG_PTR id);
    // Sends one pointer event at a screen point through the X server to the window: a press
    // or release of `button` (1-3), or a motion when `button` is 0.
    bool SendPointer(ULONG_PTR id, POINT screen, int button, bool press);

private:
    X11Display() = default;
    void Run();
    void Translate(void* event, std::vector<DisplayEvent>& out);

    struct Connection;
    std::unique_ptr<Connection> x_;
    std::mutex mutex_;
    std::unordered_map<ULONG_PTR, unsigned long> windows_;
    std::unordered_map<unsigned long, ULONG_PTR> ids_;
    std::unordered_set<ULONG_PTR> shaped_;
    Listener listener_;
    std::thread thread_;
    bool stopping_ = false;
};

} // namespace platform::gui::display
