// The diagnostics tool in the quintara-machine command: while the service runs, the tool is
// started as a person starts it; it opens the driver and builds its object tree; "IN Stream 0"
// is selected, and once the body (the ASIO host's playing) has run, the tool's window is
// captured to a PNG file and the tool is closed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

#include "machine/machine.h"
#include "platform/gui/controls/controls_layer.h"
#include "platform/gui/dialogs/dialog_layer.h"
#include "platform/gui/input/input_layer.h"
#include "platform/gui/paint/paint_layer.h"

namespace machine {

inline constexpr char16_t kSpyImage[] = u"zentorspy.exe";

// The window layers a GUI program draws and takes input with, on the machine's window
// manager; they go before it.
struct WindowLayers {
    explicit WindowLayers(platform::gui::WindowManager& windows)
        : painting(windows), input(windows), dialogs(windows), controls(windows) {}
    platform::gui::paint::PaintLayer painting;
    platform::gui::input::InputLayer input;
    platform::gui::dialogs::DialogLayer dialogs;
    platform::gui::controls::ControlsLayer controls;
};

// Nothing is started (the body runs alone) when the tool is not in the machine; the machine
// has its window layers. An empty path: the window is not captured.
void RunSpySession(Machine& machine, const std::filesystem::path& pngPath, std::ostream& out,
                   const std::function<void()>& body);

} // namespace machine
