// Requests from user mode as Windows' I/O manager treats them: a file opened for synchronous
// I/O takes one request at a time, and the output part of a buffered request's system buffer
// is not cleared for the driver.
#include <array>
#include <vector>

#include "platform/kernel/pool_tracker.h"
#include "platform/kernel/tests/io_fixture.h"

namespace kernel_test {
namespace {

class IoUserRules : public IoTest {};

TEST_F(IoUserRules, ASynchronousFileTakesOneRequestAtATime) {
    LoadSample();
    PEPROCESS process = NewProcess();
    HANDLE shared = nullptr;
    HANDLE own = nullptr;
    RunInProcess(process, [&] {
        shared = OpenSample(false);
        own = OpenSample(false);
    });
    // Three threads of one program: a 100 ms request on the shared synchronous handle, then
    // (10 ms later) a quick one on the same handle and one on a handle of its own.
    LONGLONG slowEnded = -1, queuedEnded = -1, ownEnded = -1;
    const sample::FillRequest fill{STATUS_SUCCESS, 0, 0};
    auto slow = StartInProcess(process, "slow", [&] {
        EXPECT_EQ(Control(shared, sample::kIoctlDelay, ULONG(100)), STATUS_SUCCESS);
        slowEnded = NowMs();
    });
    auto queued = StartInProcess(process, "queued", [&] {
        DelayMs(10);
        EXPECT_EQ(Control(shared, sample::kIoctlFill, fill), STATUS_SUCCESS);
        queuedEnded = NowMs();
    });
    auto separate = StartInProcess(process, "separate", [&] {
        DelayMs(10);
        EXPECT_EQ(Control(own, sample::kIoctlFill, fill), STATUS_SUCCESS);
        ownEnded = NowMs();
    });
    for (auto* thread : {slow.get(), queued.get(), separate.get()})
        thread->Join();
    EXPECT_EQ(slowEnded, 100);
    EXPECT_EQ(queuedEnded, 100) << "the second request on the file waited for the first";
    EXPECT_EQ(ownEnded, 10) << "another file object is not held up";
    RunInProcess(process, [&] {
        IoUserCloseHandle(shared);
        IoUserCloseHandle(own);
    });
}

TEST_F(IoUserRules, AnOverlappedFileTakesRequestsSideBySide) {
    LoadSample();
    PEPROCESS process = NewProcess();
    RunInProcess(process, [&] {
        HANDLE file = OpenSample(true);
        IO_STATUS_BLOCK pended{};
        EXPECT_EQ(Control(file, sample::kIoctlPend, 0, nullptr, &pended), STATUS_PENDING);
        ULONG count = 0;
        EXPECT_EQ(Control(file, sample::kIoctlComplete, STATUS_SUCCESS, nullptr, nullptr, &count,
                          sizeof count),
                  STATUS_SUCCESS);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(pended.Status, STATUS_SUCCESS);
        IoUserCloseHandle(file);
    });
}

TEST_F(IoUserRules, OutputTheDriverDidNotWriteHoldsThePoolPattern) {
    LoadSample();
    PEPROCESS process = NewProcess();
    RunInProcess(process, [&] {
        HANDLE file = OpenSample(false);
        struct Case {
            const char* what;
            ULONG outputLength;
            ULONG shortBy;
        };
        const Case cases[] = {
            {"output within the input's part", 16, 4},
            {"output past the input", 24, 8},
            {"everything written", 24, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The driver reports the whole output but leaves its last bytes alone.
            const sample::FillRequest request{STATUS_SUCCESS, c.outputLength, 0x3C, c.shortBy};
            std::vector<BYTE> output(c.outputLength, 0x11);
            IO_STATUS_BLOCK iosb{};
            ASSERT_EQ(Control(file, sample::kIoctlFill, request, nullptr, &iosb, output.data(),
                              c.outputLength),
                      STATUS_SUCCESS);
            const ULONG written = c.outputLength - c.shortBy;
            for (ULONG i = 0; i < c.outputLength; ++i) {
                // Past what the driver wrote: the input where it was, else the pool's fill.
                BYTE expected = 0x3C;
                if (i >= written)
                    expected = i < sizeof request ? reinterpret_cast<const BYTE*>(&request)[i]
                                                  : platform::kernel::kPoolFillPattern;
                ASSERT_EQ(output[i], expected) << "byte " << i;
            }
        }
        IoUserCloseHandle(file);
    });
}

} // namespace
} // namespace kernel_test
