// Kernel mutexes, fast mutexes and spin locks.
#include <atomic>

#include "platform/kernel/tests/kernel_fixture.h"

namespace kernel_test {
namespace {

// Another thread tries the mutex with a short time-out after each release: it gets it only
// once the owner has released every level it acquired.
TEST_F(KernelTest, KernelMutexIsReleasedOneLevelPerRelease) {
    for (int levels = 1; levels <= 3; ++levels) {
        KMUTEX mutex;
        KeInitializeMutex(&mutex, 0);
        for (int i = 0; i < levels; ++i)
            ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr),
                      STATUS_SUCCESS);
        EXPECT_EQ(KeReadStateMutex(&mutex), 1 - levels);

        std::atomic<int> attempts{0};
        std::atomic<NTSTATUS> lastTry{STATUS_PENDING};
        KEVENT tryNow;
        KeInitializeEvent(&tryNow, SynchronizationEvent, FALSE);
        Thread other(S(), "other", [&] {
            for (;;) {
                KeWaitForSingleObject(&tryNow, Executive, KernelMode, FALSE, nullptr);
                LARGE_INTEGER timeout = RelativeMs(10);
                lastTry = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &timeout);
                ++attempts;
                if (lastTry == STATUS_SUCCESS) {
                    KeReleaseMutex(&mutex, FALSE);
                    return;
                }
            }
        });
        for (int released = 1; released <= levels; ++released) {
            EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), released - levels);
            KeSetEvent(&tryNow, 0, FALSE);
            ASSERT_TRUE(S().RunUntil([&] { return attempts == released; }, 100));
            EXPECT_EQ(lastTry, released == levels ? STATUS_SUCCESS : STATUS_TIMEOUT)
                << levels << " levels, " << released << " released";
        }
        other.Join();
        EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    }
}

TEST_F(KernelTest, FastMutexRaisesToApcLevelAndBlocksOtherThreads) {
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    ExAcquireFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    LONGLONG acquiredAt = -1;
    BOOLEAN tried = TRUE;
    Thread other(S(), "other", [&] {
        tried = ExTryToAcquireFastMutex(&mutex);
        ExAcquireFastMutex(&mutex);
        acquiredAt = NowMs();
        EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
        ExReleaseFastMutex(&mutex);
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    });
    S().RunFor(30);
    EXPECT_EQ(acquiredAt, -1);
    ExReleaseFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    other.Join();
    EXPECT_FALSE(tried);
    EXPECT_EQ(acquiredAt, 30);
    EXPECT_TRUE(ExTryToAcquireFastMutex(&mutex));
    ExReleaseFastMutex(&mutex);
}

struct Shared {
    KSPIN_LOCK lock;
    LONG64 plain; // guarded by the lock only
    KEVENT done;
};

VOID AddUnderLockAtDpcLevel(KDPC*, PVOID context, PVOID, PVOID) {
    auto* shared = static_cast<Shared*>(context);
    for (int i = 0; i < 1000; ++i) {
        KeAcquireSpinLockAtDpcLevel(&shared->lock);
        shared->plain = shared->plain + 1;
        KeReleaseSpinLockFromDpcLevel(&shared->lock);
    }
    KeSetEvent(&shared->done, 0, FALSE);
}

// The DPC runs on its own thread at the same time as this PASSIVE_LEVEL code; the lock
// alone keeps the counter right (and the thread sanitizer quiet).
TEST_F(KernelTest, SpinLockRaisesIrqlAndExcludesTheDpcThread) {
    Shared shared{};
    KeInitializeSpinLock(&shared.lock);
    KeInitializeEvent(&shared.done, NotificationEvent, FALSE);
    KDPC dpc;
    KeInitializeDpc(&dpc, AddUnderLockAtDpcLevel, &shared);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    for (int i = 0; i < 1000; ++i) {
        KIRQL old;
        KeAcquireSpinLock(&shared.lock, &old);
        EXPECT_EQ(old, PASSIVE_LEVEL);
        ASSERT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        EXPECT_EQ(platform::kernel::SpinLocksHeld(), 1);
        shared.plain = shared.plain + 1;
        KeReleaseSpinLock(&shared.lock, old);
    }
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(platform::kernel::SpinLocksHeld(), 0);
    KeWaitForSingleObject(&shared.done, Executive, KernelMode, FALSE, nullptr);
    KIRQL old = KeAcquireSpinLockRaiseToDpc(&shared.lock);
    EXPECT_EQ(shared.plain, 2000);
    KeReleaseSpinLock(&shared.lock, old);
}

TEST_F(KernelTest, SemaphoreCountsReleasesAndWaits) {
    KSEMAPHORE semaphore;
    KeInitializeSemaphore(&semaphore, 0, 3);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 2, FALSE), 0);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 2);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero),
              STATUS_SUCCESS);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 2, FALSE), 1);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 3);
}

TEST_F(KernelTest, ListRoutinesKeepOrderAndReportEmptiness) {
    struct Item {
        int value;
        LIST_ENTRY link;
    };
    LIST_ENTRY head;
    InitializeListHead(&head);
    EXPECT_TRUE(IsListEmpty(&head));
    Item items[3] = {{1, {}}, {2, {}}, {3, {}}};
    InsertTailList(&head, &items[1].link);
    InsertHeadList(&head, &items[0].link);
    InsertTailList(&head, &items[2].link);
    EXPECT_FALSE(RemoveEntryList(&items[1].link));
    EXPECT_EQ(CONTAINING_RECORD(RemoveHeadList(&head), Item, link)->value, 1);
    EXPECT_EQ(CONTAINING_RECORD(RemoveTailList(&head), Item, link)->value, 3);
    EXPECT_TRUE(IsListEmpty(&head));
    EXPECT_EQ(RemoveHeadList(&head), &head);
    InsertTailList(&head, &items[0].link);
    EXPECT_TRUE(RemoveEntryList(&items[0].link));
}

} // namespace
} // namespace kernel_test
