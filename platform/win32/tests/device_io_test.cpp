// Device I/O from programs into a driver (the kernel stand-in's sample driver): opening by
// "\\.\Name", synchronous and overlapped device control, status codes as programs read them,
// cancellation, and a close or a process exit while requests are pending.
#include <atomic>
#include <cstring>

#include "platform/base/wide_string.h"

#include "platform/kernel/irp_tracker.h"
#include "platform/kernel/tests/sample_driver.h"
#include "platform/win32/tests/program_fixture.h"

namespace {

using win32_test::ProgramTest;

constexpr WCHAR kPath[] = u"\\\\.\\qxsample"; // the link is "QxSample": names fold case

class DeviceIoTest : public ProgramTest {
protected:
    void SetUp() override {
        sample::Sample().Reset();
        irpsBefore_ = platform::kernel::Irps().LiveCount();
        sample::Install(true);
        ASSERT_EQ(K().Io().LoadDriver(sample::kService), STATUS_SUCCESS);
    }
    void TearDown() override {
        EXPECT_EQ(K().Io().UnloadDriver(sample::kService), STATUS_SUCCESS);
        // The DPC thread may still be finishing a request whose status the program has
        // already read: let every thread block before counting what is left.
        S().RunFor(0);
        EXPECT_EQ(platform::kernel::Irps().LiveCount(), irpsBefore_) << "an IRP was left alive";
        ProgramTest::TearDown();
    }

