// Programs as processes of the machine: entry points and command lines, exit codes, process
// exit closing every handle, modules and libraries, starting programs from programs.
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/wide_string.h"
#include "platform/win32/tests/program_fixture.h"

namespace {

using win32_test::Image;
using win32_test::Process;
using win32_test::ProcessStart;
using win32_test::ProgramTest;

// What the entry points of the test images saw.
std::vector<std::u16string> gArgs;
std::u16string gWinMainLine;
HINSTANCE gWinMainInstance;
std::atomic<int> gAttached, gDetached;

int TestWmain(int argc, WCHAR** argv) {
    gArgs.assign(argv, argv + argc);
    return argv[argc] == nullptr ? 7 : 99;
}

int WINAPI TestWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    gWinMainInstance = instance;
    gWinMainLine = commandLine;
    return 3;
}

BOOL WINAPI TestDllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        ++gAttached;
    if (reason == DLL_PROCESS_DETACH)
        ++gDetached;
    return TRUE;
}

INT_PTR TestExport() {
    return 0x51;
}

class ProcessTest : public ProgramTest {
protected:
    void SetUp() override {
        gArgs.clear();
        gAttached = gDetached = 0;
        Image console;
        console.path = u"C:\\Program Files\\Quintara\\console.exe";
        console.wmain = TestWmain;
        Image windowed;
        windowed.path = u"C:\\Program Files\\Quintara\\windowed.exe";
        windowed.wWinMain = TestWinMain;
        windowed.is32Bit = true;
        Image library;
        library.path = u"C:\\Program Files\\Quintara\\plugin.dll";
        library.dllMain = TestDllMain;
        library.exports = {{"DllGetClassObject", TestExport}};
        for (auto* image : {&console, &windowed, &library})
            ASSERT_TRUE(win32_.Images().Register(*image));
    }
};

TEST_F(ProcessTest, EntryPointsGetTheCommandLine) {
    struct Case {
        std::u16string commandLine;
        std::vector<std::u16string> args;
    };
    const Case cases[] = {
        {u"console.exe -install", {u"console.exe", u"-install"}},
        {u"\"C:\\Program Files\\Quintara\\console.exe\" -service",
         {u"C:\\Program Files\\Quintara\\console.exe", u"-service"}},
        {u"console.exe \"a b\" c\\\\\"d e\" \\\"x \"\"",
         {u"console.exe", u"a b", u"c\\d e", u"\"x", u""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::base::ToUtf8(c.commandLine));
        std::shared_ptr<Process> process;
        ASSERT_EQ(win32_.StartProcess(ProcessStart{u"console.exe", c.commandLine, {}}, &process),
                  0u);
        process->WaitForExit();
        EXPECT_EQ(process->ExitCode(), 7u) << "wmain's result, with argv[argc] null";
        EXPECT_EQ(gArgs, c.args);
    }
    std::shared_ptr<Process> windowed;
    ASSERT_EQ(
        win32_.StartProcess(
            ProcessStart{u"windowed.exe", u"\"C:\\x\\windowed.exe\"   -HIDE  now", {}}, &windowed),
        0u);
    windowed->WaitForExit();
    EXPECT_EQ(windowed->ExitCode(), 3u);
    EXPECT_EQ(gWinMainLine, u"-HIDE  now");
    EXPECT_EQ(reinterpret_cast<HMODULE>(gWinMainInstance), windowed->MainModule());
    EXPECT_TRUE(windowed->KernelProcess()->Is32Bit());

    EXPECT_EQ(win32_.StartProcess(ProcessStart{u"missing.exe", {}, {}}, nullptr),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(win32_.StartProcess(ProcessStart{u"plugin.dll", {}, {}}, nullptr),
              static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST_F(ProcessTest, ExitProcessUnwindsItsOwnStackEndsTheOtherThreadsAndClosesEveryHandle) {
    static std::atomic<bool> workerDone;
    static std::atomic<bool> unwound;
    workerDone = unwound = false;
    struct Guard {
        ~Guard() { unwound = true; }
    };
    auto process = Start(u"exits.exe", []() -> DWORD {
        CreateEventW(nullptr, TRUE, FALSE, u"Exits-Leaked"); // never closed by the program
        HANDLE worker = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                Sleep(50);
                workerDone = true;
                return 0;
            },
            nullptr, 0, nullptr);
        CloseHandle(worker);
        Guard guard;
        ExitProcess(0x1234);
    });
    process->WaitForExit();
    EXPECT_EQ(NowMs(), 0) << "the process did not wait for its other thread";
    EXPECT_FALSE(workerDone.load()) << "the worker was ended in its sleep";
    EXPECT_TRUE(unwound.load()) << "the exiting thread's stack was unwound";
    EXPECT_EQ(process->ExitCode(), 0x1234u);
    EXPECT_EQ(process->KernelProcess()->Handles().Count(), 0u);
    Run(u"checks.exe", [] {
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Exits-Leaked"), nullptr)
            << "the exit closed the handle, and the name went with it";
        return 0u;
    });
}

// Programs that exit without stopping and joining their worker: the exit ends the worker
// where it is, as on Windows, so the worker's work after that point is lost, its destructors
// never run, a mutex it holds is abandoned, and what its wait referenced is let go.
namespace broken {

std::atomic<bool> gExiting, gReached, gUnwound;

struct Unwinds {
    ~Unwinds() { gUnwound = true; }
};

// Each worker opens "Broken-Gate" (created by the program, never set) and blocks somewhere.
HANDLE Gate() {
    return OpenEventW(SYNCHRONIZE, FALSE, u"Broken-Gate");
}

DWORD WINAPI WaitsForTheGate(LPVOID) {
    Unwinds unwinds;
    WaitForSingleObject(Gate(), INFINITE);
    gReached = true;
    return 0;
}

DWORD WINAPI Sleeps(LPVOID) {
    Unwinds unwinds;
    Sleep(1000);
    gReached = true;
    return 0;
}

DWORD WINAPI SleepsAlertably(LPVOID) {
    Unwinds unwinds;
    SleepEx(INFINITE, TRUE);
    gReached = true;
    return 0;
}

DWORD WINAPI HoldsAMutex(LPVOID) {
    Unwinds unwinds;
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, u"Broken-Held");
    WaitForSingleObject(mutex, INFINITE);
    WaitForSingleObject(Gate(), INFINITE);
    gReached = true;
    ReleaseMutex(mutex);
    return 0;
}

// Still running when the exit starts: it ends at its next wait.
DWORD WINAPI Runs(LPVOID) {
    Unwinds unwinds;
    while (!gExiting)
        std::this_thread::yield();
    HANDLE gate = Gate();
    SetEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)); // no wait: it goes on
    WaitForSingleObject(gate, INFINITE);
    gReached = true;
    return 0;
}

