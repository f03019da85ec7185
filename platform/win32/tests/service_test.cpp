// The service control manager: the database in the registry, starting a service program
// through its dispatcher, controls, status, deletion, and the error codes of each.
#include <cstring>

#include "platform/kernel/registry_store.h"
#include "platform/win32/tests/services_fixture.h"

namespace {

using platform::kernel::RegistryRoot;
using platform::kernel::RegistryValue;
using win32_test::kTestServicePath;
using win32_test::ServicesTest;
using win32_test::TestService;

class ServiceTest : public ServicesTest {
protected:
    // Installs the test service (demand start) from a program; true on success.
    void Install(DWORD start = SERVICE_DEMAND_START) {
        RunBody(u"install.exe", [start] {
            SC_HANDLE manager =
                OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
            ASSERT_NE(manager, nullptr);
            const std::u16string path = std::u16string(u"\"") + kTestServicePath + u"\" -service";
            SC_HANDLE service =
                CreateServiceW(manager, u"TestSvc", u"Test Service", SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL, path.c_str(),
                               u"PlugPlay", nullptr, u"eventlog\0PlugPlay\0", nullptr, u"secret");
            EXPECT_NE(service, nullptr) << GetLastError();
            CloseServiceHandle(service);
            CloseServiceHandle(manager);
        });
    }
    void RunBody(const std::u16string& name, std::function<void()> body) {
        Run(name, [&] {
            body();
            return 0u;
        });
    }
    // From a program: starts (or stops) the test service; the error (0 on success) and the
    // status the manager reports afterwards.
    static std::pair<DWORD, SERVICE_STATUS_PROCESS> StartOrStop(bool start) {
        DWORD result = 0;
        SERVICE_STATUS_PROCESS status{};
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, u"TestSvc", SERVICE_ALL_ACCESS);
        SERVICE_STATUS plain{};
        if (start ? !StartServiceW(service, 0, nullptr)
                  : !ControlService(service, SERVICE_CONTROL_STOP, &plain))
            result = GetLastError();
        DWORD needed = 0;
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof status, &needed);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return {result, status};
    }
    std::u16string Value(const std::u16string& name) {
        RegistryValue value;
        if (!NT_SUCCESS(K().Registry().QueryValue(RegistryRoot::LocalMachine,
                                                  u"SYSTEM\\CurrentControlSet\\Services\\TestSvc",
                                                  name, &value)))
            return u"<none>";
        std::u16string text(value.data.size() / 2, u'\0');
        std::memcpy(text.data(), value.data.data(), text.size() * 2);
        return text;
    }
};

TEST_F(ServiceTest, TheDatabaseIsTheRegistrysServicesKey) {
    Install();
    EXPECT_EQ(Value(u"ImagePath"),
              std::u16string(u"\"") + kTestServicePath + u"\" -service" + u'\0');
    EXPECT_EQ(Value(u"DisplayName"), std::u16string(u"Test Service") + u'\0');
    EXPECT_EQ(Value(u"DependOnService"), std::u16string(u"eventlog\0PlugPlay\0\0", 19));
    EXPECT_EQ(Value(u"ObjectName"), std::u16string(u"LocalSystem") + u'\0');
    EXPECT_EQ(Value(u"Group"), std::u16string(u"PlugPlay") + u'\0');
    const std::string saved = K().Registry().ExportText();
    EXPECT_EQ(saved.find("secret"), std::string::npos) << "the password is kept nowhere";
    RegistryValue type;
    ASSERT_TRUE(NT_SUCCESS(K().Registry().QueryValue(
        RegistryRoot::LocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\TestSvc", u"Type",
        &type)));
    EXPECT_EQ(type.type, static_cast<ULONG>(REG_DWORD));
    EXPECT_EQ(type.data[0], SERVICE_WIN32_OWN_PROCESS);
}

