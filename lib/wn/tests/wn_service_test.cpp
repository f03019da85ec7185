// The service-control wrappers: install, start, control, stop and delete a service whose
// program reaches its ServiceMain through the dispatcher and takes its controls through
// WnService::HandlerEx and a forwarder.
#include <atomic>
#include <mutex>
#include <vector>

#include "lib/wn/tests/wn_fixture.h"
#include "lib/wn/wn_service.h"

namespace {

using wn_test::WnTest;

constexpr char16_t kProgram[] = u"C:\\Program Files\\Test\\wnsvc.exe";

// The service program's object, as a service keeps one.
class Service {
public:
    static Service& Get() {
        static Service service;
        return service;
    }
    DWORD OnServiceControl(DWORD control, DWORD eventType, LPVOID) {
        {
            std::lock_guard lock(mutex);
            controls.push_back(control);
        }
        if (control == SERVICE_CONTROL_STOP)
            SetEvent(stop);
        return NO_ERROR;
    }
    void Report(DWORD state) {
        SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS,
                              state,
                              state == SERVICE_STOPPED ? 0u : SERVICE_ACCEPT_STOP,
                              0,
                              0,
                              0,
                              0};
        SetServiceStatus(handle, &status);
    }

    std::mutex mutex;
    std::vector<DWORD> controls;
    HANDLE stop = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;
    WnServiceCallbackForwarderT<Service> forwarder;
    std::atomic<int> mains{0};
};

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    Service& service = Service::Get();
    service.forwarder.Bind(&service, &Service::OnServiceControl);
    service.stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    service.handle =
        RegisterServiceCtrlHandlerExW(u"WnSvc", &WnService::HandlerEx, &service.forwarder);
    ++service.mains;
    service.Report(SERVICE_RUNNING);
    WaitForSingleObject(service.stop, INFINITE);
    service.Report(SERVICE_STOPPED);
}

int ServiceEntry(int, WCHAR**) {
    WCHAR name[] = u"WnSvc";
    const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}

class WnServiceTest : public WnTest {
protected:
    void SetUp() override {
        platform::win32::Image image;
        image.path = kProgram;
        image.wmain = ServiceEntry;
        win32_.Images().Register(image);
    }
};

TEST_F(WnServiceTest, InstallStartControlStopAndDelete) {
    RunBody(u"setup.exe", [] {
        WnServiceCtrlMgr manager;
        manager.Set(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
        ASSERT_FALSE(manager.IsNull());
        const std::u16string command = std::u16string(u"\"") + kProgram + u"\" -service";
        WnServiceCtrl service;
        ASSERT_EQ(service.Create(manager.Get(), u"WnSvc", u"Wn Service", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                 SERVICE_ERROR_NORMAL, command.c_str(), u"PlugPlay", nullptr,
                                 u"eventlog\0PlugPlay\0", nullptr, nullptr),
                  0u);
        WnServiceCtrl again;
        EXPECT_EQ(again.Create(manager.Get(), u"WnSvc", u"Wn Service", SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                               command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr),
                  static_cast<DWORD>(ERROR_SERVICE_EXISTS));

        ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr));
        SERVICE_STATUS status{};
        for (int i = 0; i < 50 && status.dwCurrentState != SERVICE_RUNNING; ++i) {
            Sleep(100);
            QueryServiceStatus(service.Get(), &status);
        }
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_EQ(Service::Get().mains, 1);
        EXPECT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_INTERROGATE, &status));
        EXPECT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
        for (int i = 0; i < 50 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
            Sleep(100);
            QueryServiceStatus(service.Get(), &status);
        }
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_FALSE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

        EXPECT_TRUE(DeleteService(service.Get()));
        service.Close();
        EXPECT_EQ(service.Open(manager.Get(), u"WnSvc", DELETE),
                  static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST))
            << "deleted with its last handle";
    });
    std::lock_guard lock(Service::Get().mutex);
    EXPECT_EQ(Service::Get().controls,
              (std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_STOP}))
        << "every control reached the object through HandlerEx and the forwarder";
}

TEST_F(WnServiceTest, OpenClosesTheHeldHandleEvenWhenItFails) {
    RunBody(u"setup.exe", [] {
        WnServiceCtrlMgr manager;
        manager.Set(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        WnServiceCtrl service;
        ASSERT_EQ(service.Create(manager.Get(), u"WnSvc", nullptr, SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_NORMAL, kProgram, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
                  0u);
        const SC_HANDLE held = service.Get();
        EXPECT_EQ(service.Open(manager.Get(), u"Missing", SERVICE_ALL_ACCESS),
                  static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
        EXPECT_TRUE(service.IsNull());
        EXPECT_FALSE(CloseServiceHandle(held)) << "already closed";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    });
}

TEST_F(WnServiceTest, HandlerExReturnsTheInterfacesAnswer) {
    struct Answer : WnServiceCallbackInterface {
        DWORD OnServiceControl(DWORD control, DWORD eventType, LPVOID data) override {
            return control + eventType + (data != nullptr ? 1000 : 0);
        }
    } answer;
    int data = 0;
    EXPECT_EQ(WnService::HandlerEx(1, 20, &data, &answer), 1021u);
    WnServiceCallbackForwarderT<Service> unbound;
    EXPECT_EQ(WnService::HandlerEx(1, 0, nullptr, &unbound),
              static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

} // namespace
