// The display's input pump: a program of the machine that plays the X input waiting in the
// display mode's inbox with SendInput, so that a program may run its own message loops (a
// window dragged by its caption, a menu) while a person uses it through X.
#pragma once

#include <atomic>
#include <memory>

#include "platform/gui/display/display_mode.h"

namespace platform::win32 {
class Subsystem;
class Process;
} // namespace platform::win32

namespace platform::gui::display {

class InputPump {
public:
    InputPump(DisplayMode& mode, platform::win32::Subsystem& subsystem);
    // Stops the pump and waits for its program to end.
    ~InputPump();
    InputPump(const InputPump&) = delete;
    InputPump& operator=(const InputPump&) = delete;

    bool Running() const { return process_ != nullptr; }
    // How many X events it has played.
    int Played() const { return played_.load(); }

private:
    DWORD Run();

    DisplayMode& mode_;
    std::shared_ptr<platform::win32::Process> process_;
    std::atomic<bool> stop_{false};
    std::atomic<int> played_{0};
};

} // namespace platform::gui::display
