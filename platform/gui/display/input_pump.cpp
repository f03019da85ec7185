#include "platform/gui/display/input_pump.h"

#include "platform/win32/subsystem.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/user_process.h"

namespace platform::gui::display {
namespace {

constexpr char16_t kImage[] = u"C:\\Windows\\xinput.exe";

} // namespace

InputPump::InputPump(DisplayMode& mode, platform::win32::Subsystem& subsystem) : mode_(mode) {
    if (subsystem.Images().Find(kImage) == nullptr) {
        platform::win32::Image image;
        image.path = kImage;
        subsystem.Images().Register(image);
    }
    platform::win32::ProcessStart start;
    start.image = kImage;
    start.body = [this] { return Run(); };
    if (subsystem.StartProcess(start, &process_) != 0)
        process_.reset();
}

InputPump::~InputPump() {
    stop_ = true;
    if (process_)
        process_->WaitForExit();
}

DWORD InputPump::Run() {
    while (!stop_) {
        // Waits a little in real time for X input, then lets the machine's clock move.
        if (mode_.WaitForInput(std::chrono::milliseconds(10)))
            played_ += mode_.PlayPending();
        Sleep(1);
    }
    return 0;
}

} // namespace platform::gui::display
