// The service program's command line as a user types it: every argument with its text and exit
// code, installation (twice, also while running), start and stop through the service control
// manager, the event log entries of a service run, and the single-instance rule.
#include "lib/wn/wn_event_messages.h"
#include "lib/wn/wn_reg_key.h"
#include "service/service_image.h"
#include "service/tests/service_fixture.h"

namespace {

using service_test::ServiceTest;

constexpr DWORD kUsageExit = 0;

const std::u16string kUsage =
    u"\nqxquintarasvc V1.34\nQuintara Control Service\n\nSupported command line options:\n"
    u" -install    Install the service.\n -uninstall  Uninstall the service.\n"
    u" -start      Start the service.\n -stop       Stop the service.\n"
    u" -console    Start service in console mode.\n -h, -?      Print this help message.\n\n";

class CommandLineTest : public ServiceTest {};

TEST_F(CommandLineTest, ArgumentsWithoutTheManager) {
    struct Case {
        std::u16string arguments;
        std::u16string output;
        DWORD exitCode;
    };
    const Case cases[] = {
        {u"", u"No arguments given, use -h.\n", 1},
        {u"-h", kUsage, kUsageExit},
        {u"-?", kUsage, kUsageExit},
        {u"-HELP", u"Unknown argument -HELP, use -h.\n", 1},
        {u"-Install", u"Unknown argument -Install, use -h.\n", 1},
        {u"install", u"Unknown argument install, use -h.\n", 1},
        {u"-h -install", kUsage, kUsageExit},
        {u"-start", u"Error starting service.\n", ERROR_SERVICE_DOES_NOT_EXIST},
        {u"-stop", u"Error stopping service.\n", ERROR_SERVICE_DOES_NOT_EXIST},
        {u"-uninstall", u"Error uninstalling service.\n", ERROR_SERVICE_DOES_NOT_EXIST},
        {u"-service", u"", static_cast<DWORD>(-1)}, // not started by the manager
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::base::ToUtf8(c.arguments));
        const auto run = RunService(c.arguments);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
}

TEST_F(CommandLineTest, InstallStartStopAndUninstall) {
    auto run = RunService(u"-install", true);
    EXPECT_EQ(run.output, u"Service installed successfully.\n");
    EXPECT_EQ(run.exitCode, 0u);
    Run(u"check.exe", [] {
        WnRegKey key;
        EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE,
                           u"SYSTEM\\CurrentControlSet\\Services\\qxquintarasvc", KEY_READ),
                  0u);
        DWORD start = 0;
        EXPECT_EQ(key.QueryDword(u"Start", &start), 0u);
        EXPECT_EQ(start, static_cast<DWORD>(SERVICE_AUTO_START));
        WCHAR text[300] = {};
        DWORD size = sizeof text;
        EXPECT_EQ(key.QueryValue(u"ImagePath", text, &size), 0u);
        EXPECT_EQ(std::u16string(text), u"\"" + std::u16string(kServiceImagePath) + u"\" -service");
        size = sizeof text;
        EXPECT_EQ(key.QueryValue(u"Description", text, &size), 0u);
        EXPECT_EQ(std::u16string(text), u"Quintara control service");
        size = sizeof text;
        EXPECT_EQ(key.QueryValue(u"Group", text, &size), 0u);
        EXPECT_EQ(std::u16string(text), u"PlugPlay");
        WnRegKey source;
        EXPECT_EQ(source.Open(HKEY_LOCAL_MACHINE,
                              u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
                              u"qxquintarasvc",
                              KEY_READ),
                  0u)
            << "the event source";
        return 0u;
    });

    run = RunService(u"-start");
    EXPECT_EQ(run.output, u"Service started successfully.\n");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(WaitForServiceState(SERVICE_RUNNING));
    EXPECT_EQ(RunService(u"-start").exitCode, static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    // Installing again stops the running service, removes it and installs it anew (here from
    // the copy, whose path the new registration then holds; the installed program is
    // registered again once the service has stopped).
    run = RunService(u"-install");
    EXPECT_EQ(run.output, u"Service installed successfully.\n");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(ServiceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    ASSERT_TRUE(WaitForServiceProcessEnd());
    EXPECT_EQ(RunService(u"-install", true).exitCode, 0u);

    EXPECT_EQ(RunService(u"-start").exitCode, 0u);
    EXPECT_TRUE(WaitForServiceState(SERVICE_RUNNING));
    run = RunService(u"-stop");
    EXPECT_EQ(run.output, u"Service stopped successfully.\n");
    EXPECT_EQ(run.exitCode, 0u);
    run = RunService(u"-stop");
    EXPECT_EQ(run.output, u"Error stopping service.\n");
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

    run = RunService(u"-uninstall");
    EXPECT_EQ(run.output, u"Service uninstalled successfully.\n");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(RunService(u"-uninstall").exitCode, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    const std::u16string started = u"qxquintarasvc started\r\nExePath: " +
                                   std::u16string(kServiceImagePath) +
                                   u"\r\nVersion 1.34.12\r\nInterface Version 2.0";
    EXPECT_EQ(ServiceLog(), (std::vector<std::u16string>{started, u"qxquintarasvc terminating.",
                                                         started, u"qxquintarasvc terminating."}));
}

// Another instance holds the instance name: the service stops at once with its log entry and
// exit code, and a console instance prints its message.
TEST_F(CommandLineTest, AnotherInstanceKeepsASecondOneFromRunning) {
    ASSERT_TRUE(RunService(u"-install", true).exitCode == 0);
    std::atomic<bool> release{false};
    auto holder = Start(u"other.exe", [&] {
        const std::u16string name =
            std::u16string(u"qxquintarasvc-") + ZENTOR_INTERFACE_GUID_STRING;
        HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
        while (!release)
            Sleep(10);
        CloseHandle(mutex);
        return 0u;
    });
    machine_->RunFor(10);
    EXPECT_EQ(RunService(u"-start").exitCode, 0u) << "the program reached the manager";
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED));
    const auto status = ServiceStatus();
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(status.dwServiceSpecificExitCode, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    const auto log = ServiceLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], u"Unable to start because another instance is already running.");
    EXPECT_EQ(K().Events().Entries().back().eventId, WN_EVENT_ERROR);

    ASSERT_TRUE(WaitForServiceProcessEnd());
    const auto console = RunService(u"-console", true);
    EXPECT_EQ(console.output, u"Cannot start, another instance is already running.\n");
    EXPECT_EQ(console.exitCode, 0u) << "the host ran";
    release = true;
    holder->WaitForExit();
}

} // namespace