    std::size_t irpsBefore_ = 0;
};

HANDLE Open(DWORD flags = FILE_FLAG_OVERLAPPED) {
    return CreateFileW(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// A device control's Win32 result and what reached the caller.
struct Outcome {
    BOOL result;
    DWORD error;
    DWORD bytes;
    BYTE first;
};

// A fill request: without an OVERLAPPED on a synchronous handle, with one (and its wait) on an
// overlapped handle.
Outcome Fill(HANDLE device, bool overlapped, NTSTATUS status, ULONG information) {
    sample::FillRequest request{status, information, 0xAB};
    BYTE output[16] = {};
    DWORD bytes = 0xFFFF;
    SetLastError(0);
    OVERLAPPED block{};
    block.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BOOL result = DeviceIoControl(device, sample::kIoctlFill, &request, sizeof request, output,
                                  sizeof output, &bytes, overlapped ? &block : nullptr);
    if (!result && GetLastError() == ERROR_IO_PENDING)
        result = GetOverlappedResult(device, &block, &bytes, TRUE);
    const DWORD error = GetLastError();
    CloseHandle(block.hEvent);
    return {result, error, bytes, output[0]};
}

TEST_F(DeviceIoTest, OpeningByDeviceName) {
    Run(u"opener.exe", [] {
        HANDLE device = Open();
        EXPECT_NE(device, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_TRUE(CloseHandle(device));

        struct Case {
            const WCHAR* path;
            DWORD disposition;
            DWORD error;
        };
        const Case cases[] = {
            {u"\\\\.\\NoSuchDevice", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
            {u"C:\\Windows\\file.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
            {kPath, CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(platform::base::ToUtf8(c.path));
            EXPECT_EQ(CreateFileW(c.path, GENERIC_READ, 0, nullptr, c.disposition, 0, nullptr),
                      INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        }
        return 0u;
    });
    std::lock_guard lock(sample::Sample().mutex);
    EXPECT_EQ(sample::Sample().creates, 1u);
    EXPECT_EQ(sample::Sample().cleanups, 1u);
    EXPECT_EQ(sample::Sample().closes, 1u);
}

TEST_F(DeviceIoTest, StatusCodesAsProgramsReadThem) {
    struct Case {
        const char* what;
        NTSTATUS status;
        ULONG information;
        Outcome expected;
    };
    const Case cases[] = {
        {"success with the output length", STATUS_SUCCESS, 8, {TRUE, 0, 8, 0xAB}},
        {"the driver's own code, unchanged",
         QX_NTSTATUS(0xE0000035),
         8,
         {FALSE, 0xE0000035u, 0, 0}},
        {"a device error number, unchanged",
         QX_NTSTATUS(0xE1000004),
         0,
         {FALSE, 0xE1000004u, 0, 0}},
        {"invalid device state", STATUS_INVALID_DEVICE_STATE, 0, {FALSE, ERROR_BAD_COMMAND, 0, 0}},
        {"not supported", STATUS_NOT_SUPPORTED, 0, {FALSE, ERROR_NOT_SUPPORTED, 0, 0}},
        {"a warning still moves its bytes",
         STATUS_BUFFER_OVERFLOW,
         16,
         {FALSE, ERROR_MORE_DATA, 16, 0xAB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run(u"status.exe", [&] {
            for (bool overlapped : {false, true}) {
                SCOPED_TRACE(overlapped ? "overlapped handle" : "synchronous handle");
                HANDLE device = Open(overlapped ? FILE_FLAG_OVERLAPPED : 0);
                const Outcome got = Fill(device, overlapped, c.status, c.information);
                EXPECT_EQ(got.result, c.expected.result);
                EXPECT_EQ(got.error, c.expected.error);
                EXPECT_EQ(got.bytes, c.expected.bytes);
                EXPECT_EQ(got.first, c.expected.first) << "output copied back only when not failed";
                CloseHandle(device);
            }
            return 0u;
        });
    }
}

TEST_F(DeviceIoTest, OverlappedRequestPendsAndCompletes) {
    Run(u"overlapped.exe", [this] {
        HANDLE device = Open();
        OVERLAPPED pended{};
        pended.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr); // set: the issue resets it
        DWORD bytes = 0;
        EXPECT_FALSE(
            DeviceIoControl(device, sample::kIoctlPend, nullptr, 0, nullptr, 0, &bytes, &pended));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        EXPECT_EQ(pended.Internal, static_cast<ULONG_PTR>(STATUS_PENDING));
        EXPECT_EQ(WaitForSingleObject(pended.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(GetOverlappedResult(device, &pended, &bytes, FALSE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

        // Another program thread completes it with the driver's own code 150 ms later, through
        // a synchronous handle of its own; the driver sets a byte count with the failure.
        HANDLE completer = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                Sleep(150);
                HANDLE own = Open(0);
                sample::CompleteRequest request{QX_NTSTATUS(0xE0000035), 6};
                ULONG count = 0;
                DWORD bytes = 0;
                DeviceIoControl(own, sample::kIoctlComplete, &request, sizeof request, &count,
                                sizeof count, &bytes, nullptr);
                CloseHandle(own);
                return count;
            },
            nullptr, 0, nullptr);
        const LONGLONG start = NowMs();
        EXPECT_FALSE(GetOverlappedResult(device, &pended, &bytes, TRUE));
        EXPECT_EQ(GetLastError(), 0xE0000035u);
        EXPECT_EQ(bytes, 6u) << "a failed request reports the byte count the driver set";
        EXPECT_EQ(NowMs() - start, 150);
        EXPECT_EQ(WaitForSingleObject(pended.hEvent, 0), WAIT_OBJECT_0) << "set at completion";
        WaitForSingleObject(completer, INFINITE);
        DWORD completed = 0;
        GetExitCodeThread(completer, &completed);
        EXPECT_EQ(completed, 1u);

        // A request the driver finishes later on its own, waited for on the virtual clock.
        OVERLAPPED delayed{};
        delayed.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ULONG ms = 300;
        EXPECT_FALSE(DeviceIoControl(device, sample::kIoctlDelay, &ms, sizeof ms, nullptr, 0,
                                     nullptr, &delayed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        EXPECT_TRUE(GetOverlappedResult(device, &delayed, &bytes, TRUE));
        EXPECT_EQ(NowMs() - start, 450);

        for (HANDLE h : {completer, pended.hEvent, delayed.hEvent, device})
            CloseHandle(h);
        return 0u;
    });
}

TEST_F(DeviceIoTest, GetOverlappedResultWaitsOnceAndReportsTheOverlappedAsItStands) {
    // Two requests whose waits end with the first completion: they share an event, or they
    // have none (then the file handle is waited on, which every completion sets).
    for (bool sharedEvent : {true, false}) {
        SCOPED_TRACE(sharedEvent ? "one event for two requests" : "no events: the file");
        Run(u"shared.exe", [&] {
            HANDLE device = Open();
            HANDLE event = sharedEvent ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
            OVERLAPPED delayed{}, pended{};
            delayed.hEvent = pended.hEvent = event;
            const LONGLONG start = NowMs();
            ULONG ms = 50;
            DeviceIoControl(device, sample::kIoctlDelay, &ms, sizeof ms, nullptr, 0, nullptr,
                            &delayed);
            DeviceIoControl(device, sample::kIoctlPend, nullptr, 0, nullptr, 0, nullptr, &pended);
            DWORD bytes = 0xFFFF;
            EXPECT_TRUE(GetOverlappedResult(device, &pended, &bytes, TRUE))
                << "the other request's completion ended the one wait";
            EXPECT_EQ(NowMs() - start, 50);
            EXPECT_EQ(bytes, 0u);
            EXPECT_EQ(pended.Internal, static_cast<ULONG_PTR>(STATUS_PENDING)) << "still running";

            HANDLE own = Open(0);
            sample::CompleteRequest request{STATUS_SUCCESS, 0};
            DeviceIoControl(own, sample::kIoctlComplete, &request, sizeof request, nullptr, 0,
                            nullptr, nullptr);
            EXPECT_TRUE(GetOverlappedResult(device, &pended, &bytes, FALSE));
            EXPECT_EQ(pended.Internal, static_cast<ULONG_PTR>(STATUS_SUCCESS));
            for (HANDLE h : {own, event, device})
                if (h != nullptr)
                    CloseHandle(h);
            return 0u;
        });
    }
}

TEST_F(DeviceIoTest, CancellationCompletesOnceWithOperationAborted) {
    Run(u"cancel.exe", [] {
        HANDLE device = Open();
        OVERLAPPED a{}, b{};
        a.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        b.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DeviceIoControl(device, sample::kIoctlPend, nullptr, 0, nullptr, 0, nullptr, &a);
        DeviceIoControl(device, sample::kIoctlPend, nullptr, 0, nullptr, 0, nullptr, &b);
        DWORD bytes = 0;

        EXPECT_TRUE(CancelIoEx(device, &b)) << "one request by its OVERLAPPED";
        EXPECT_FALSE(GetOverlappedResult(device, &b, &bytes, TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        EXPECT_EQ(a.Internal, static_cast<ULONG_PTR>(STATUS_PENDING)) << "the other one stays";
        EXPECT_FALSE(CancelIoEx(device, &b));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

        EXPECT_TRUE(CancelIo(device)) << "the calling thread's requests, waited for";
        EXPECT_NE(a.Internal, static_cast<ULONG_PTR>(STATUS_PENDING));
        EXPECT_FALSE(GetOverlappedResult(device, &a, &bytes, FALSE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        EXPECT_TRUE(CancelIo(device)) << "nothing left: still TRUE";
        for (HANDLE h : {a.hEvent, b.hEvent, device})
            CloseHandle(h);
        return 0u;
    });
    EXPECT_EQ(sample::Sample().PendedCompleted(), 2u);
}

TEST_F(DeviceIoTest, CloseWhilePendingCancelsAndRunsTheHandlesCleanup) {
    Run(u"closer.exe", [] {
        HANDLE device = Open();
        OVERLAPPED pended{};
        pended.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DeviceIoControl(device, sample::kIoctlPend, nullptr, 0, nullptr, 0, nullptr, &pended);
        EXPECT_TRUE(CloseHandle(device));
        EXPECT_EQ(WaitForSingleObject(pended.hEvent, 0), WAIT_OBJECT_0);
        EXPECT_EQ(static_cast<NTSTATUS>(pended.Internal), STATUS_CANCELLED);
        CloseHandle(pended.hEvent);
        return 0u;
    });
    std::lock_guard lock(sample::Sample().mutex);
    EXPECT_EQ(sample::Sample().cleanups, 1u);
    EXPECT_EQ(sample::Sample().closes, 1u);
    EXPECT_EQ(sample::Sample().pendedCompletions, std::vector<NTSTATUS>{STATUS_CANCELLED});
}

TEST_F(DeviceIoTest, ProcessExitCleansUpItsOpenHandles) {
    auto process = Start(u"leaver.exe", [] {
        HANDLE device = Open();
        static OVERLAPPED pended; // outlives the program's stack
        pended = OVERLAPPED{};
        pended.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DeviceIoControl(device, sample::kIoctlPend, nullptr, 0, nullptr, 0, nullptr, &pended);
        return 5u; // exits with the handles open and the request pending
    });
    process->WaitForExit();
    EXPECT_EQ(process->ExitCode(), 5u);
    std::lock_guard lock(sample::Sample().mutex);
    EXPECT_EQ(sample::Sample().cleanups, 1u);
    EXPECT_EQ(sample::Sample().closes, 1u);
    EXPECT_EQ(sample::Sample().pendedCompletions, std::vector<NTSTATUS>{STATUS_CANCELLED});
    ASSERT_EQ(sample::Sample().cleanupProcesses.size(), 1u);
    EXPECT_EQ(sample::Sample().cleanupProcesses[0], process->KernelProcess())
        << "the cleanup ran in the exiting process";
}

TEST_F(DeviceIoTest, ProcessExitEndsAThreadInASynchronousRequestAndCancelsTheRequest) {
    static std::atomic<bool> returned;
    returned = false;
    auto process = Start(u"stuck.exe", [] {
        CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                HANDLE device = Open(0);
                DWORD bytes = 0;
                DeviceIoControl(device, sample::kIoctlPend, nullptr, 0, nullptr, 0, &bytes,
                                nullptr);
                returned = true;
                return 0;
            },
            nullptr, 0, nullptr);
        Sleep(5);
        return 6u; // the worker is still in its request
    });
    process->WaitForExit();
    EXPECT_EQ(NowMs(), 5) << "the exit did not wait for the request";
    EXPECT_EQ(process->ExitCode(), 6u);
    EXPECT_FALSE(returned.load()) << "the ended thread never came back from its request";
    std::lock_guard lock(sample::Sample().mutex);
    EXPECT_EQ(sample::Sample().pendedCompletions, std::vector<NTSTATUS>{STATUS_CANCELLED})
        << "the thread's end cancelled its request";
    EXPECT_EQ(sample::Sample().cleanups, 1u);
    EXPECT_EQ(sample::Sample().closes, 1u);
}

TEST_F(DeviceIoTest, BadCallsAreRefusedBeforeTheDriver) {
    Run(u"bad.exe", [] {
        HANDLE synchronous = Open(0);
        HANDLE overlapped = Open();
        BYTE buffer[16] = {};
        struct Case {
            const char* what;
            HANDLE device;
            ULONG code;
            void* input;
            DWORD inputLength;
            void* output;
            DWORD outputLength;
        };
        const Case cases[] = {
            {"an input length without a buffer", synchronous, sample::kIoctlFill, nullptr, 12,
             nullptr, 0},
            {"an output length without a buffer", synchronous, sample::kIoctlFill, buffer, 12,
             nullptr, 16},
            // Nothing could tell this call when its request ends: Windows leaves it undefined.
            {"an overlapped handle without an OVERLAPPED", overlapped, sample::kIoctlPend, nullptr,
             0, buffer, sizeof buffer},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            DWORD bytes = 0;
            EXPECT_FALSE(DeviceIoControl(c.device, c.code, c.input, c.inputLength, c.output,
                                         c.outputLength, &bytes, nullptr));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
        CloseHandle(synchronous);
        CloseHandle(overlapped);
        return 0u;
    });
    std::lock_guard lock(sample::Sample().mutex);
    EXPECT_EQ(sample::Sample().creates, 2u);
    EXPECT_TRUE(sample::Sample().pendedCompletions.empty()) << "no request reached the driver";
}

} // namespace
