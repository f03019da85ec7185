#include "diag/tests/spy_frame.h"

#include <span>

#include "diag/spy_module.h"

std::span<const unsigned char> ZentorSpyResources();

namespace spy_test {

platform::win32::Image FrameProgramImage() {
    platform::win32::Image image;
    image.path = std::u16string(u"C:\\Test\\") + kFrameProgram;
    image.resources = ZentorSpyResources();
    return image;
}

void Pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

void RunFrame(const std::function<void(MainFrame&)>& body) {
    _Module.Init(nullptr, nullptr);
    CMessageLoop loop;
    _Module.AddMessageLoop(&loop);
    {
        MainFrame frame;
        if (frame.CreateEx() != nullptr) {
            frame.ShowWindow(SW_SHOW);
            Pump();
            body(frame);
            frame.DestroyWindow();
            Pump();
        }
    }
    _Module.RemoveMessageLoop();
    _Module.Term();
}

} // namespace spy_test
