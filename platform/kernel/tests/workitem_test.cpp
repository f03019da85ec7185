// Work items: allocation rules, callbacks at PASSIVE_LEVEL on system worker threads, a hold
// between dequeue and callback, and work queued while the machine shuts down.
#include <atomic>
#include <optional>

#include "platform/kernel/object_manager.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace kernel_test {
namespace {

using platform::kernel::FaultSite;
using platform::kernel::kWorkItemDequeuedHold;
using platform::kernel::ScopedFault;

struct Call {
    std::atomic<int> count{0};
    PDEVICE_OBJECT device = nullptr;
    PVOID context = nullptr;
    KIRQL irql = HIGH_LEVEL;
    PKTHREAD thread = nullptr;
    LONGLONG atMs = -1;
    PIO_WORKITEM freeMe = nullptr;
};

VOID RecordCall(PDEVICE_OBJECT device, PVOID context) {
    auto* call = static_cast<Call*>(context);
    call->device = device;
    call->context = context;
    call->irql = KeGetCurrentIrql();
    call->thread = KeGetCurrentThread();
    call->atMs = Scheduler::Current()->Now() / kTicksPerMs;
    if (call->freeMe != nullptr)
        IoFreeWorkItem(call->freeMe); // a routine may free its own work item
    ++call->count;
}

struct AllocationCase {
    const char* name;
    bool withDevice;
    std::optional<platform::kernel::FaultSpec> fault;
    bool succeeds;
};

// Test names show the case by its name.
void PrintTo(const AllocationCase& c, std::ostream* os) {
    *os << c.name;
}

class WorkItemAllocation : public KernelTest, public testing::WithParamInterface<AllocationCase> {};

TEST_P(WorkItemAllocation, FollowsTheRules) {
    const AllocationCase& c = GetParam();
    DEVICE_OBJECT device{};
    std::optional<ScopedFault> fault;
    if (c.fault)
        fault.emplace(*c.fault);
    PIO_WORKITEM item = IoAllocateWorkItem(c.withDevice ? &device : nullptr);
    EXPECT_EQ(item != nullptr, c.succeeds);
    if (item != nullptr)
        IoFreeWorkItem(item);
    EXPECT_TRUE(K().Pool().LeakReport().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkItemAllocation,
    testing::Values(AllocationCase{"WithDevice", true, std::nullopt, true},
                    AllocationCase{"WithoutDevice", false, std::nullopt, false},
                    AllocationCase{"OnDemand", true,
                                   platform::kernel::FaultSpec{FaultSite::WorkItemAllocation},
                                   false},
                    AllocationCase{"PoolExhausted", true,
                                   platform::kernel::FaultSpec{FaultSite::PoolAllocation, "IoWk"},
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, WorkItemRoutineRunsAtPassiveLevelOnAWorkerThread) {
    DEVICE_OBJECT device{};
    PIO_WORKITEM item = IoAllocateWorkItem(&device);
    ASSERT_NE(item, nullptr);
    Call call;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old); // queueing is allowed at DISPATCH_LEVEL
    IoQueueWorkItem(item, RecordCall, DelayedWorkQueue, &call);
    KeLowerIrql(old);
    ASSERT_TRUE(S().RunUntil([&] { return call.count == 1; }, 100));
    EXPECT_EQ(call.device, &device);
    EXPECT_EQ(call.context, &call);
    EXPECT_EQ(call.irql, PASSIVE_LEVEL);
    EXPECT_NE(call.thread, nullptr);
    EXPECT_NE(call.thread, KeGetCurrentThread());
    EXPECT_EQ(call.thread->Name().rfind("system worker", 0), 0u) << call.thread->Name();
    IoFreeWorkItem(item);
}

TEST_F(KernelTest, HoldKeepsADequeuedWorkItemFromItsRoutine) {
    DEVICE_OBJECT device{};
    PIO_WORKITEM item = IoAllocateWorkItem(&device);
    Call call;
    S().ArmHold(kWorkItemDequeuedHold);
    IoQueueWorkItem(item, RecordCall, DelayedWorkQueue, &call);
    ASSERT_TRUE(S().RunUntil([&] { return S().HeldCount(kWorkItemDequeuedHold) == 1; }, 100));
    EXPECT_EQ(NowMs(), 0);
    S().RunFor(2000); // the machine goes on while the worker is held
    EXPECT_EQ(call.count, 0);
    call.freeMe = item; // dequeued: no longer queued, so its routine may free it
    S().ReleaseHold(kWorkItemDequeuedHold);
    ASSERT_TRUE(S().RunUntil([&] { return call.count == 1; }, 100));
    EXPECT_EQ(call.atMs, 2000);
    EXPECT_TRUE(K().Pool().LeakReport().empty());
}

TEST_F(KernelTest, UnfreedWorkItemShowsInTheLeakReport) {
    DEVICE_OBJECT device{};
    const ULONGLONG mark = K().Pool().Mark();
    PIO_WORKITEM item = IoAllocateWorkItem(&device);
    EXPECT_NE(K().Pool().LeakReport(mark).find("tag 'IoWk': 1 block(s)"), std::string::npos);
    IoFreeWorkItem(item);
    EXPECT_EQ(K().Pool().LeakReport(mark), "");
}

int gShutdownDeletes = 0;
OBJECT_TYPE gShutdownProbe = {
    "Probe", 0x1F01FF, {1, 2, 4, 0x1F01FF}, nullptr, [](PVOID) { ++gShutdownDeletes; }, nullptr};

// Drops the last reference of a new object at DISPATCH_LEVEL: its delete is left to a worker.
void DropLastReferenceAtDispatchLevel() {
    PVOID body = platform::kernel::Objects().Create(&gShutdownProbe, 8);
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    ObDereferenceObject(body);
    KeLowerIrql(irql);
}

// A machine shutting down stops its workers while a late routine (a DPC, a work item still
// running) may still queue work: nothing queued then stays marked as queued, so the next
// machine's deferred deletes (one process-wide work item) run.
TEST(WorkQueueShutdown, ItemsQueuedAfterTheWorkersStoppedStayUnqueued) {
    gShutdownDeletes = 0;
    {
        Machine first;
        first.kernel.Work().Stop();
        IO_WORKITEM late{};
        first.kernel.Work().Queue(&late, RecordCall, DelayedWorkQueue, nullptr);
        EXPECT_FALSE(first.kernel.Work().IsQueued(&late));
        DropLastReferenceAtDispatchLevel();
        EXPECT_EQ(gShutdownDeletes, 0) << "no worker to delete it";
    }
    EXPECT_EQ(gShutdownDeletes, 1) << "deleted as the machine ended";
    Machine next;
    DropLastReferenceAtDispatchLevel();
    ASSERT_TRUE(next.scheduler.RunUntil([] { return gShutdownDeletes == 2; }, 100));
}

} // namespace
} // namespace kernel_test
