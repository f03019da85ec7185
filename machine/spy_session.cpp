#include "machine/spy_session.h"

#include <string>

#include "machine/spy_view.h"
#include "platform/base/wide_string.h"
#include "platform/gui/capture/capture.h"
#include "platform/win32/user_process.h"

namespace machine {
namespace {

// Runs `look` with the tool's frame in a helper program, to its end.
void Look(Machine& machine, const std::function<void(HWND frame)>& look) {
    if (machine.Win32().Images().Find(u"spylook.exe") == nullptr) {
        platform::win32::Image image;
        image.path = u"C:\\Tools\\spylook.exe";
        machine.RegisterProgramImage(image);
    }
    std::shared_ptr<platform::win32::Process> process;
    auto body = [&look]() -> DWORD {
        look(FindSpyFrame());
        return 0;
    };
    if (machine.Win32().StartProcess({u"spylook.exe", {}, body}, &process) == 0)
        process->WaitForExit();
}

std::string Text(std::u16string_view s) {
    return platform::base::ToUtf8(s);
}

} // namespace

void RunSpySession(Machine& machine, const std::filesystem::path& pngPath, std::ostream& out,
                   const std::function<void()>& body) {
    std::shared_ptr<platform::win32::Process> spy;
    if (machine.Win32().Images().Find(kSpyImage) == nullptr ||
        machine.StartProcess(kSpyImage, {}, &spy) != 0) {
        body();
        return;
    }
    // The tree is built once the tool has opened the driver and read a snapshot.
    const auto selectStream = [&] {
        bool built = false;
        for (LONGLONG waited = 0; waited < 5000 && !built; waited += 100) {
            Look(machine, [&](HWND frame) {
                HTREEITEM stream = SpyFindNode(frame, u"IN Stream 0");
                built = stream != nullptr;
                if (built)
                    ::SendMessageW(SpyTree(frame), TVM_SELECTITEM, TVGN_CARET,
                                   reinterpret_cast<LPARAM>(stream));
            });
            if (!built)
                machine.RunFor(100);
        }
        return built;
    };
    const bool builtAtStart = selectStream();
    body();
    // Selected again (a change of the driver's configuration rebuilds the tree), then a refresh.
    selectStream();
    machine.RunFor(1200);
    out << "Diagnostics tool (" << Text(kSpyImage) << ", running meanwhile):\n";
    if (!builtAtStart)
        out << "  the object tree was not built at the start\n";
    Look(machine, [&](HWND frame) {
        const auto nodes = SpyTreeNodes(frame);
        out << "  object tree: " << nodes.size() << " nodes";
        if (!nodes.empty())
            out << ", first \"" << Text(nodes.front().label) << "\"";
        out << "\n  status bar: \"" << Text(SpyStatusText(frame, 1)) << "\", \""
            << Text(SpyStatusText(frame, 2)) << "\"\n";
        for (const auto& [name, value] : SpyRows(frame))
            if (name == u"DataPackets" || name == u"Sampling Frequency" ||
                name == u"DataBlockSequenceError")
                out << "  IN Stream 0 " << Text(name) << ": " << Text(value) << "\n";
        if (pngPath.empty()) {
            ::PostMessageW(frame, WM_CLOSE, 0, 0);
            return;
        }
        const auto capture = platform::gui::capture::CaptureWindow(frame);
        if (capture != nullptr && platform::gui::capture::SavePng(*capture, pngPath.string()))
            out << "  window captured to " << pngPath.string() << "\n";
        else
            out << "  the window could not be captured to " << pngPath.string() << "\n";
        ::PostMessageW(frame, WM_CLOSE, 0, 0);
    });
    spy->WaitForExit(5000);
}

} // namespace machine
