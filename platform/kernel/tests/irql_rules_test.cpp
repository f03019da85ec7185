// IRQL rules of the dispatcher routines and of paged memory, on their legitimate paths (the
// broken ones are in verifier_death_test.cpp): a release with Wait TRUE followed by its wait,
// paged pool below DISPATCH_LEVEL, nonpaged pool at it, and a user mutant its owner left.
#include <ostream>

#include "platform/kernel/ob_native.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace kernel_test {
namespace {

constexpr ULONG kTag = 0x74737154; // "Tqst"

// A release with Wait TRUE, then the wait on the other thread's answer.
struct WaitNextCase {
    const char* name;
    KIRQL irql;
    // Releases just one of the three objects, with Wait TRUE, so the caller must go straight into
    // a wait.
    void (*release)(KEVENT* event, KSEMAPHORE* semaphore, KMUTEX* mutex);
};

void PrintTo(const WaitNextCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitNext : public KernelTest, public testing::WithParamInterface<WaitNextCase> {};

// The test thread releases one object to the other thread and waits for its answer. The wait must
// end at the IRQL the test thread had before the release, whichever object was used.
TEST_P(WaitNext, ReturnsToTheCallersIrqlInTheWaitThatFollows) {
    const WaitNextCase& c = GetParam();
    KEVENT go, answer;
    KSEMAPHORE semaphore;
    KMUTEX mutex;
    KeInitializeEvent(&go, SynchronizationEvent, FALSE);
    KeInitializeEvent(&answer, NotificationEvent, FALSE);
    KeInitializeSemaphore(&semaphore, 0, 1);
    KeInitializeMutex(&mutex, 0);
    // Owned by the test thread from here on, so the other thread can get the mutex only in the row
    // that releases it. The event and the semaphore start unsignalled for the same reason.
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    // The other thread answers whichever of the three was released to it.
    Thread other(S(), "other", [&] {
        PVOID objects[] = {&go, &semaphore, &mutex};
        KWAIT_BLOCK blocks[3];
        const NTSTATUS woken = KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode,
                                                        FALSE, nullptr, blocks);
        // Index 2 is the mutex. The satisfied wait made this thread its owner, so it has to
        // release it before it ends.
        if (woken == STATUS_WAIT_0 + 2)
            KeReleaseMutex(&mutex, FALSE);
        KeSetEvent(&answer, 0, FALSE);
    });
    KIRQL old = PASSIVE_LEVEL;
    if (c.irql > PASSIVE_LEVEL)
        KeRaiseIrql(c.irql, &old);
    // With Wait TRUE the release may return at raised IRQL with the dispatcher still locked, and
    // the wait that follows undoes both. No other call may come between the two.
    c.release(&go, &semaphore, &mutex);
    EXPECT_EQ(KeWaitForSingleObject(&answer, Executive, KernelMode, FALSE, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(KeGetCurrentIrql(), c.irql);
    if (c.irql > PASSIVE_LEVEL)
        KeLowerIrql(old);
    other.Join();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitNext,
    testing::Values(
        WaitNextCase{"SetEventAtPassiveLevel", PASSIVE_LEVEL,
                     [](KEVENT* event, KSEMAPHORE*, KMUTEX*) { KeSetEvent(event, 0, TRUE); }},
        WaitNextCase{"SetEventAtApcLevel", APC_LEVEL,
                     [](KEVENT* event, KSEMAPHORE*, KMUTEX*) { KeSetEvent(event, 0, TRUE); }},
        WaitNextCase{"ReleaseSemaphore", PASSIVE_LEVEL,
                     [](KEVENT*, KSEMAPHORE* semaphore, KMUTEX*) {
                         KeReleaseSemaphore(semaphore, 0, 1, TRUE);
                     }},
        WaitNextCase{"ReleaseMutex", PASSIVE_LEVEL,
                     [](KEVENT*, KSEMAPHORE*, KMUTEX* mutex) { KeReleaseMutex(mutex, TRUE); }}),
    [](const testing::TestParamInfo<WaitNextCase>& info) { return std::string(info.param.name); });

TEST_F(KernelTest, PagedPoolServesBelowDispatchLevelAndNonpagedPoolAtIt) {
    struct Case {
        const char* what;
        POOL_TYPE type;
        KIRQL irql;
    };
    const Case cases[] = {
        {"paged pool at PASSIVE_LEVEL", PagedPool, PASSIVE_LEVEL},
        {"paged pool at APC_LEVEL", PagedPool, APC_LEVEL},
        {"nonpaged pool at DISPATCH_LEVEL", NonPagedPoolNx, DISPATCH_LEVEL},
    };
    // A paged block lies beside the nonpaged one, so a check by address range would see it.
    void* neighbour = ExAllocatePoolWithTag(PagedPool, 64, kTag);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Allocated before the IRQL is raised and freed after it is lowered, so each row tests
        // only the use of the memory at its level.
        auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(c.type, 64, kTag));
        ASSERT_NE(block, nullptr);
        KIRQL old = PASSIVE_LEVEL;
        if (c.irql > PASSIVE_LEVEL)
            KeRaiseIrql(c.irql, &old);
        RtlFillMemory(block, 64, 0x5C);
        UCHAR copy[64];
        RtlCopyMemory(copy, block, sizeof copy);
        EXPECT_EQ(RtlCompareMemory(copy, block, sizeof copy), sizeof copy);
        // The 64 bytes hold a list head at 0, an entry at 32 and, for nonpaged pool, a spin lock
        // at 48. On a 64-bit build the entry takes 16 bytes and ends just where the lock begins.
        auto* head = reinterpret_cast<PLIST_ENTRY>(block);
        InitializeListHead(head);
        InsertTailList(head, reinterpret_cast<PLIST_ENTRY>(block + 32));
        EXPECT_EQ(RemoveHeadList(head), reinterpret_cast<PLIST_ENTRY>(block + 32));
        EXPECT_TRUE(IsListEmpty(head));
        if (c.type == NonPagedPoolNx) { // a spin lock runs at DISPATCH_LEVEL: nonpaged only
            auto* lock = reinterpret_cast<PKSPIN_LOCK>(block + 48);
            KeInitializeSpinLock(lock);
            KIRQL lockIrql;
            // Already at DISPATCH_LEVEL, so that is the level saved and restored; the release does
            // not drop below it and KeLowerIrql later goes back to PASSIVE_LEVEL.
            KeAcquireSpinLock(lock, &lockIrql);
            KeReleaseSpinLock(lock, lockIrql);
        }
        // PAGED_CODE asserts an IRQL of at most APC_LEVEL, so the DISPATCH_LEVEL row has to leave
        // it out.
        if (c.irql <= APC_LEVEL)
            PAGED_CODE();
        if (c.irql > PASSIVE_LEVEL)
            KeLowerIrql(old);
        ExFreePoolWithTag(block, kTag);
    }
    ExFreePoolWithTag(neighbour, kTag);
}

TEST_F(KernelTest, AUserMutantItsOwnerLeftIsAbandonedToAKernelWaiter) {
    PEPROCESS process = K().Processes().Create(u"owner.exe", false);
    PVOID mutant = nullptr;
    RunInProcess(process, [&] {
        HANDLE handle = nullptr;
        // TRUE makes the creating thread the first owner, without a separate wait.
        ASSERT_EQ(NtCreateMutant(&handle, MUTANT_ALL_ACCESS, nullptr, TRUE), STATUS_SUCCESS);
        // This reference keeps the mutant alive after the handle is closed and the thread is gone;
        // the test drops it at the end.
        ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *ExMutantObjectType, KernelMode,
                                            &mutant, nullptr),
                  STATUS_SUCCESS);
        // Closing the handle does not release the mutant. The thread still owns it, and its exit
        // is what abandons it.
        NtClose(handle);
    }); // the thread ends holding it
    // An abandoned wait still grants ownership, so this thread now holds the mutant and has to
    // release it like any other owner.
    EXPECT_EQ(KeWaitForSingleObject(mutant, Executive, KernelMode, FALSE, nullptr),
              STATUS_ABANDONED_WAIT_0);
    // The previous state of 0 says the mutant was held once, so this single release frees it.
    EXPECT_EQ(KeReleaseMutex(static_cast<PKMUTEX>(mutant), FALSE), 0);
    // The abandoned state is reported to one taker and then cleared, so the second wait gets plain
    // success.
    EXPECT_EQ(KeWaitForSingleObject(mutant, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS)
        << "the next taker is told nothing";
    KeReleaseMutex(static_cast<PKMUTEX>(mutant), FALSE);
    ObDereferenceObject(mutant);
    K().Processes().Terminate(process, STATUS_SUCCESS);
    ObDereferenceObject(process);
}

} // namespace
} // namespace kernel_test
