// The trace library's shared table under concurrent use: a free process record taken by
// several attachers at once goes to exactly one of them, and a process's view of the table is
// not unmapped while another of its threads is still reading it.
#include <atomic>
#include <vector>

#include "panel/support/tests/trace_fixture.h"
#include "panel/support/trace_internal.h"

namespace {

using namespace trace_test;

class TraceRaceTest : public TraceTest {};

constexpr int kClaimers = 8;
constexpr int kClaims = 10000;
std::atomic<int> gCollisions{0};
std::atomic<int> gClaimed{0};

// Takes a record for a process id of its own, checks that it is still its own, and frees it,
// over and over, while the other claimers do the same.
DWORD WINAPI Claimer(LPVOID parameter) {
    const auto processId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(parameter));
    for (int i = 0; i < kClaims; ++i) {
        TraceProcessRecord* record = QXDEBUG_GetProcInfoPtr(processId, 0, 1);
        if (record == nullptr)
            continue; // every record taken at this moment
        gClaimed.fetch_add(1);
        if (!TraceClaim(record->processId, static_cast<std::uint32_t>(processId), 0u))
            gCollisions.fetch_add(1); // another claimer wrote its id over this one's
    }
    return 0;
}

TEST_F(TraceRaceTest, AFreeProcessRecordGoesToOneClaimer) {
    Run(u"claim.exe", [] {
        EXPECT_NE(QXDEBUG_GM_GetProcessCachePtr(), nullptr);
        std::vector<HANDLE> threads;
        for (int t = 0; t < kClaimers; ++t)
            threads.push_back(CreateThread(
                nullptr, 0, Claimer, reinterpret_cast<LPVOID>(ULONG_PTR{0x7100u + t}), 0, nullptr));
        for (HANDLE thread : threads) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        EXPECT_GT(gClaimed.load(), kClaimers * kClaims / 2);
        EXPECT_EQ(gCollisions.load(), 0) << "a record went to two claimers";
        return 0u;
    });
}

std::atomic<bool> gStop{false};
std::atomic<int> gLines{0};

// Traces without being attached: each call looks its record up in the table.
DWORD WINAPI Reader(LPVOID) {
    while (!gStop.load()) {
        TracePrintf(QX_TRACE_MSG, 1, u"unattached\n");
        gLines.fetch_add(1);
    }
    return 0;
}

// One thread attaches and detaches over and over (its last detach each time releases the
// table) while another traces: the view the tracing thread reads is never taken away under it.
TEST_F(TraceRaceTest, TheTableStaysMappedWhileAnotherThreadReadsIt) {
    Run(u"race.exe", [] {
        HANDLE reader = CreateThread(nullptr, 0, Reader, nullptr, 0, nullptr);
        while (gLines.load() < 10)
            Sleep(0);
        for (int i = 0; i < 300; ++i) {
            EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_DEBUGGER, nullptr, FALSE, 2, 1, FALSE));
            TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        }
        gStop = true;
        WaitForSingleObject(reader, INFINITE);
        CloseHandle(reader);
        EXPECT_GT(gLines.load(), 10);
        EXPECT_EQ(qxdebug::FindProcessRecord(GetCurrentProcessId()), nullptr) << "detached";
        return 0u;
    });
}

// The release a detaching thread asks for while another thread of the process is inside the
// library waits for that thread; a thread that attaches meanwhile keeps the table.
TEST_F(TraceRaceTest, AReleaseWaitsForTheThreadsInsideTheLibrary) {
    Run(u"pin.exe", [] {
        auto mapped = [] {
            HANDLE mapping =
                OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"QXDEBUG_PROCESS_CACHE_VERSION_02");
            if (mapping != nullptr)
                CloseHandle(mapping);
            return mapping != nullptr;
        };
        EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_DEBUGGER, nullptr, FALSE, 2, 1, FALSE));
        {
            const qxdebug::TableUse inside; // another thread's call in progress
            TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
            EXPECT_TRUE(mapped()) << "kept while a call is inside";
        }
        EXPECT_FALSE(mapped()) << "released by the last call to leave";

        EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_DEBUGGER, nullptr, FALSE, 2, 1, FALSE));
        {
            const qxdebug::TableUse inside;
            TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
            // Attached again before the call inside has left.
            EXPECT_TRUE(TraceInitEx(QX_TRACE_TO_DEBUGGER, nullptr, FALSE, 2, 1, FALSE));
        }
        EXPECT_TRUE(mapped()) << "kept for the new attachment";
        EXPECT_NE(QXDEBUG_GM_GetProcessCachePtr(), nullptr);
        EXPECT_NE(qxdebug::FindProcessRecord(GetCurrentProcessId()), nullptr);
        TraceTerminateThread(GetCurrentThreadId(), QX_TRACE_THIS_THREAD);
        EXPECT_FALSE(mapped());
        return 0u;
    });
}

} // namespace