TEST_F(ServiceTest, DatabaseErrors) {
    Install();
    RunBody(u"errors.exe", [] {
        SC_HANDLE full = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE connect = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        struct Case {
            const char* what;
            std::function<SC_HANDLE()> call;
            DWORD error;
        };
        const Case cases[] = {
            {"another machine", [] { return OpenSCManagerW(u"\\\\other", nullptr, 0); },
             ERROR_INVALID_NAME},
            {"another database", [] { return OpenSCManagerW(nullptr, u"Elsewhere", 0); },
             ERROR_DATABASE_DOES_NOT_EXIST},
            {"a service that exists",
             [&] {
                 return CreateServiceW(full, u"testsvc", u"Other", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, u"x.exe", nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
             },
             ERROR_SERVICE_EXISTS},
            {"a display name in use",
             [&] {
                 return CreateServiceW(full, u"Second", u"TEST SERVICE", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, u"x.exe", nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
             },
             ERROR_DUPLICATE_SERVICE_NAME},
            {"a name with a backslash",
             [&] {
                 return CreateServiceW(full, u"a\\b", nullptr, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, u"x.exe", nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
             },
             ERROR_INVALID_NAME},
            {"a boot-start program",
             [&] {
                 return CreateServiceW(full, u"Third", nullptr, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_BOOT_START,
                                       SERVICE_ERROR_NORMAL, u"x.exe", nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
             },
             ERROR_INVALID_PARAMETER},
            {"a manager opened without the create right",
             [&] {
                 return CreateServiceW(connect, u"Fourth", nullptr, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, u"x.exe", nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
             },
             ERROR_ACCESS_DENIED},
            {"a service that does not exist",
             [&] { return OpenServiceW(connect, u"Missing", SERVICE_ALL_ACCESS); },
             ERROR_SERVICE_DOES_NOT_EXIST},
            {"the event log's key, which is no service",
             [&] { return OpenServiceW(connect, u"EventLog", SERVICE_ALL_ACCESS); },
             ERROR_SERVICE_DOES_NOT_EXIST},
            {"a manager handle that is not open",
             [] {
                 return OpenServiceW(reinterpret_cast<SC_HANDLE>(0x1234), u"TestSvc",
                                     SERVICE_ALL_ACCESS);
             },
             ERROR_INVALID_HANDLE},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.call(), nullptr);
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_FALSE(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(0x1234)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        CloseServiceHandle(full);
        CloseServiceHandle(connect);
    });
}

TEST_F(ServiceTest, StartReachesServiceMainThroughTheDispatcherAndStopEndsIt) {
    Install();
    RunBody(u"control.exe", [] {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, u"TESTSVC", SERVICE_ALL_ACCESS);
        ASSERT_NE(service, nullptr);
        SERVICE_STATUS status{};
        EXPECT_TRUE(QueryServiceStatus(service, &status));
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

        LPCWSTR arguments[] = {u"-first", u"second"};
        EXPECT_TRUE(StartServiceW(service, 2, arguments));
        Sleep(10);
        EXPECT_EQ(TestService::Get().mains, 1) << "the dispatcher started ServiceMain";
        EXPECT_TRUE(QueryServiceStatus(service, &status));
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        BYTE buffer[sizeof(SERVICE_STATUS_PROCESS)];
        DWORD needed = 0;
        EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, buffer, 20, &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
        EXPECT_TRUE(
            QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, buffer, sizeof(buffer), &needed));
        SERVICE_STATUS_PROCESS process{};
        std::memcpy(&process, buffer, sizeof(process));
        EXPECT_NE(process.dwProcessId, 0u);
        EXPECT_NE(process.dwProcessId, GetCurrentProcessId());

        EXPECT_FALSE(StartServiceW(service, 0, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
        EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_PAUSE, &status));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
        EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_DEVICEEVENT, &status))
            << "not a control a program may send";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
        EXPECT_FALSE(ControlService(service, 200, &status));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED))
            << "the handler's answer";

        SC_HANDLE queryOnly = OpenServiceW(manager, u"TestSvc", SERVICE_QUERY_STATUS);
        EXPECT_FALSE(ControlService(queryOnly, SERVICE_CONTROL_STOP, &status));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseServiceHandle(queryOnly);

        EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
        for (int i = 0; i < 50 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
            Sleep(100);
            QueryServiceStatus(service, &status);
        }
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    });
    S().RunFor(10); // the service program ends
    EXPECT_EQ(TestService::Get().Controls(),
              (std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, 200, SERVICE_CONTROL_STOP}));
    std::lock_guard lock(TestService::Get().mutex);
    EXPECT_EQ(TestService::Get().arguments,
              (std::vector<std::u16string>{u"TestSvc", u"-first", u"second"}))
        << "ServiceMain gets the service name, then the start's arguments";
    EXPECT_EQ(TestService::Get().dispatcherResult, 0u) << "the dispatcher returned at the stop";
}

