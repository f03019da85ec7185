// Wait semantics across threads and processes, on the virtual clock.
#include <atomic>
#include <vector>

#include "platform/kernel/event.h"
#include "platform/win32/tests/program_fixture.h"

namespace {

using win32_test::ProgramTest;

class WaitTest : public ProgramTest {};

HANDLE AutoEvent(LPCWSTR name = nullptr) {
    return CreateEventW(nullptr, FALSE, FALSE, name);
}

// Whether a handle is signalled now (a poll consumes what a wait would).
bool Signalled(HANDLE handle) {
    return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

struct WaitCase {
    const char* what;
    std::function<void()> check;
};

TEST_F(WaitTest, SemanticsTable) {
    const WaitCase cases[] = {
        {"the lowest signalled index wins and only it is consumed",
         [] {
             HANDLE e[3] = {AutoEvent(), AutoEvent(), AutoEvent()};
             SetEvent(e[2]);
             SetEvent(e[1]);
             EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
             EXPECT_FALSE(Signalled(e[1])) << "the returned auto-reset event was consumed";
             EXPECT_TRUE(Signalled(e[2])) << "the other one was not";
             EXPECT_FALSE(Signalled(e[0]));
             for (HANDLE h : e)
                 CloseHandle(h);
         }},
        {"repeated sets of an auto-reset event collapse into one",
         [] {
             HANDLE e = AutoEvent();
             SetEvent(e);
             SetEvent(e);
             SetEvent(e);
             EXPECT_TRUE(Signalled(e));
             EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
             CloseHandle(e);
         }},
        {"a manual-reset event stays set until reset",
         [] {
             HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
             EXPECT_TRUE(Signalled(e));
             EXPECT_TRUE(Signalled(e));
             EXPECT_TRUE(ResetEvent(e));
             EXPECT_FALSE(Signalled(e));
             CloseHandle(e);
         }},
        {"waiting for all takes every object at once",
         [] {
             HANDLE e[2] = {AutoEvent(), AutoEvent()};
             SetEvent(e[0]);
             EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
             EXPECT_TRUE(Signalled(e[0])) << "a wait for all that fails consumes nothing";
             SetEvent(e[0]);
             SetEvent(e[1]);
             EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, 0), WAIT_OBJECT_0);
             EXPECT_FALSE(Signalled(e[0]));
             EXPECT_FALSE(Signalled(e[1]));
             for (HANDLE h : e)
                 CloseHandle(h);
         }},
        {"a semaphore counts down and refuses to pass its maximum",
         [] {
             HANDLE s = CreateSemaphoreW(nullptr, 2, 2, nullptr);
             EXPECT_TRUE(Signalled(s));
             EXPECT_TRUE(Signalled(s));
             EXPECT_FALSE(Signalled(s));
             LONG previous = -1;
             EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
             EXPECT_EQ(previous, 0);
             EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
             EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
             CloseHandle(s);
         }},
        {"a mutex is re-entrant for its owner and refuses others' release",
         [] {
             HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
             EXPECT_TRUE(Signalled(m)) << "the owner enters again";
             HANDLE other = CreateThread(
                 nullptr, 0,
                 [](LPVOID p) -> DWORD {
                     const BOOL released = ReleaseMutex(static_cast<HANDLE>(p));
                     return released ? 0 : GetLastError();
                 },
                 m, 0, nullptr);
             EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
             DWORD code = 0;
             GetExitCodeThread(other, &code);
             EXPECT_EQ(code, static_cast<DWORD>(ERROR_NOT_OWNER));
             EXPECT_TRUE(ReleaseMutex(m));
             EXPECT_TRUE(ReleaseMutex(m));
             EXPECT_FALSE(ReleaseMutex(m)) << "released as often as taken";
             CloseHandle(other);
             CloseHandle(m);
         }},
        {"bad arguments fail the wait",
         [] {
             HANDLE e = AutoEvent();
             EXPECT_EQ(WaitForMultipleObjects(0, &e, FALSE, 0), WAIT_FAILED);
             EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
             std::vector<HANDLE> many(65, e);
             EXPECT_EQ(WaitForMultipleObjects(65, many.data(), FALSE, 0), WAIT_FAILED);
             CloseHandle(e);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(u"waits.exe",
                      [&] {
                          c.check();
                          return 0u;
                      }),
                  0u);
    }
}

TEST_F(WaitTest, ThreadHandleIsSignalledWithTheExitCode) {
    Run(u"threads.exe", [this] {
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                Sleep(25);
                return 42;
            },
            nullptr, 0, nullptr);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
        const LONGLONG start = NowMs();
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(NowMs() - start, 25);
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, 42u);
        EXPECT_TRUE(Signalled(thread)) << "an ended thread stays signalled";
        CloseHandle(thread);
        return 0u;
    });
}