struct Case {
    const char* name;
    LPTHREAD_START_ROUTINE worker;
    DWORD flags;         // CREATE_SUSPENDED: never resumed
    bool mainWaitsFirst; // the main thread lets the worker block first (5 ms)
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

} // namespace broken

class ProcessExitEndsOtherThreads : public ProcessTest,
                                    public testing::WithParamInterface<broken::Case> {};

TEST_P(ProcessExitEndsOtherThreads, WhereTheyAre) {
    using namespace broken;
    gExiting = gReached = gUnwound = false;
    static broken::Case current;
    current = GetParam();
    // The worker's thread object and the mutex, read after the exit.
    static PKTHREAD kept;
    static PKMUTEX mutex;
    kept = nullptr;
    mutex = nullptr;
    auto process = Start(u"broken.exe", []() -> DWORD {
        CreateEventW(nullptr, TRUE, FALSE, u"Broken-Gate"); // left open: the exit closes it
        HANDLE held = CreateMutexW(nullptr, FALSE, u"Broken-Held");
        ObReferenceObjectByHandle(held, SYNCHRONIZE, nullptr, KernelMode,
                                  reinterpret_cast<PVOID*>(&mutex), nullptr);
        HANDLE worker = CreateThread(nullptr, 0, current.worker, nullptr, current.flags, nullptr);
        ObReferenceObjectByHandle(worker, SYNCHRONIZE, *PsThreadType, KernelMode,
                                  reinterpret_cast<PVOID*>(&kept), nullptr);
        if (current.mainWaitsFirst)
            Sleep(5);
        gExiting = true;
        return 4; // returning from the entry point ends the process, worker or not
    });
    process->WaitForExit();
    const LONGLONG exitedAt = current.mainWaitsFirst ? 5 : 0;
    EXPECT_EQ(NowMs(), exitedAt) << "the process exit did not wait for the worker";
    EXPECT_EQ(process->ExitCode(), 4u);
    EXPECT_FALSE(gReached.load()) << "the worker ran past the point where the exit ended it";
    EXPECT_FALSE(gUnwound.load()) << "an ended thread runs no destructors";
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(S().ReadState(kept->Object()), 1) << "the worker has ended";
    EXPECT_EQ(kept->ExitCode(), 4u) << "an ended thread exits with the process's code";
    ObDereferenceObject(kept);
    // The next taker of the mutex learns that its owner was ended holding it.
    ASSERT_NE(mutex, nullptr);
    const auto taken = S().WaitOne(&mutex->Header, S().Now(), "test takes the mutex");
    EXPECT_EQ(taken.status, current.worker == HoldsAMutex ? platform::sched::WaitStatus::Abandoned
                                                          : platform::sched::WaitStatus::Satisfied);
    LONG previous = 0;
    EXPECT_TRUE(S().ReleaseMutant(mutex, &previous));
    ObDereferenceObject(mutex);
    EXPECT_EQ(process->KernelProcess()->Handles().Count(), 0u);
    Run(u"checks.exe", [] {
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Broken-Gate"), nullptr)
            << "the handles were closed and the worker's wait let the gate go";
        return 0u;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Broken, ProcessExitEndsOtherThreads,
    testing::Values(broken::Case{"InAWait", broken::WaitsForTheGate, 0, true},
                    broken::Case{"InASleep", broken::Sleeps, 0, true},
                    broken::Case{"InAnAlertableSleep", broken::SleepsAlertably, 0, true},
                    broken::Case{"HoldingAMutex", broken::HoldsAMutex, 0, true},
                    broken::Case{"StillRunning", broken::Runs, 0, false},
                    broken::Case{"NeverResumed", broken::WaitsForTheGate, CREATE_SUSPENDED, true}),
    [](const testing::TestParamInfo<broken::Case>& info) { return info.param.name; });

TEST_F(ProcessTest, ProcessEndsWithItsLastThreadAfterTheMainThreadExitsAlone) {
    auto process = Start(u"last.exe", []() -> DWORD {
        CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                Sleep(30);
                return 9;
            },
            nullptr, 0, nullptr);
        ExitThread(1);
    });
    process->WaitForExit();
    EXPECT_EQ(NowMs(), 30);
    EXPECT_EQ(process->ExitCode(), 9u) << "the last thread's exit code";
}

