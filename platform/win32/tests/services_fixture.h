// A machine with the Win32 subsystem, device notifications and the service control manager,
// and a service program whose behaviour a test chooses.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/win32/device_notifications.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/tests/program_fixture.h"

namespace win32_test {

// What the test service program does, and what reached it.
struct TestService {
    enum class Mode {
        Normal,       // connects, runs until stopped
        NoDispatcher, // never calls StartServiceCtrlDispatcherW
        EndsAtStart,  // returns from wmain at once
        ExitsRunning, // ServiceMain ends the process (ExitProcess 7) once it reports running
        Lingers,      // after its dispatcher returns, the program takes 500 ms to end
    };
    std::atomic<Mode> mode{Mode::Normal};
    std::atomic<int> mains{0};
    std::atomic<DWORD> dispatcherResult{0xFFFF};
    std::mutex mutex;
    std::vector<DWORD> controls; // every control the handler got
    std::vector<std::u16string> arguments;
    std::atomic<HANDLE> stop{nullptr};
    std::atomic<SERVICE_STATUS_HANDLE> status{nullptr};

    static TestService& Get() {
        static TestService service;
        return service;
    }
    void Reset() {
        mode = Mode::Normal;
        mains = 0;
        dispatcherResult = 0xFFFF;
        std::lock_guard lock(mutex);
        controls.clear();
        arguments.clear();
        stop = nullptr;
        status = nullptr;
    }
    std::vector<DWORD> Controls() {
        std::lock_guard lock(mutex);
        return controls;
    }
};

inline DWORD TestServiceHandler(DWORD control, DWORD eventType, LPVOID, LPVOID) {
    TestService& service = TestService::Get();
    {
        std::lock_guard lock(service.mutex);
        service.controls.push_back(control);
    }
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN)
        SetEvent(service.stop);
    return control == 200 ? ERROR_CALL_NOT_IMPLEMENTED : NO_ERROR;
}

inline void ReportState(DWORD state,
                        DWORD accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, 0, 0};
    SetServiceStatus(TestService::Get().status, &status);
}

inline void TestServiceMain(DWORD argc, LPWSTR* argv) {
    TestService& service = TestService::Get();
    {
        std::lock_guard lock(service.mutex);
        for (DWORD i = 0; i < argc; ++i)
            service.arguments.emplace_back(argv[i]);
    }
    service.stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    service.status = RegisterServiceCtrlHandlerExW(u"any name", TestServiceHandler, nullptr);
    ++service.mains;
    ReportState(SERVICE_RUNNING);
    if (service.mode == TestService::Mode::ExitsRunning)
        ExitProcess(7);
    WaitForSingleObject(service.stop, INFINITE);
    ReportState(SERVICE_STOPPED, 0);
}

inline int TestServiceEntry(int, WCHAR**) {
    TestService& service = TestService::Get();
    switch (service.mode.load()) {
    case TestService::Mode::NoDispatcher:
        Sleep(60000);
        return 0;
    case TestService::Mode::EndsAtStart:
        return 3;
    case TestService::Mode::Normal:
    case TestService::Mode::ExitsRunning:
    case TestService::Mode::Lingers:
        break;
    }
    WCHAR name[] = u"TestSvc";
    const SERVICE_TABLE_ENTRYW table[] = {{name, TestServiceMain}, {nullptr, nullptr}};
    service.dispatcherResult = StartServiceCtrlDispatcherW(table) ? 0 : GetLastError();
    if (service.mode == TestService::Mode::Lingers)
        Sleep(500);
    return 0;
}

inline constexpr char16_t kTestServicePath[] = u"C:\\Program Files\\Test\\testsvc.exe";

class ServicesTest : public ProgramTest {
protected:
    void SetUp() override {
        TestService::Get().Reset();
        platform::win32::Image image;
        image.path = kTestServicePath;
        image.wmain = TestServiceEntry;
        win32_.Images().Register(image);
    }
    // Programs still running (a service after its stop) end before the managers they use go.
    void TearDown() override {
        for (const auto& process : win32_.Processes())
            process->WaitForExit();
        ProgramTest::TearDown();
    }

    platform::win32::DeviceNotifications notifications_{kernel_.Pnp()};
    platform::win32::ServiceManager services_{win32_};
};

} // namespace win32_test
