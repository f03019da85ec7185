// Console programs: what they print, and console control events reaching their handlers.
#include <atomic>
#include <vector>

#include "platform/win32/tests/program_fixture.h"

namespace {

using win32_test::ProgramTest;

std::vector<int> gCalls;
std::atomic<bool> gStop;
std::atomic<bool> gDeclined;

BOOL WINAPI Declines(DWORD type) {
    gCalls.push_back(static_cast<int>(type) + 10);
    gDeclined = true;
    return FALSE;
}
BOOL WINAPI Handles(DWORD type) {
    gCalls.push_back(static_cast<int>(type) + 20);
    gStop = true;
    return TRUE;
}

class ConsoleTest : public ProgramTest {
protected:
    void SetUp() override {
        gCalls.clear();
        gStop = gDeclined = false;
    }
};

TEST_F(ConsoleTest, WprintfWritesToTheProgramsOwnConsole) {
    auto first = Start(u"first.exe", [] {
        EXPECT_EQ(wprintf(u"Unknown argument %s, use -h.\n", u"-x"), 29);
        EXPECT_EQ(wprintf(u"%d%%\n", 50), 4);
        return 0u;
    });
    first->WaitForExit();
    auto second = Start(u"second.exe", [] { return wprintf(u"") == 0 ? 0u : 1u; });
    second->WaitForExit();
    EXPECT_EQ(platform::win32::ConsoleOutput(first), u"Unknown argument -x, use -h.\n50%\n");
    EXPECT_EQ(platform::win32::ConsoleOutput(second), u"");
    EXPECT_EQ(second->ExitCode(), 0u);
}

TEST_F(ConsoleTest, AControlEventRunsTheHandlersLastAddedFirst) {
    auto process = Start(u"console.exe", [] {
        EXPECT_TRUE(SetConsoleCtrlHandler(Handles, TRUE));
        EXPECT_TRUE(SetConsoleCtrlHandler(Declines, TRUE));
        EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        while (!gStop)
            Sleep(10);
        return 7u;
    });
    S().RunFor(20);
    EXPECT_EQ(platform::win32::SendConsoleControl(process, CTRL_BREAK_EVENT), 0u);
    process->WaitForExit();
    EXPECT_EQ(gCalls, (std::vector<int>{11, 21})) << "the declining handler first, then the one "
                                                     "that handled it";
    EXPECT_EQ(process->ExitCode(), 7u) << "a handled event leaves the program running";
}

TEST_F(ConsoleTest, AnUnhandledControlEventEndsTheProgram) {
    auto process = Start(u"console.exe", [] {
        EXPECT_TRUE(SetConsoleCtrlHandler(Declines, TRUE));
        EXPECT_TRUE(SetConsoleCtrlHandler(Handles, TRUE));
        EXPECT_TRUE(SetConsoleCtrlHandler(Handles, FALSE));
        EXPECT_FALSE(SetConsoleCtrlHandler(Handles, FALSE)) << "no longer registered";
        // (The stand-in's process exit waits for its other threads, so this one ends too.)
        while (!gDeclined)
            Sleep(10);
        return 0u;
    });
    S().RunFor(20);
    EXPECT_EQ(platform::win32::SendConsoleControl(process, CTRL_C_EVENT), 0u);
    process->WaitForExit();
    EXPECT_EQ(gCalls, (std::vector<int>{10}));
    EXPECT_EQ(process->ExitCode(), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
}

} // namespace