// A thread that has ended but not yet left the process when the main thread returns: the
// process ends only once that thread is out (ending it earlier stopped the machine, a process
// ending with a thread still in it).
TEST_F(ProcessTest, TheProcessWaitsForAThreadOnItsWayOut) {
    static std::atomic<bool> mayReturn;
    mayReturn = false;
    S().ArmHold("thread leaves its process");
    auto process = Start(u"together.exe", []() -> DWORD {
        CloseHandle(CreateThread(
            nullptr, 0, [](LPVOID) -> DWORD { return 5; }, nullptr, 0, nullptr));
        while (!mayReturn)
            Sleep(1);
        return 4;
    });
    ASSERT_TRUE(
        S().RunUntil([&] { return S().HeldCount("thread leaves its process") == 1; }, 1000));
    mayReturn = true;
    S().RunFor(20);
    EXPECT_FALSE(process->Exited()) << "the main thread has returned; its worker is still inside";
    S().ReleaseHold("thread leaves its process");
    process->WaitForExit();
    EXPECT_EQ(process->ExitCode(), 4u) << "the main thread's result";
}

TEST_F(ProcessTest, ProgramsStartProgramsAndWaitForThem) {
    Run(u"launcher.exe", [this] {
        WCHAR commandLine[] = u"console suspended";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        EXPECT_TRUE(CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE,
                                   CREATE_SUSPENDED | NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                                   &startup, &info));
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 100), static_cast<DWORD>(WAIT_TIMEOUT))
            << "held by CREATE_SUSPENDED";
        EXPECT_EQ(ResumeThread(info.hThread), 1u);
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        EXPECT_EQ(code, 7u);
        EXPECT_EQ(gArgs, (std::vector<std::u16string>{u"console", u"suspended"}));
        EXPECT_EQ(GetProcessId(info.hProcess), info.dwProcessId);
        EXPECT_NE(info.dwProcessId, GetCurrentProcessId());
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);

        WCHAR unknown[] = u"nothere.exe";
        EXPECT_FALSE(CreateProcessW(nullptr, unknown, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    &startup, &info));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        return 0u;
    });
}

