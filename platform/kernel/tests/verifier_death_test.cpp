// Each verifier stop of the kernel stand-in fires on a deliberately broken sample.
#include "platform/kernel/tests/kernel_fixture.h"

namespace kernel_test {
namespace {

constexpr ULONG kTag = 0x6E4B6E4B; // "KnKn"

void WaitAtDispatchLevel() {
    Machine m;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER timeout = RelativeMs(10);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
}

void MutexUnderSpinLock() {
    Machine m;
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
}

void SpinLockReleasedByNonOwner() {
    Machine m;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KEVENT held, done;
    KeInitializeEvent(&held, NotificationEvent, FALSE);
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    Thread owner(m.scheduler, "owner", [&] {
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        KeSetEvent(&held, 0, FALSE);
        while (KeReadStateEvent(&done) == 0) // spins, holding the lock
            ;
        KeReleaseSpinLock(&lock, old);
    });
    KeWaitForSingleObject(&held, Executive, KernelMode, FALSE, nullptr);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeReleaseSpinLock(&lock, old);
}

void DoubleFree() {
    Machine m;
    void* p = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
    ExFreePoolWithTag(p, kTag);
    ExFreePoolWithTag(p, kTag);
}

void WrongTag() {
    Machine m;
    void* p = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
    ExFreePoolWithTag(p, 0x67736D55); // "Umsg"
}

void LeakAtUnload() {
    Machine m;
    const ULONGLONG loaded = m.kernel.Pool().Mark();
    ExAllocatePoolWithTag(NonPagedPool, 544, 0x47534D55); // "UMSG"
    m.kernel.Pool().CheckNoLeaks("driver unload", loaded);
}

void PagedPoolAtDispatchLevel() {
    Machine m;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    ExAllocatePoolWithTag(PagedPool, 16, kTag);
}

void FastMutexReentry() {
    Machine m;
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    ExAcquireFastMutex(&mutex);
    ExAcquireFastMutex(&mutex);
}

VOID Nothing(PDEVICE_OBJECT, PVOID) {}

// With the machine's one worker held on a first item, queues a second one, which stays
// queued.
PIO_WORKITEM QueueBehindAHeldItem(Machine& m, DEVICE_OBJECT* device) {
    PIO_WORKITEM first = IoAllocateWorkItem(device);
    PIO_WORKITEM second = IoAllocateWorkItem(device);
    m.scheduler.ArmHold(platform::kernel::kWorkItemDequeuedHold);
    IoQueueWorkItem(first, Nothing, DelayedWorkQueue, nullptr);
    m.scheduler.RunUntil(
        [&] { return m.scheduler.HeldCount(platform::kernel::kWorkItemDequeuedHold) == 1; }, 10);
    IoQueueWorkItem(second, Nothing, DelayedWorkQueue, nullptr);
    return second;
}

void FreeQueuedWorkItem() {
    Machine m(1);
    DEVICE_OBJECT device{};
    IoFreeWorkItem(QueueBehindAHeldItem(m, &device));
}

void QueueQueuedWorkItem() {
    Machine m(1);
    DEVICE_OBJECT device{};
    IoQueueWorkItem(QueueBehindAHeldItem(m, &device), Nothing, DelayedWorkQueue, nullptr);
}

void MutexReleasedByNonOwner() {
    Machine m;
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    KeReleaseMutex(&mutex, FALSE);
}

struct WithTimer {
    ULONG header;
    KTIMER timer;
};

void FreePoolHoldingAnArmedTimer() {
    Machine m;
    auto* block =
        static_cast<WithTimer*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(WithTimer), kTag));
    KeInitializeTimer(&block->timer);
    KeSetTimer(&block->timer, RelativeMs(100), nullptr);
    ExFreePoolWithTag(block, kTag);
}

void ThreadEndsHoldingAKernelMutex() {
    Machine m;
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    Thread holder(m.scheduler, "holder",
                  [&] { KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr); });
    holder.Join();
}

void FreePoolHoldingAnOwnedMutex() {
    Machine m;
    auto* mutex = static_cast<PKMUTEX>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KMUTEX), kTag));
    KeInitializeMutex(mutex, 0);
    KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
    ExFreePoolWithTag(mutex, kTag);
}

// Paged memory touched at DISPATCH_LEVEL by the routines the stand-in provides.
template <typename Touch>
void TouchPagedAtDispatchLevel(Touch touch) {
    Machine m;
    auto* paged = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, 64, kTag));
    UCHAR resident[64] = {};
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    touch(paged, resident);
}

void CopyFromPagedPoolAtDispatchLevel() {
    TouchPagedAtDispatchLevel([](UCHAR* paged, UCHAR* resident) {
        RtlCopyMemory(resident, paged + 60, 8); // reaches past the block: still a touch of it
    });
}

void ListInPagedPoolAtDispatchLevel() {
    TouchPagedAtDispatchLevel([](UCHAR* paged, UCHAR* resident) {
        auto* head = reinterpret_cast<PLIST_ENTRY>(resident);
        InitializeListHead(head);
        InsertTailList(head, reinterpret_cast<PLIST_ENTRY>(paged + 16));
    });
}

void SpinLockInPagedPool() {
    Machine m;
    auto* lock =
        static_cast<PKSPIN_LOCK>(ExAllocatePoolWithTag(PagedPool, sizeof(KSPIN_LOCK), kTag));
    KeInitializeSpinLock(lock);
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
}

void PagedRoutine() {
    PAGED_CODE();
}

void PagedCodeAtDispatchLevel() {
    Machine m;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    PagedRoutine();
}

