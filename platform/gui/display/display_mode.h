// The display mode on a machine's window manager: visible top-level windows are mirrored as
// X windows (placed, titled and updated as they are drawn), and what the person does in
// them comes back as the user's input.
//
// X events arrive on the display's own thread; they wait in an inbox until a program thread
// of the machine (the input pump) plays them with SendInput, as the window manager wants
// input played from a program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/gui/display/x11_display.h"
#include "platform/gui/window_manager.h"

namespace platform::gui::display {

class DisplayMode {
public:
    DisplayMode(WindowManager& manager, X11Display& display);
    ~DisplayMode();
    DisplayMode(const DisplayMode&) = delete;
    DisplayMode& operator=(const DisplayMode&) = delete;

    // Waits (in real time) until X input is waiting; false when none came in time.
    bool WaitForInput(std::chrono::milliseconds timeout);
    // Plays the waiting input; call on a program thread. Answers how many events it played.
    int PlayPending();

private:
    void OnChange(const WindowManager::WindowChange& change);
    void Mirror(HWND hwnd);
    static void OnDrawn(HWND topLevel, const RECT& surfaceRect);
    static void Present(X11Display& display, HWND hwnd, const gdi::Surface& surface,
                        const RECT& part);

    WindowManager& manager_;
    X11Display& display_;
    int observer_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<DisplayEvent> inbox_;
};

} // namespace platform::gui::display