// The program of a starting service runs only once the manager knows its process: a
// dispatcher that connected in between was refused, and the start failed now and then.
TEST_F(ServiceTest, TheProgramRunsOnceTheManagerKnowsItsProcess) {
    Install();
    S().ArmHold("service process started");
    std::atomic<bool> started{false};
    auto starter = Start(u"start.exe", [&] {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, u"TestSvc", SERVICE_START);
        started = StartServiceW(service, 0, nullptr) != FALSE;
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return 0u;
    });
    ASSERT_TRUE(S().RunUntil([&] { return S().HeldCount("service process started") == 1; }, 1000));
    S().RunFor(50);
    EXPECT_EQ(TestService::Get().dispatcherResult, 0xFFFFu) << "the program has not run yet";
    S().ReleaseHold("service process started");
    starter->WaitForExit();
    EXPECT_TRUE(started.load());
    EXPECT_TRUE(S().RunUntil([] { return TestService::Get().mains == 1; }, 1000))
        << "the dispatcher started ServiceMain";
    RunBody(u"stop.exe", [] {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, u"TestSvc", SERVICE_STOP);
        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    });
}

TEST_F(ServiceTest, StartFailures) {
    struct Case {
        const char* what;
        TestService::Mode mode;
        DWORD start;
        DWORD error;
        LONGLONG elapsedMs;
    };
    const Case cases[] = {
        {"a program that never connects", TestService::Mode::NoDispatcher, SERVICE_DEMAND_START,
         ERROR_SERVICE_REQUEST_TIMEOUT, platform::win32::ServiceManager::kStartTimeoutMs},
        {"a program that ends at once", TestService::Mode::EndsAtStart, SERVICE_DEMAND_START,
         ERROR_PROCESS_ABORTED, 0},
        {"a disabled service", TestService::Mode::Normal, SERVICE_DISABLED, ERROR_SERVICE_DISABLED,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestService::Get().Reset();
        TestService::Get().mode = c.mode;
        Install(c.start);
        const LONGLONG before = NowMs();
        RunBody(u"starter.exe", [&] {
            SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
            SC_HANDLE service = OpenServiceW(manager, u"TestSvc", SERVICE_ALL_ACCESS);
            EXPECT_FALSE(StartServiceW(service, 0, nullptr));
            EXPECT_EQ(GetLastError(), c.error);
            SERVICE_STATUS status{};
            QueryServiceStatus(service, &status);
            EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
            EXPECT_TRUE(DeleteService(service));
            CloseServiceHandle(service);
            CloseServiceHandle(manager);
        });
        EXPECT_EQ(NowMs() - before, c.elapsedMs);
        if (c.mode == TestService::Mode::NoDispatcher)
            S().RunFor(60000); // the program ends its sleep
    }
}

TEST_F(ServiceTest, ADispatcherNeedsAProgramTheManagerStarted) {
    RunBody(u"console.exe", [] {
        WCHAR name[] = u"TestSvc";
        const SERVICE_TABLE_ENTRYW table[] = {{name, win32_test::TestServiceMain},
                                              {nullptr, nullptr}};
        EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
        EXPECT_FALSE(StartServiceCtrlDispatcherW(nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
        SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
        EXPECT_FALSE(SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(0x99), &status));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    });
}

TEST_F(ServiceTest, ADeletedServiceGoesWithItsLastHandleAndItsProcess) {
    Install();
    RunBody(u"remover.exe", [this] {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = OpenServiceW(manager, u"TestSvc", SERVICE_ALL_ACCESS);
        SC_HANDLE other = OpenServiceW(manager, u"TestSvc", SERVICE_QUERY_STATUS);
        EXPECT_TRUE(StartServiceW(service, 0, nullptr));
        Sleep(10); // ServiceMain reports it running
        EXPECT_FALSE(DeleteService(other));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(DeleteService(service));
        EXPECT_FALSE(DeleteService(service));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
        EXPECT_EQ(CreateServiceW(manager, u"TestSvc", nullptr, SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_NORMAL, u"x.exe", nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
                  nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
        EXPECT_FALSE(StartServiceW(service, 0, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
        CloseServiceHandle(service);
        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(OpenServiceW(manager, u"TestSvc", SERVICE_STOP),
                                   SERVICE_CONTROL_STOP, &status))
            << "still there: it runs and handles are open";
        Sleep(100);
        EXPECT_TRUE(QueryServiceStatus(other, &status));
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        // The handle opened for the stop is left for the program's end to close.
        CloseServiceHandle(other);
        CloseServiceHandle(manager);
    });
    RunBody(u"looker.exe", [] {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        EXPECT_EQ(OpenServiceW(manager, u"TestSvc", SERVICE_QUERY_STATUS), nullptr)
            << "gone once the program holding its last handle ended";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
        CloseServiceHandle(manager);
    });
}

// A program that ends while its dispatcher waits: the dispatcher's thread ends with it, the
// service counts as aborted, and the next start finds no record of the old program.
TEST_F(ServiceTest, AProgramEndedUnderItsDispatcherIsStoppedAndCanStartAgain) {
    Install();
    TestService::Get().mode = TestService::Mode::ExitsRunning;
    RunBody(u"start.exe", [&] { EXPECT_EQ(StartOrStop(true).first, 0u); });
    ASSERT_TRUE(S().RunUntil([] { return TestService::Get().mains == 1; }, 1000));
    std::shared_ptr<platform::win32::Process> first;
    for (const auto& process : win32_.Processes())
        if (process->MainImage().FileName() == u"testsvc.exe")
            first = process;
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->WaitForExit(1000)) << "the dispatcher's thread ended with its process";
    EXPECT_EQ(first->ExitCode(), 7u);
    EXPECT_EQ(TestService::Get().dispatcherResult, 0xFFFFu) << "it never returned";
    RunBody(u"query.exe", [&] {
        const auto [result, status] = StartOrStop(false);
        EXPECT_EQ(result, static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    });

    TestService::Get().mode = TestService::Mode::Normal;
    RunBody(u"start.exe", [&] { EXPECT_EQ(StartOrStop(true).first, 0u); });
    ASSERT_TRUE(S().RunUntil([] { return TestService::Get().mains == 2; }, 1000));
    RunBody(u"stop.exe", [&] { EXPECT_EQ(StartOrStop(false).first, 0u); });
    EXPECT_TRUE(S().RunUntil([] { return TestService::Get().dispatcherResult == 0u; }, 1000));
}

// The machine's shutdown waits for the programs of the services it stopped, so that nothing
// is left running when the machine ends the remaining processes.
TEST_F(ServiceTest, ShutdownWaitsForTheStoppedServicesPrograms) {
    Install();
    TestService::Get().mode = TestService::Mode::Lingers;
    RunBody(u"starter.exe", [] { EXPECT_EQ(StartOrStop(true).first, 0u); });
    ASSERT_TRUE(S().RunUntil([] { return TestService::Get().mains == 1; }, 1000));
    const LONGLONG before = S().Now();
    services_.Shutdown(20000);
    EXPECT_GE(S().Now() - before, 500 * platform::sched::kTicksPerMillisecond);
    for (const auto& process : win32_.Processes())
        EXPECT_TRUE(process->MainImage().FileName() != u"testsvc.exe" || process->Exited());
}

TEST_F(ServiceTest, ShutdownStopsServicesThatAcceptIt) {
    Install();
    RunBody(u"starter.exe", [] { EXPECT_EQ(StartOrStop(true).first, 0u); });
    S().RunFor(10); // ServiceMain reports it running and accepting the shutdown
    services_.Shutdown(20000);
    S().RunFor(10); // the program ends
    EXPECT_EQ(TestService::Get().Controls(), (std::vector<DWORD>{SERVICE_CONTROL_SHUTDOWN}));
    EXPECT_EQ(TestService::Get().dispatcherResult, 0u);
}

} // namespace