// Sets an event at `irql` (raised to it first), with the Wait argument given.
void SetEventAt(KIRQL irql, BOOLEAN wait) {
    Machine m;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(irql, &old);
    KeSetEvent(&event, 0, wait);
}

void SetEventAboveDispatchLevel() {
    SetEventAt(HIGH_LEVEL, FALSE);
}

void SetEventWaitAtDispatchLevel() {
    SetEventAt(DISPATCH_LEVEL, TRUE);
}

void SetEventWaitNotFollowedByAWait() {
    Machine m;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KeSetEvent(&event, 0, TRUE);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old); // not a wait
}

void WriteBehindABlock() {
    Machine m;
    auto* p = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 10, kTag));
    p[10] = 0;
    ExFreePool(p);
}

struct StopCase {
    const char* name;
    void (*sample)();
    const char* message;
};

// Test names show the case by its name.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class VerifierStopDeathTest : public testing::TestWithParam<StopCase> {};

TEST_P(VerifierStopDeathTest, Fires) {
    EXPECT_DEATH(GetParam().sample(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, VerifierStopDeathTest,
    testing::Values(
        StopCase{"WaitAtDispatchLevel", WaitAtDispatchLevel,
                 "VERIFIER STOP: WAIT_AT_DISPATCH_LEVEL.*KeWaitForSingleObject at IRQL 2"},
        StopCase{"MutexUnderSpinLock", MutexUnderSpinLock, "VERIFIER STOP: MUTEX_UNDER_SPIN_LOCK"},
        StopCase{"SpinLockReleasedByNonOwner", SpinLockReleasedByNonOwner,
                 "VERIFIER STOP: SPIN_LOCK_NOT_OWNED"},
        StopCase{"DoubleFree", DoubleFree, "VERIFIER STOP: POOL_DOUBLE_FREE"},
        StopCase{"WrongTag", WrongTag,
                 "VERIFIER STOP: POOL_WRONG_TAG.*tag 'Umsg'.*allocated with 'KnKn'"},
        StopCase{"LeakAtUnload", LeakAtUnload,
                 "VERIFIER STOP: POOL_LEAK.*driver unload.*tag 'UMSG': 1 block\\(s\\), 544 bytes"},
        StopCase{"PagedPoolAtDispatchLevel", PagedPoolAtDispatchLevel,
                 "VERIFIER STOP: PAGED_POOL_AT_DISPATCH_LEVEL"},
        StopCase{"FastMutexReentry", FastMutexReentry, "VERIFIER STOP: FAST_MUTEX_RECURSION"},
        StopCase{"FreeQueuedWorkItem", FreeQueuedWorkItem,
                 "VERIFIER STOP: WORK_ITEM_FREED_WHILE_QUEUED"},
        StopCase{"QueueQueuedWorkItem", QueueQueuedWorkItem,
                 "VERIFIER STOP: WORK_ITEM_ALREADY_QUEUED"},
        StopCase{"MutexReleasedByNonOwner", MutexReleasedByNonOwner,
                 "VERIFIER STOP: MUTEX_NOT_OWNED"},
        StopCase{"FreePoolHoldingAnArmedTimer", FreePoolHoldingAnArmedTimer,
                 "VERIFIER STOP: FREED_POOL_HOLDS_LIVE_OBJECT.*an armed timer"},
        StopCase{"WriteBehindABlock", WriteBehindABlock, "VERIFIER STOP: POOL_CORRUPTION"},
        StopCase{"ThreadEndsHoldingAKernelMutex", ThreadEndsHoldingAKernelMutex,
                 "VERIFIER STOP: THREAD_TERMINATE_HELD_MUTEX.*thread \"holder\""},
        StopCase{"FreePoolHoldingAnOwnedMutex", FreePoolHoldingAnOwnedMutex,
                 "VERIFIER STOP: FREED_POOL_HOLDS_LIVE_OBJECT.*a mutex at .* held by thread "
                 "\"main\""},
        StopCase{"CopyFromPagedPoolAtDispatchLevel", CopyFromPagedPoolAtDispatchLevel,
                 "VERIFIER STOP: PAGED_POOL_AT_DISPATCH_LEVEL.*RtlCopyMemory touches.*tag "
                 "'KnKn', 64 bytes.*IRQL 2"},
        StopCase{"ListInPagedPoolAtDispatchLevel", ListInPagedPoolAtDispatchLevel,
                 "VERIFIER STOP: PAGED_POOL_AT_DISPATCH_LEVEL.*InsertTailList"},
        StopCase{"SpinLockInPagedPool", SpinLockInPagedPool,
                 "VERIFIER STOP: PAGED_POOL_AT_DISPATCH_LEVEL.*KeAcquireSpinLock"},
        StopCase{"PagedCodeAtDispatchLevel", PagedCodeAtDispatchLevel,
                 "VERIFIER STOP: PAGED_CODE_ABOVE_APC_LEVEL.*PagedRoutine runs at IRQL 2"},
        StopCase{"SetEventAboveDispatchLevel", SetEventAboveDispatchLevel,
                 "VERIFIER STOP: IRQL_NOT_LESS_OR_EQUAL.*KeSetEvent at IRQL 15"},
        StopCase{"SetEventWaitAtDispatchLevel", SetEventWaitAtDispatchLevel,
                 "VERIFIER STOP: IRQL_NOT_LESS_OR_EQUAL.*KeSetEvent with Wait TRUE at IRQL 2"},
        StopCase{"SetEventWaitNotFollowedByAWait", SetEventWaitNotFollowedByAWait,
                 "VERIFIER STOP: SET_EVENT_WAIT_NOT_FOLLOWED_BY_WAIT.*KeSetEvent was called with "
                 "Wait TRUE"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kernel_test
