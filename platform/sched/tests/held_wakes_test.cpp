// Held wakes: the threads a holder wakes count as running from their wake on, and start only
// when the holder lets them go.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/sched/tests/sched_fixture.h"

namespace sched_test {
namespace {

bool Blocked(Scheduler& s, const char* name) {
    for (const ThreadReport& report : s.Threads())
        if (report.name == name)
            return report.blocked;
    ADD_FAILURE() << "no thread " << name;
    return false;
}

TEST_F(SchedTest, AThreadWokenUnderHeldWakesStartsWhenTheHolderLetsItGo) {
    Event go = MakeEvent(false, false, "go");
    int written = 0; // not atomic: the woken thread reads it only once it is let go
    int read = -1;
    LONGLONG wokenAt = -1;
    Thread waiter(s, "waiter", [&] {
        s.WaitOne(&go.Header, std::nullopt, "go");
        read = written;
        wokenAt = s.Now();
    });
    s.RunFor(10);
    {
        Scheduler::HeldWakes held(s);
        EXPECT_EQ(s.SetEvent(&go), 0);
        EXPECT_FALSE(Blocked(s, "waiter")) << "counted as running from its wake on";
        EXPECT_EQ(s.ReadState(&go.Header), 0) << "the wait took the event at the wake";
        written = 1;
    }
    waiter.Join();
    EXPECT_EQ(read, 1);
    EXPECT_EQ(wokenAt, Ms(10));
}

// A holder that blocks lets its threads go first (else the machine would stand with threads
// counted as running that never start), and the wakes beyond what a holder keeps are made at
// once; both with more threads than one holder keeps.
TEST_F(SchedTest, AHolderThatBlocksLetsEveryWokenThreadGo) {
    s.SetLivelockTimeout(std::chrono::milliseconds(2000));
    constexpr int kWaiters = 20;
    Event go = MakeEvent(true, false, "go");
    Event allDone = MakeEvent(true, false, "all done");
    std::atomic<int> done{0};
    std::vector<LONGLONG> at(kWaiters, -1);
    std::vector<std::unique_ptr<Thread>> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.push_back(std::make_unique<Thread>(s, "waiter", [&, i] {
            s.WaitOne(&go.Header, std::nullopt, "go");
            SleepMs(i);
            at[i] = s.Now();
            if (done.fetch_add(1) + 1 == kWaiters)
                s.SetEvent(&allDone);
        }));
    s.RunFor(5);
    {
        Scheduler::HeldWakes held(s);
        s.SetEvent(&go);
        EXPECT_EQ(s.WaitOne(&allDone.Header, s.Now() + Ms(1000), "all done").status,
                  WaitStatus::Satisfied);
    }
    waiters.clear();
    for (int i = 0; i < kWaiters; ++i)
        EXPECT_EQ(at[i], Ms(5 + i)) << "waiter " << i;
}

// A holder inside another holds nothing: the outer one keeps every wake and lets it go.
TEST_F(SchedTest, NestedHeldWakesLeaveTheWakesToTheOuterHolder) {
    Event go = MakeEvent(false, false, "go");
    int written = 0;
    int read = -1;
    Thread waiter(s, "waiter", [&] {
        s.WaitOne(&go.Header, std::nullopt, "go");
        read = written;
    });
    s.RunFor(1);
    {
        Scheduler::HeldWakes outer(s);
        {
            Scheduler::HeldWakes inner(s);
            s.SetEvent(&go);
        }
        written = 1;
    }
    waiter.Join();
    EXPECT_EQ(read, 1);
}

} // namespace
} // namespace sched_test