TEST_F(WaitTest, TimeoutsRunOnTheVirtualClock) {
    Run(u"timeouts.exe", [this] {
        HANDLE e = AutoEvent();
        const LONGLONG start = NowMs();
        EXPECT_EQ(WaitForSingleObject(e, 1500), 258u);
        EXPECT_EQ(NowMs() - start, 1500);
        HANDLE setter = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                Sleep(400);
                SetEvent(static_cast<HANDLE>(p));
                return 0;
            },
            e, 0, nullptr);
        EXPECT_EQ(WaitForSingleObject(e, 3000), WAIT_OBJECT_0);
        EXPECT_EQ(NowMs() - start, 1900) << "woken by the set, not the time-out";
        WaitForSingleObject(setter, INFINITE);
        CloseHandle(setter);
        CloseHandle(e);
        return 0u;
    });
}

TEST_F(WaitTest, NamedObjectsAreSharedAcrossProcesses) {
    std::atomic<DWORD> secondCreate{0};
    std::atomic<DWORD> pollWhileHeld{0};
    auto first = Start(u"first.exe", [&] {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Quintara-Instance");
        EXPECT_EQ(GetLastError(), 0u) << "a new name";
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"Global\\ready");
        HANDLE done = CreateEventW(nullptr, FALSE, FALSE, u"done");
        // Hold the mutex until the second process has looked at it.
        WaitForSingleObject(ready, INFINITE);
        ReleaseMutex(mutex);
        WaitForSingleObject(done, INFINITE);
        CloseHandle(done);
        CloseHandle(ready);
        CloseHandle(mutex);
        return 0u;
    });
    auto second = Start(u"second.exe", [&] {
        Sleep(10); // the first process creates the names first
        HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Quintara-Instance");
        secondCreate = GetLastError();
        pollWhileHeld = WaitForSingleObject(mutex, 0);
        HANDLE ready = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, u"ready");
        EXPECT_NE(ready, nullptr);
        SetEvent(ready);
        EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_OBJECT_0) << "released by the first";
        ReleaseMutex(mutex);
        HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"done");
        SetEvent(done);
        CloseHandle(done);
        CloseHandle(ready);
        CloseHandle(mutex);
        return 0u;
    });
    first->WaitForExit();
    second->WaitForExit();
    EXPECT_EQ(secondCreate.load(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(pollWhileHeld.load(), static_cast<DWORD>(WAIT_TIMEOUT))
        << "initial ownership is ignored for an existing mutex";
    EXPECT_NE(first->Id(), second->Id());

    Run(u"third.exe", [] {
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"ready"), nullptr)
            << "the name went with its last handle";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Quintara-Shared");
        EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Quintara-Shared"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE))
            << "a name held by another kind of object";
        CloseHandle(event);
        return 0u;
    });
}