TEST_F(ProcessTest, HandlesToOtherProcessesAndCopiesOfHandles) {
    auto sleeper = Start(u"sleeper.exe", [] {
        Sleep(200);
        return 17u;
    });
    Run(u"watcher.exe", [&] {
        HANDLE process =
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, sleeper->Id());
        EXPECT_NE(process, nullptr);
        EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x7FFC), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        HANDLE copy = nullptr;
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0,
                                    FALSE, DUPLICATE_SAME_ACCESS));
        EXPECT_NE(copy, process);
        EXPECT_TRUE(CloseHandle(process));
        EXPECT_EQ(WaitForSingleObject(copy, INFINITE), WAIT_OBJECT_0) << "the copy still names it";
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(copy, &code));
        EXPECT_EQ(code, 17u);
        EXPECT_EQ(NowMs(), 200);
        CloseHandle(copy);
        return 0u;
    });
}

TEST_F(ProcessTest, AnImageRunsInOneProcessAtATime) {
    auto first = Start(u"once.exe", [] {
        Sleep(10);
        return 0u;
    });
    std::shared_ptr<Process> second;
    EXPECT_EQ(win32_.StartProcess(ProcessStart{u"once.exe", {}, [] { return 0u; }}, &second),
              static_cast<DWORD>(ERROR_BUSY));
    first->WaitForExit();
    EXPECT_EQ(win32_.StartProcess(ProcessStart{u"once.exe", {}, [] { return 0u; }}, &second), 0u)
        << "free again once the first has exited";
    second->WaitForExit();
}

TEST_F(ProcessTest, ModulePathsAndHandles) {
    Run(u"modules.exe", [] {
        WCHAR path[MAX_PATH];
        EXPECT_EQ(GetModuleFileNameW(nullptr, path, MAX_PATH), 19u);
        EXPECT_EQ(std::u16string(path), u"C:\\Test\\modules.exe");
        WCHAR small[8];
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
        EXPECT_EQ(std::u16string(small), u"C:\\Test");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(GetModuleHandleW(u"MODULES.EXE"), GetModuleHandleW(nullptr));
        EXPECT_EQ(GetModuleHandleW(u"plugin"), nullptr) << "not loaded";
        EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1000), path, MAX_PATH), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        return 0u;
    });
}

TEST_F(ProcessTest, LibrariesLoadOnceAndDetachAtFreeOrExit) {
    Run(u"host.exe", [] {
        HMODULE first = LoadLibraryW(u"plugin.dll");
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(LoadLibraryW(u"C:\\Program Files\\Quintara\\PLUGIN.DLL"), first);
        EXPECT_EQ(gAttached.load(), 1) << "DllMain runs for the first load only";
        EXPECT_EQ(GetModuleHandleW(u"plugin"), first);
        WCHAR path[MAX_PATH];
        GetModuleFileNameW(first, path, MAX_PATH);
        EXPECT_EQ(std::u16string(path), u"C:\\Program Files\\Quintara\\plugin.dll");
        auto routine = GetProcAddress(first, "DllGetClassObject");
        EXPECT_NE(routine, nullptr);
        EXPECT_EQ(routine != nullptr ? routine() : 0, 0x51);
        EXPECT_EQ(GetProcAddress(first, "DllUnregisterServer"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        EXPECT_TRUE(FreeLibrary(first));
        EXPECT_EQ(gDetached.load(), 0) << "still loaded once";
        EXPECT_TRUE(FreeLibrary(first));
        EXPECT_EQ(gDetached.load(), 1);
        EXPECT_FALSE(FreeLibrary(first));
        EXPECT_EQ(LoadLibraryW(u"nothere.dll"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        LoadLibraryW(u"plugin.dll"); // left loaded: the exit detaches it
        return 0u;
    });
    EXPECT_EQ(gAttached.load(), 2);
    EXPECT_EQ(gDetached.load(), 2);
}

TEST_F(ProcessTest, ThreadPrioritiesAndIdsAreRecorded) {
    std::atomic<DWORD> inside{0};
    auto process = Start(u"prio.exe", [&] {
        inside = GetCurrentProcessId();
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL));
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
        EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        unsigned id = 0;
        const auto handle = _beginthreadex(
            nullptr, 0, [](void*) -> unsigned { return GetCurrentThreadId(); }, nullptr, 0, &id);
        EXPECT_NE(handle, 0u);
        WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
        DWORD code = 0;
        GetExitCodeThread(reinterpret_cast<HANDLE>(handle), &code);
        EXPECT_EQ(code, id) << "the thread saw its own id";
        EXPECT_NE(id, GetCurrentThreadId());
        CloseHandle(reinterpret_cast<HANDLE>(handle));
        return 0u;
    });
    process->WaitForExit();
    EXPECT_EQ(inside.load(), process->Id());
}

} // namespace
