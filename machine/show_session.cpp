#include "machine/show_session.h"

#include <chrono>
#include <cstdlib>

#include "machine/asio_session.h"
#include "machine/machine.h"
#include "machine/service_session.h"
#include "machine/show_demo.h"
#include "machine/spy_session.h"
#include "platform/base/wide_string.h"
#include "platform/gui/display/display_mode.h"
#include "platform/gui/display/input_pump.h"

namespace machine {
namespace {

constexpr char16_t kDriverImage[] = u"qxquintara_x64.sys";

// The program's visible top-level windows.
std::vector<HWND> WindowsOf(Machine& machine, DWORD processId) {
    std::vector<HWND> found;
    auto& manager = machine.Windows();
    auto guard = manager.Lock();
    const auto* desktop = manager.FindLocked(manager.Desktop());
    for (HWND handle : desktop->children) {
        const auto* window = manager.FindLocked(handle);
        if (window && window->processId == processId && (window->style & WS_VISIBLE))
            found.push_back(handle);
    }
    return found;
}

} // namespace

int RunShow(std::vector<std::string> args, std::ostream& out) {
    // --close-after MS: the program's windows are asked to close after MS of real time, as a
    // person would click their close buttons (for scripted runs).
    long closeAfterMs = -1;
    if (args.size() >= 2 && args[0] == "--close-after") {
        closeAfterMs = std::strtol(args[1].c_str(), nullptr, 10);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "--help") {
        out << "usage: tools/show [--close-after MS] PROGRAM [ARGUMENTS...]\n"
               "  PROGRAM: a program of the machine by file name (QuintaraUSB.exe, "
               "zentorspy.exe, ...) or demo\n";
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        out << "tools/show shows the machine's windows on an X display, and DISPLAY is not "
               "set.\nRun it in a desktop session, or under a virtual X server, for example:\n"
               "  xvfb-run -s '-screen 0 1024x768x24' tools/show "
            << args[0] << "\n";
        return 2;
    }
    auto x = platform::gui::display::X11Display::Open();
    if (!x) {
        out << "tools/show cannot use the X display " << display
            << " (it needs a 24-bit true-colour screen).\n";
        return 2;
    }
    MachineOptions options;
    options.clock = platform::sched::ClockMode::Real;
    auto machine = Machine::Create(options);
    machine->RegisterProgramImage(ShowDemoImage());
    std::u16string image = platform::base::FromUtf8(args[0]);
    if (image == u"demo")
        image = kShowDemoImage;
    std::u16string arguments;
    for (std::size_t i = 1; i < args.size(); ++i)
        arguments += (i > 1 ? u" " : u"") + platform::base::FromUtf8(args[i]);
    const auto* found = machine->Win32().Images().Find(image);
    if (found == nullptr || !found->IsProgram()) {
        out << "tools/show: the machine has no program " << args[0]
            << " (demo is the GUI platform's own).\n";
        return 2;
    }

    int result = 0;
    {
        auto& windows = machine->Windows();
        WindowLayers layers(windows);
        platform::gui::display::DisplayMode mode(windows, *x);
        platform::gui::display::InputPump pump(mode, machine->Win32());

        if (ImageCatalog::Global().HasDriver(kDriverImage) &&
            NT_SUCCESS(machine->InstallDriver().status))
            out << "The driver is installed.\n";
        if (machine->Plug() != nullptr)
            out << "A fresh Quintara USB is plugged in.\n";
        if (machine->Win32().Images().Find(kServiceImage) != nullptr &&
            StartService(*machine, out) == ServiceStart::Running)
            out << "The device control service runs.\n";
        if (RegisterAsioDriver(*machine, out))
            out << "The ASIO driver is registered.\n";

        std::shared_ptr<platform::win32::Process> program;
        if (machine->StartProcess(image, arguments, &program) != 0 || !program) {
            out << "tools/show: " << args[0] << " did not start.\n";
            result = 1;
        } else {
            out << args[0] << " runs; close its window to end the machine.\n";
            const DWORD id = static_cast<DWORD>(program->Id());
            // Until the program has shown a window and closed the last one, or has ended.
            bool shown = false;
            const auto started = std::chrono::steady_clock::now();
            bool asked = false;
            while (!program->WaitForExit(100)) {
                const bool has = !WindowsOf(*machine, id).empty();
                shown = shown || has;
                if (shown && !has)
                    break;
                if (closeAfterMs >= 0 && !asked && shown &&
                    std::chrono::steady_clock::now() - started >
                        std::chrono::milliseconds(closeAfterMs)) {
                    for (HWND hwnd : WindowsOf(*machine, id))
                        x->RequestClose(reinterpret_cast<ULONG_PTR>(hwnd));
                    asked = true;
                }
            }
            out << args[0] << " has closed its last window.\n";
        }
        if (machine->Win32().Images().Find(kServiceImage) != nullptr)
            StopService(*machine, out);
    }
    machine->Shutdown();
    return result;
}

} // namespace machine
