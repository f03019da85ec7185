#include "platform/gui/capture/person.h"

#include "platform/gui/capture/capture.h"
#include "platform/gui/capture/key_text.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/user_process.h"

namespace platform::gui::capture {
namespace {

constexpr char16_t kImage[] = u"C:\\Windows\\person.exe";

DWORD ButtonFlag(int button, bool up) {
    switch (button) {
    case 1:
        return up ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_LEFTDOWN;
    case 2:
        return up ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_RIGHTDOWN;
    case 3:
        return up ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_MIDDLEDOWN;
    default:
        return 0;
    }
}

} // namespace

ScriptedPerson::ScriptedPerson() = default;

ScriptedPerson::~ScriptedPerson() {
    if (process_)
        process_->WaitForExit();
}

void ScriptedPerson::Mouse(DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi = MOUSEINPUT{pointer_.x, pointer_.y, 0, flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE,
                       0,          0};
    SendInput(1, &in, sizeof(INPUT));
}

void ScriptedPerson::Keyboard(UINT vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki =
        KEYBDINPUT{static_cast<WORD>(vk), 0, up ? static_cast<DWORD>(KEYEVENTF_KEYUP) : 0u, 0, 0};
    SendInput(1, &in, sizeof(INPUT));
}

ScriptedPerson& ScriptedPerson::MoveTo(POINT screen) {
    steps_.push_back([this, screen] {
        pointer_ = screen;
        Mouse(0);
    });
    return *this;
}

ScriptedPerson& ScriptedPerson::Press(int button) {
    steps_.push_back([this, button] { Mouse(ButtonFlag(button, false)); });
    return *this;
}

ScriptedPerson& ScriptedPerson::Release(int button) {
    steps_.push_back([this, button] { Mouse(ButtonFlag(button, true)); });
    return *this;
}

ScriptedPerson& ScriptedPerson::Click(POINT screen, int button) {
    return MoveTo(screen).Press(button).Release(button);
}

ScriptedPerson& ScriptedPerson::Drag(POINT from, POINT to, int steps) {
    MoveTo(from).Press(1);
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i)
        MoveTo(POINT{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    return Release(1);
}

ScriptedPerson& ScriptedPerson::KeyDown(UINT vk) {
    steps_.push_back([this, vk] { Keyboard(vk, false); });
    return *this;
}

ScriptedPerson& ScriptedPerson::KeyUp(UINT vk) {
    steps_.push_back([this, vk] { Keyboard(vk, true); });
    return *this;
}

ScriptedPerson& ScriptedPerson::Key(UINT vk) {
    return KeyDown(vk).KeyUp(vk);
}

ScriptedPerson& ScriptedPerson::AltKey(UINT vk) {
    return KeyDown(VK_MENU).KeyDown(vk).KeyUp(vk).KeyUp(VK_MENU);
}

ScriptedPerson& ScriptedPerson::Type(std::u16string_view text) {
    for (const char16_t c : text) {
        UINT vk = 0;
        bool shift = false;
        if (!KeyForCharacter(c, vk, shift))
            continue;
        if (shift)
            KeyDown(VK_SHIFT);
        Key(vk);
        if (shift)
            KeyUp(VK_SHIFT);
    }
    return *this;
}

ScriptedPerson& ScriptedPerson::Wait(DWORD ms) {
    steps_.push_back([ms] { Sleep(ms); });
    return *this;
}

ScriptedPerson& ScriptedPerson::Capture(std::string name) {
    steps_.push_back([this, name] {
        auto screen = CaptureScreen();
        std::lock_guard lock(mutex_);
        captures_[name] = std::move(screen);
    });
    return *this;
}

ScriptedPerson& ScriptedPerson::Do(std::function<void()> step) {
    steps_.push_back(std::move(step));
    return *this;
}

DWORD ScriptedPerson::Run() {
    for (const auto& step : steps_) {
        step();
        Sleep(stepMs_);
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    return 0;
}

bool ScriptedPerson::Start(platform::win32::Subsystem& subsystem) {
    if (subsystem.Images().Find(kImage) == nullptr) {
        platform::win32::Image image;
        image.path = kImage;
        subsystem.Images().Register(image);
    }
    platform::win32::ProcessStart start;
    start.image = kImage;
    start.body = [this] { return Run(); };
    return subsystem.StartProcess(start, &process_) == 0;
}

bool ScriptedPerson::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void ScriptedPerson::WaitUntilFinished() {
    if (process_)
        process_->WaitForExit();
}

const gdi::Surface* ScriptedPerson::Captured(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto found = captures_.find(name);
    return found != captures_.end() ? found->second.get() : nullptr;
}

} // namespace platform::gui::capture
