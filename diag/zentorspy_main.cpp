// The program's entry: one instance at a time (a named mutex); a second start brings the
// running one's window forward and ends with 1.
#include "diag/main_frame.h"
#include "diag/spy_module.h"
#include "diag/zentorspy_image.h"
#include "platform/com/combaseapi.h"

CAppModule _Module;

namespace {

int RunFrame(int show) {
    CMessageLoop loop;
    _Module.AddMessageLoop(&loop);
    int result = 0;
    {
        MainFrame frame;
        if (frame.CreateEx() != nullptr) {
            frame.ShowWindow(show);
            result = loop.Run();
        }
    }
    _Module.RemoveMessageLoop();
    return result;
}

// The running instance's window (restored when minimised) or its last active pop-up comes to
// the foreground.
int ActivateRunningInstance() {
    HWND running = ::FindWindowW(ZENTORSPY_INSTANCE_GUID_STRING, nullptr);
    if (running == nullptr)
        return 1;
    HWND popup = ::GetLastActivePopup(running);
    if (::IsIconic(running))
        ::ShowWindow(running, SW_RESTORE);
    ::ShowWindow(popup, SW_SHOW);
    ::SetForegroundWindow(popup);
    return 1;
}

} // namespace

int ZentorSpyWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
    ::CoInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_COOL_CLASSES | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    _Module.Init(nullptr, instance);
    int result = 0;
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, ZENTORSPY_INSTANCE_GUID_STRING);
    if (mutex != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS)
        result = RunFrame(show);
    else
        result = ActivateRunningInstance();
    if (mutex != nullptr) {
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    }
    _Module.Term();
    ::CoUninitialize();
    return result;
}
