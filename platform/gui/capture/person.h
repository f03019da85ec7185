// A scripted person: a program of the machine that moves the mouse, presses buttons, types
// and captures the screen at moments of the machine's clock, as a person at the screen would.
// Unlike InputScript it runs on a thread of its own, so it can drive a program that runs its
// own message loops (a window dragged by its caption, a menu being tracked, a modal dialog).
//
//     ScriptedPerson person;
//     person.Drag({120, 12}, {300, 40}).Wait(100).Capture("moved");
//     person.Start(win32);            // "person.exe", a program of the machine
//     ... the program under test runs its message loop ...
//     person.WaitUntilFinished();
//
// Points are screen coordinates. Between steps the person waits `StepMs()` of machine time,
// in which the programs handle what the step made happen.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/gdi/surface.h"
#include "platform/gui/input/winuser_input.h"

namespace platform::win32 {
class Subsystem;
class Process;
} // namespace platform::win32

namespace platform::gui::capture {

class ScriptedPerson {
public:
    ScriptedPerson();
    ~ScriptedPerson();
    ScriptedPerson(const ScriptedPerson&) = delete;
    ScriptedPerson& operator=(const ScriptedPerson&) = delete;

    ScriptedPerson& MoveTo(POINT screen);
    ScriptedPerson& Press(int button = 1);
    ScriptedPerson& Release(int button = 1);
    ScriptedPerson& Click(POINT screen, int button = 1);
    // Presses at `from`, moves there in `steps` steps, releases.
    ScriptedPerson& Drag(POINT from, POINT to, int steps = 4);
    ScriptedPerson& KeyDown(UINT vk);
    ScriptedPerson& KeyUp(UINT vk);
    ScriptedPerson& Key(UINT vk);
    // A key pressed with Alt held (Alt+Space, Alt+F4).
    ScriptedPerson& AltKey(UINT vk);
    ScriptedPerson& Type(std::u16string_view text);
    ScriptedPerson& Wait(DWORD ms);
    // Keeps the screen as it is now under `name`.
    ScriptedPerson& Capture(std::string name);
    // Runs `step` on the person's thread (a check at that moment).
    ScriptedPerson& Do(std::function<void()> step);

    // The machine time between two steps (20 ms unless set).
    void SetStepMs(DWORD ms) { stepMs_ = ms; }

    // Starts the person as a program of the machine; false when it could not start.
    bool Start(platform::win32::Subsystem& subsystem);
    // True once every step has been played.
    bool Finished() const;
    // Waits (as the calling thread's scheduler wait) until the person's program has ended.
    void WaitUntilFinished();
    // A capture the person took (kept as long as the person); null when none has that name.
    const gdi::Surface* Captured(const std::string& name) const;

private:
    void Mouse(DWORD flags);
    void Keyboard(UINT vk, bool up);
    DWORD Run();

    std::vector<std::function<void()>> steps_;
    DWORD stepMs_ = 20;
    POINT pointer_{};
    std::shared_ptr<platform::win32::Process> process_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<gdi::Surface>> captures_;
    bool finished_ = false;
};

} // namespace platform::gui::capture
