// Timers and DPCs on the virtual clock.
#include <atomic>
#include <vector>

#include "platform/kernel/tests/kernel_fixture.h"

namespace kernel_test {
namespace {

// What a DPC routine saw each time it ran.
struct DpcLog {
    std::vector<LONGLONG> runsAt; // scheduler time
    std::vector<KIRQL> irqls;
    std::vector<PKTHREAD> threads;
    std::vector<PVOID> arguments;
    // Set to re-arm the timer from inside the DPC (the pattern of a periodic state machine).
    PKTIMER rearm = nullptr;
    KDPC* rearmDpc = nullptr;
    LONGLONG rearmMs = 0;
};

VOID RecordDpc(KDPC*, PVOID context, PVOID argument1, PVOID) {
    auto* log = static_cast<DpcLog*>(context);
    log->runsAt.push_back(Scheduler::Current()->Now());
    log->irqls.push_back(KeGetCurrentIrql());
    log->threads.push_back(KeGetCurrentThread());
    log->arguments.push_back(argument1);
    if (log->rearm != nullptr)
        KeSetTimer(log->rearm, RelativeMs(log->rearmMs), log->rearmDpc);
}

class TimerDpcTest : public KernelTest {
protected:
    TimerDpcTest() {
        KeInitializeTimer(&timer_);
        KeInitializeDpc(&dpc_, RecordDpc, &log_);
    }
    ~TimerDpcTest() override {
        KeCancelTimer(&timer_);
        KeRemoveQueueDpc(&dpc_);
        KeFlushQueuedDpcs();
    }

