// The verifier's audits can be switched off machine-wide (a product machine runs its driver
// without a verifier): each audited fault then goes through as on Windows, where it passes by
// chance, and with the audits back on (DisarmAllFaults, or the next machine) it stops again.
#include "platform/kernel/tests/kernel_fixture.h"
#include "platform/kernel/tests/stack_drivers.h"
#include "platform/kernel/verifier.h"

namespace kernel_test {
namespace {

using platform::kernel::SetVerifierAudits;
using platform::kernel::VerifierAudits;

constexpr ULONG kTag = 0x64416E4B; // "KnAd"

// Each sample makes one audited fault in a machine of its own and tells whether what it did
// still did its work (it returns only when the machine did not stop).
template <typename Touch>
bool TouchPagedAtDispatchLevel(Touch touch) {
    Machine m;
    auto* paged = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, 64, kTag));
    for (int i = 0; i < 64; ++i)
        paged[i] = UCHAR(i + 1);
    UCHAR resident[64] = {};
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const bool done = touch(paged, resident);
    KeLowerIrql(old);
    ExFreePoolWithTag(paged, kTag);
    return done;
}

bool CopyFromPagedPool() {
    return TouchPagedAtDispatchLevel([](UCHAR* paged, UCHAR* resident) {
        RtlCopyMemory(resident, paged + 8, 8);
        return resident[0] == 9 && resident[7] == 16;
    });
}

bool ListEntryInPagedPool() {
    return TouchPagedAtDispatchLevel([](UCHAR* paged, UCHAR* resident) {
        auto* head = reinterpret_cast<PLIST_ENTRY>(resident);
        auto* entry = reinterpret_cast<PLIST_ENTRY>(paged + 16);
        InitializeListHead(head);
        InsertTailList(head, entry);
        return head->Flink == entry && entry->Blink == head;
    });
}

bool SpinLockInPagedPool() {
    Machine m;
    auto* lock =
        static_cast<PKSPIN_LOCK>(ExAllocatePoolWithTag(PagedPool, sizeof(KSPIN_LOCK), kTag));
    KeInitializeSpinLock(lock);
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    const bool held = *lock != 0;
    KeReleaseSpinLock(lock, old);
    const bool released = *lock == 0;
    ExFreePoolWithTag(lock, kTag);
    return held && released;
}

int gPagedRuns = 0;

void PagedRoutine() {
    PAGED_CODE();
    ++gPagedRuns;
}

bool PagedCodeAtDispatchLevel() {
    Machine m;
    gPagedRuns = 0;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    PagedRoutine();
    KeLowerIrql(old);
    return gPagedRuns == 1;
}

NTSTATUS TakeBack(PDEVICE_OBJECT, PIRP, PVOID) {
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The lower driver writes to the IRP after the upper one's completion routine took it back.
bool IrpTouchedAfterHandBack() {
    Machine m;
    DeviceStack stack;
    DeviceStack::upperDispatch = [&stack](PDEVICE_OBJECT, PIRP irp) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, TakeBack, nullptr, TRUE, TRUE, TRUE);
        IoCallDriver(stack.lower, irp);
        return CompleteIrp(irp, STATUS_SUCCESS, 7);
    };
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        CompleteIrp(irp, STATUS_SUCCESS);
        IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1 = nullptr;
        return STATUS_SUCCESS;
    };
    ULONG_PTR information = 0;
    const NTSTATUS status = SendThreaded(stack, nullptr, 0, nullptr, 0, &information);
    return status == STATUS_SUCCESS && information == 7;
}

// The lower driver marks the IRP pending and completes it at once, returning its status.
bool PendingMarkedButNotReturned() {
    Machine m;
    DeviceStack stack;
    DeviceStack::upperDispatch = [&stack](PDEVICE_OBJECT, PIRP irp) {
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(stack.lower, irp);
    };
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        return CompleteIrp(irp, STATUS_SUCCESS, 3);
    };
    ULONG_PTR information = 0;
    const NTSTATUS status = SendThreaded(stack, nullptr, 0, nullptr, 0, &information);
    return status == STATUS_SUCCESS && information == 3;
}

struct AuditCase {
    const char* name;
    bool (*sample)();
    const char* stop; // the stop it makes with the audits on
};

void PrintTo(const AuditCase& c, std::ostream* os) {
    *os << c.name;
}

const AuditCase kAudited[] = {
    {"CopyFromPagedPool", CopyFromPagedPool,
     "VERIFIER STOP: PAGED_POOL_AT_DISPATCH_LEVEL.*RtlCopyMemory"},
    {"ListEntryInPagedPool", ListEntryInPagedPool,
     "VERIFIER STOP: PAGED_POOL_AT_DISPATCH_LEVEL.*InsertTailList"},
    {"SpinLockInPagedPool", SpinLockInPagedPool,
     "VERIFIER STOP: PAGED_POOL_AT_DISPATCH_LEVEL.*KeAcquireSpinLock"},
    {"PagedCodeAtDispatchLevel", PagedCodeAtDispatchLevel,
     "VERIFIER STOP: PAGED_CODE_ABOVE_APC_LEVEL.*PagedRoutine"},
    {"IrpTouchedAfterHandBack", IrpTouchedAfterHandBack,
     "VERIFIER STOP: IRP_TOUCHED_AFTER_HANDBACK"},
    {"PendingMarkedButNotReturned", PendingMarkedButNotReturned,
     "VERIFIER STOP: IRP_MARKED_PENDING_NOT_RETURNED"},
};

class VerifierAuditsTest : public testing::TestWithParam<AuditCase> {
protected:
    void TearDown() override { platform::kernel::DisarmAllFaults(); }
};
using VerifierAuditsDeathTest = VerifierAuditsTest;

TEST_P(VerifierAuditsTest, OffTheFaultGoesThroughAndTheMachinesEndTurnsThemOn) {
    SetVerifierAudits(false);
    ASSERT_FALSE(VerifierAudits());
    EXPECT_TRUE(GetParam().sample());
    EXPECT_TRUE(VerifierAudits()) << "the next machine would run without them";
}

TEST_P(VerifierAuditsDeathTest, BackOnAfterDisarmAllFaultsTheFaultStops) {
    SetVerifierAudits(false);
    platform::kernel::DisarmAllFaults();
    ASSERT_TRUE(VerifierAudits());
    EXPECT_DEATH(GetParam().sample(), GetParam().stop);
}

const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Faults, VerifierAuditsTest, testing::ValuesIn(kAudited), kCaseName);
INSTANTIATE_TEST_SUITE_P(Faults, VerifierAuditsDeathTest, testing::ValuesIn(kAudited), kCaseName);

// Within a machine the setting holds until it is changed: a fault made after they are turned
// on again stops the machine there.
TEST(VerifierAuditsInMachineDeathTest, TurnedOnAgainInsideAMachineTheyStop) {
    EXPECT_DEATH(
        {
            Machine m;
            SetVerifierAudits(false);
            auto* paged = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, 16, kTag));
            UCHAR resident[16] = {};
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            RtlCopyMemory(resident, paged, 16);
            SetVerifierAudits(true);
            RtlZeroMemory(paged, 16);
        },
        "VERIFIER STOP: PAGED_POOL_AT_DISPATCH_LEVEL.*RtlZeroMemory");
}

} // namespace
} // namespace kernel_test