TEST_F(WaitTest, AMutexLeftByAnEndedThreadIsAbandonedToTheNextWaiter) {
    Run(u"abandons.exe", [this] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
        HANDLE other = CreateMutexW(nullptr, FALSE, nullptr);
        HANDLE handles[] = {other, mutex};
        // The worker takes the mutex twice and returns without releasing it.
        HANDLE worker = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                WaitForSingleObject(p, INFINITE);
                WaitForSingleObject(p, INFINITE);
                Sleep(20);
                return 0;
            },
            mutex, 0, nullptr);
        Sleep(5);
        WaitForSingleObject(other, INFINITE); // held here: only the abandoned one is free
        HANDLE taker = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                const DWORD got =
                    WaitForMultipleObjects(2, static_cast<HANDLE*>(p), FALSE, INFINITE);
                ReleaseMutex(static_cast<HANDLE*>(p)[1]);
                return got;
            },
            handles, 0, nullptr);
        const LONGLONG start = NowMs();
        WaitForSingleObject(taker, INFINITE);
        EXPECT_EQ(NowMs() - start, 15) << "woken by the worker's end";
        DWORD got = 0;
        GetExitCodeThread(taker, &got);
        EXPECT_EQ(got, static_cast<DWORD>(WAIT_ABANDONED_0 + 1)) << "named by its index";
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "told only once";
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_TRUE(ReleaseMutex(other));
        for (HANDLE h : {worker, taker, mutex, other})
            CloseHandle(h);
        return 0u;
    });
}

TEST_F(WaitTest, AMutexHeldAtProcessExitIsAbandonedToOtherProcesses) {
    auto holder = Start(u"holder.exe", [] {
        CreateMutexW(nullptr, TRUE, u"Quintara-Held");
        Sleep(30);
        return 0u; // exits holding it, the handle still open
    });
    DWORD got = 0;
    Run(u"waiter.exe", [&] {
        Sleep(10);
        HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTANT_QUERY_STATE, FALSE, u"Quintara-Held");
        got = WaitForSingleObject(mutex, INFINITE);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return 0u;
    });
    holder->WaitForExit();
    EXPECT_EQ(got, static_cast<DWORD>(WAIT_ABANDONED));
}

TEST_F(WaitTest, UserApcsRunInAlertableWaitsOnly) {
    Run(u"apc.exe", [] {
        static std::atomic<int> ran;
        ran = 0;
        HANDLE gate = AutoEvent();
        HANDLE worker = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                HANDLE g = static_cast<HANDLE>(p);
                // A plain wait does not run the APC queued meanwhile.
                EXPECT_EQ(WaitForSingleObject(g, INFINITE), WAIT_OBJECT_0);
                EXPECT_EQ(ran.load(), 0);
                const DWORD alertable = WaitForSingleObjectEx(g, INFINITE, TRUE);
                EXPECT_EQ(ran.load(), 1);
                return alertable;
            },
            gate, 0, nullptr);
        Sleep(5);
        EXPECT_NE(QueueUserAPC([](ULONG_PTR v) { ran += static_cast<int>(v); }, worker, 1), 0u);
        SetEvent(gate);
        WaitForSingleObject(worker, INFINITE);
        DWORD code = 0;
        GetExitCodeThread(worker, &code);
        EXPECT_EQ(code, static_cast<DWORD>(WAIT_IO_COMPLETION));
        EXPECT_EQ(SleepEx(10, TRUE), 0u) << "no APC for this thread";
        CloseHandle(worker);
        CloseHandle(gate);
        return 0u;
    });
}

TEST_F(WaitTest, AProgramsEventHandleIsTheKernelsEvent) {
    Run(u"events.exe", [] {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // What a driver does with an event handle a program hands it.
        PVOID object = nullptr;
        EXPECT_EQ(ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                            &object, nullptr),
                  STATUS_SUCCESS);
        EXPECT_NE(object, nullptr);
        if (object != nullptr) {
            KeSetEvent(static_cast<PKEVENT>(object), 0, FALSE);
            EXPECT_TRUE(Signalled(event)) << "set by the kernel, seen through the handle";
            ObDereferenceObject(object);
        }
        HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
        EXPECT_EQ(ObReferenceObjectByHandle(mutex, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                            &object, nullptr),
                  STATUS_OBJECT_TYPE_MISMATCH);
        CloseHandle(mutex);
        CloseHandle(event);
        return 0u;
    });
}

using WaitDeathTest = WaitTest;

TEST_F(WaitDeathTest, ClosingAHandleTwiceStops) {
    EXPECT_DEATH(Run(u"twice.exe",
                     [] {
                         HANDLE e = AutoEvent();
                         CloseHandle(e);
                         CloseHandle(e);
                         return 0u;
                     }),
                 "INVALID_HANDLE_CLOSE");
}

} // namespace