    KTIMER timer_;
    KDPC dpc_;
    DpcLog log_;
};

TEST_F(TimerDpcTest, OneShotFiresAtExactly3000Milliseconds) {
    EXPECT_FALSE(KeSetTimer(&timer_, RelativeMs(3000), &dpc_));
    ASSERT_TRUE(S().RunUntil([&] { return !log_.runsAt.empty(); }, 10'000));
    EXPECT_EQ(NowMs(), 3000);
    ASSERT_EQ(log_.runsAt.size(), 1u);
    EXPECT_EQ(log_.runsAt[0], 3000 * kTicksPerMs);
    EXPECT_EQ(log_.irqls[0], DISPATCH_LEVEL);
    EXPECT_NE(log_.threads[0], KeGetCurrentThread()); // on the DPC thread
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(KeReadStateTimer(&timer_));
    S().RunFor(10'000);
    EXPECT_EQ(log_.runsAt.size(), 1u);
}

TEST_F(TimerDpcTest, ResettingAnArmedTimerRestartsIt) {
    EXPECT_FALSE(KeSetTimer(&timer_, RelativeMs(3000), &dpc_));
    S().RunFor(2000);
    EXPECT_TRUE(KeSetTimer(&timer_, RelativeMs(3000), &dpc_));
    S().RunFor(10'000);
    ASSERT_EQ(log_.runsAt.size(), 1u);
    EXPECT_EQ(log_.runsAt[0], 5000 * kTicksPerMs);
}

TEST_F(TimerDpcTest, CancelBeforeExpiryStopsTheTimer) {
    KeSetTimer(&timer_, RelativeMs(1000), &dpc_);
    S().RunFor(999);
    EXPECT_TRUE(KeCancelTimer(&timer_));
    S().RunFor(5000);
    EXPECT_TRUE(log_.runsAt.empty());
    EXPECT_FALSE(KeCancelTimer(&timer_));
    EXPECT_FALSE(KeReadStateTimer(&timer_));
}

struct CancelCase {
    const char* name;
    LONGLONG cancelAtMs; // the timer is due at 100 ms
    bool removeDpc;
    BOOLEAN cancelResult;
    BOOLEAN removeResult; // whether there was a queued DPC to remove
    bool dpcRuns;
};

// Test names show the case by its name.
void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class TimerCancel : public TimerDpcTest, public testing::WithParamInterface<CancelCase> {};

// The DPC thread is held on another DPC, so the timer's DPC waits in the queue when the
// timer is cancelled.
TEST_P(TimerCancel, AQueuedDpcStillRunsUnlessRemoved) {
    const CancelCase& c = GetParam();
    DpcLog blockerLog;
    KDPC blocker;
    KeInitializeDpc(&blocker, RecordDpc, &blockerLog);
    S().ArmHold(platform::kernel::kDpcDequeuedHold);
    EXPECT_TRUE(KeInsertQueueDpc(&blocker, nullptr, nullptr));
    ASSERT_TRUE(
        S().RunUntil([&] { return S().HeldCount(platform::kernel::kDpcDequeuedHold) == 1; }, 10));

    KeSetTimer(&timer_, RelativeMs(100), &dpc_);
    S().RunFor(c.cancelAtMs);
    EXPECT_EQ(KeCancelTimer(&timer_), c.cancelResult);
    if (c.removeDpc) {
        EXPECT_EQ(KeRemoveQueueDpc(&dpc_), c.removeResult);
    }
    S().ReleaseHold(platform::kernel::kDpcDequeuedHold);
    KeFlushQueuedDpcs();
    EXPECT_EQ(blockerLog.runsAt.size(), 1u);
    EXPECT_EQ(log_.runsAt.size(), c.dpcRuns ? 1u : 0u);
    if (c.dpcRuns) { // it ran when the DPC thread was released, not at the expiry
        EXPECT_EQ(log_.runsAt[0], c.cancelAtMs * kTicksPerMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerCancel,
    testing::Values(CancelCase{"CancelAfterExpiryKeepsTheQueuedDpc", 150, false, FALSE, FALSE,
                               true},
                    CancelCase{"RemovingTheQueuedDpcDropsIt", 150, true, FALSE, TRUE, false},
                    CancelCase{"CancelBeforeExpiryQueuesNothing", 50, true, TRUE, FALSE, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PeriodicCase {
    const char* name;
    bool rearmInDpc; // else KeSetTimerEx with a 40 ms period
};

// Test names show the case by its name.
void PrintTo(const PeriodicCase& c, std::ostream* os) {
    *os << c.name;
}

class PeriodicTimer : public TimerDpcTest, public testing::WithParamInterface<PeriodicCase> {};

TEST_P(PeriodicTimer, FortyMillisecondTicksKeepExactSpacingOverTenSeconds) {
    if (GetParam().rearmInDpc) {
        log_.rearm = &timer_;
        log_.rearmDpc = &dpc_;
        log_.rearmMs = 40;
        KeSetTimer(&timer_, RelativeMs(40), &dpc_);
    } else {
        KeSetTimerEx(&timer_, RelativeMs(40), 40, &dpc_);
    }
    S().RunFor(10'000);
    ASSERT_EQ(log_.runsAt.size(), 250u);
    for (std::size_t i = 0; i < log_.runsAt.size(); ++i)
        ASSERT_EQ(log_.runsAt[i], static_cast<LONGLONG>(i + 1) * 40 * kTicksPerMs) << i;
}

INSTANTIATE_TEST_SUITE_P(Forms, PeriodicTimer,
                         testing::Values(PeriodicCase{"RearmedByItsDpc", true},
                                         PeriodicCase{"PeriodicTimer", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerDpcTest, QueueingAQueuedDpcFailsAndKeepsItsArguments) {
    S().ArmHold(platform::kernel::kDpcDequeuedHold);
    KDPC blocker;
    DpcLog blockerLog;
    KeInitializeDpc(&blocker, RecordDpc, &blockerLog);
    KeInsertQueueDpc(&blocker, nullptr, nullptr);
    ASSERT_TRUE(
        S().RunUntil([&] { return S().HeldCount(platform::kernel::kDpcDequeuedHold) == 1; }, 10));
    int first = 1, second = 2;
    EXPECT_TRUE(KeInsertQueueDpc(&dpc_, &first, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&dpc_, &second, nullptr));
    S().ReleaseHold(platform::kernel::kDpcDequeuedHold);
    KeFlushQueuedDpcs();
    ASSERT_EQ(log_.arguments.size(), 1u);
    EXPECT_EQ(log_.arguments[0], &first);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc_, &second, nullptr)); // ran: may be queued again
    KeFlushQueuedDpcs();
    ASSERT_EQ(log_.arguments.size(), 2u);
    EXPECT_EQ(log_.arguments[1], &second);
}

TEST_F(TimerDpcTest, FlushWaitsForDpcsQueuedBeforeIt) {
    S().ArmHold(platform::kernel::kDpcDequeuedHold);
    KeInsertQueueDpc(&dpc_, nullptr, nullptr);
    std::atomic<bool> flushed{false};
    Thread flusher(S(), "flusher", [&] {
        KeFlushQueuedDpcs();
        flushed = true;
    });
    S().RunFor(500);
    EXPECT_FALSE(flushed);
    EXPECT_TRUE(log_.runsAt.empty());
    S().ReleaseHold(platform::kernel::kDpcDequeuedHold);
    flusher.Join();
    EXPECT_TRUE(flushed);
    EXPECT_EQ(log_.runsAt.size(), 1u);
}

TEST_F(TimerDpcTest, TimerDpcGetsTheSystemTimeOfTheExpiry) {
    KeSetTimer(&timer_, RelativeMs(250), &dpc_);
    S().RunFor(300);
    ASSERT_EQ(log_.arguments.size(), 1u);
    LARGE_INTEGER expected;
    expected.QuadPart = S().SystemTimeEpoch() + 250 * kTicksPerMs;
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(log_.arguments[0]), expected.LowPart);
}

TEST_F(TimerDpcTest, TimerWithoutDpcCanBeWaitedForAndAbsoluteDueTimesWork) {
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    LARGE_INTEGER due;
    KeQuerySystemTime(&due);
    due.QuadPart += 700 * kTicksPerMs;
    KeSetTimer(&timer, due, nullptr);
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(NowMs(), 700);
    EXPECT_FALSE(KeReadStateTimer(&timer)); // a synchronization timer is consumed by the wait
}

} // namespace
} // namespace kernel_test
