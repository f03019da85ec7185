// Virtual time: when the clock moves, what fires in which order, and what tests observe.
#include <atomic>
#include <vector>

#include "platform/sched/tests/sched_fixture.h"

namespace sched_test {
namespace {

struct Fired {
    int id;
    LONGLONG at;
};

struct TimerContext {
    int id;
    std::vector<Fired>* log;
};

void RecordExpiry(Scheduler& scheduler, Timer*, void* context) {
    auto* c = static_cast<TimerContext*>(context);
    c->log->push_back({c->id, scheduler.Now()});
}

TEST_F(SchedTest, TimersFireAtTheirDeadlinesInDeadlineThenArmingOrder) {
    std::vector<Fired> log;
    Timer timers[4];
    TimerContext contexts[4];
    const LONGLONG dues[4] = {Ms(50), Ms(30), Ms(50), Ms(10)};
    for (int i = 0; i < 4; ++i) {
        InitializeTimer(&timers[i], true);
        contexts[i] = {i, &log};
        EXPECT_FALSE(s.SetTimer(&timers[i], dues[i], 0, RecordExpiry, &contexts[i]));
    }
    s.RunFor(100);
    ASSERT_EQ(log.size(), 4u);
    const int order[4] = {3, 1, 0, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].id, order[i]);
        EXPECT_EQ(log[i].at, dues[order[i]]);
    }
    EXPECT_EQ(NowMs(), 100);
    EXPECT_EQ(s.ReadState(&timers[0].Header), 1);
}

TEST_F(SchedTest, PeriodicTimerKeepsExactSpacingAndCancelStopsIt) {
    std::vector<Fired> log;
    Timer timer;
    TimerContext context{7, &log};
    InitializeTimer(&timer, false);
    s.SetTimer(&timer, Ms(5), Ms(40), RecordExpiry, &context);
    s.RunFor(1000);
    EXPECT_TRUE(s.CancelTimer(&timer));
    EXPECT_FALSE(s.CancelTimer(&timer));
    s.RunFor(1000);
    ASSERT_EQ(log.size(), 25u); // 5, 45, ..., 965
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].at, Ms(5) + static_cast<LONGLONG>(i) * Ms(40));
}

TEST_F(SchedTest, SettingAnArmedTimerRestartsIt) {
    std::vector<Fired> log;
    Timer timer;
    TimerContext context{1, &log};
    InitializeTimer(&timer, true);
    EXPECT_FALSE(s.SetTimer(&timer, Ms(300), 0, RecordExpiry, &context));
    s.RunFor(200);
    EXPECT_TRUE(s.SetTimer(&timer, s.Now() + Ms(300), 0, RecordExpiry, &context));
    s.RunFor(1000);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at, Ms(500));
}

TEST_F(SchedTest, TimerDueInThePastExpiresAtOnce) {
    std::vector<Fired> log;
    Timer timer;
    TimerContext context{1, &log};
    InitializeTimer(&timer, true);
    s.RunFor(10);
    EXPECT_FALSE(s.SetTimer(&timer, 0, 0, RecordExpiry, &context));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at, Ms(10));
    EXPECT_EQ(s.ReadState(&timer.Header), 1);
}

TEST_F(SchedTest, SleepingThreadWakesAtItsDeadlineAndTimeOnlyMovesWhenAllBlock) {
    LONGLONG wokeAt = -1;
    Thread sleeper(s, "sleeper", [&] {
        SleepMs(1500);
        wokeAt = s.Now();
    });
    EXPECT_EQ(s.Now(), 0); // the test thread runs: the clock stands still
    sleeper.Join();
    EXPECT_EQ(wokeAt, Ms(1500));
    EXPECT_EQ(s.Now(), Ms(1500));
}

// A thread that wakes another and then blocks must not let time pass before the woken
// thread has run: the waker counts it runnable at the moment of waking.
TEST_F(SchedTest, WokenThreadRunsBeforeTheClockMoves) {
    Event go = MakeEvent(false, false, "go");
    Event done = MakeEvent(false, false, "done");
    std::vector<LONGLONG> seen;
    Thread worker(s, "worker", [&] {
        for (int i = 0; i < 200; ++i) {
            s.WaitOne(&go.Header, std::nullopt, "go");
            seen.push_back(s.Now());
            s.SetEvent(&done);
        }
    });
    for (int i = 0; i < 200; ++i) {
        s.SetEvent(&go);
        // Blocks with a deadline: were the worker not counted, the clock would jump to it.
        EXPECT_EQ(s.WaitOne(&done.Header, s.Now() + Ms(1000), "done").status,
                  WaitStatus::Satisfied);
    }
    worker.Join();
    ASSERT_EQ(seen.size(), 200u);
    for (LONGLONG at : seen)
        EXPECT_EQ(at, 0);
    EXPECT_EQ(s.Now(), 0);
}

TEST_F(SchedTest, RunUntilSeesStatesThatLastOnlyUntilTheClockMoves) {
    std::atomic<int> phase{0};
    Thread worker(s, "worker", [&] {
        phase = 1; // visible only at time 0
        SleepMs(100);
        phase = 2;
        SleepMs(250);
        phase = 3;
    });
    EXPECT_TRUE(s.RunUntil([&] { return phase == 1; }, 1000));
    EXPECT_EQ(s.Now(), 0);
    EXPECT_TRUE(s.RunUntil([&] { return phase == 2; }, 1000));
    EXPECT_EQ(s.Now(), Ms(100));
    EXPECT_TRUE(s.RunUntil([&] { return phase == 3; }, 1000));
    EXPECT_EQ(s.Now(), Ms(350));
    worker.Join();
}

TEST_F(SchedTest, RunUntilLooksOnlyWhenEveryOtherThreadIsBlocked) {
    Event go = MakeEvent(false, false, "go");
    std::atomic<int> rounds{0};
    Thread worker(s, "worker", [&] {
        for (int i = 0; i < 2; ++i) {
            s.WaitOne(&go.Header, std::nullopt, "go");
            ++rounds;
        }
    });
    for (int round = 1; round <= 2; ++round) {
        s.SetEvent(&go); // the worker runs on to its next wait or its end
        EXPECT_TRUE(s.RunUntil([] { return true; }, 10));
        EXPECT_EQ(rounds, round) << "a condition already true still waits for quiescence";
        EXPECT_EQ(s.Now(), 0);
    }
    worker.Join();
}

TEST_F(SchedTest, RunUntilGivesUpAtItsTimeout) {
    Event never = MakeEvent(true, false, "never");
    Thread waiter(s, "waiter", [&] { s.WaitOne(&never.Header, std::nullopt, "never"); });
    EXPECT_FALSE(s.RunUntil([] { return false; }, 750));
    EXPECT_EQ(s.Now(), Ms(750));
    s.SetEvent(&never);
}

TEST_F(SchedTest, RunForReturnsOnlyAfterWhatIsDueAtItsEndHasRun) {
    std::atomic<int> ticks{0};
    Thread worker(s, "worker", [&] {
        for (int i = 0; i < 5; ++i) {
            SleepMs(100);
            ++ticks;
        }
    });
    for (int i = 1; i <= 5; ++i) {
        s.RunFor(100);
        EXPECT_EQ(ticks, i);
        EXPECT_EQ(s.Now(), Ms(100) * i);
    }
}

TEST_F(SchedTest, ThreadObjectIsSignalledWhenTheThreadExits) {
    Thread worker(s, "worker", [&] {
        SleepMs(40);
        Scheduler::CurrentThread()->SetExitCode(7);
    });
    EXPECT_EQ(s.ReadState(worker.Object().Object()), 0);
    EXPECT_EQ(s.WaitOne(worker.Object().Object(), s.Now() + Ms(10), "thread").status,
              WaitStatus::Timeout);
    EXPECT_EQ(s.WaitOne(worker.Object().Object(), std::nullopt, "thread").status,
              WaitStatus::Satisfied);
    EXPECT_EQ(s.Now(), Ms(40));
    EXPECT_EQ(worker.Object().ExitCode(), 7u);
    EXPECT_EQ(worker.Object().Name(), "worker");
    worker.Join();
    // Signalled for good.
    EXPECT_EQ(s.WaitOne(worker.Object().Object(), s.Now(), "thread").status, WaitStatus::Satisfied);
}

TEST_F(SchedTest, ThreadRecordsNamePriorityAndContext) {
    int process = 0;
    Event release = MakeEvent(true, false);
    Thread worker(
        s, "worker",
        [&] {
            Scheduler::CurrentThread()->SetContext(&process);
            s.WaitOne(&release.Header, std::nullopt, "release");
        },
        15);
    ASSERT_TRUE(s.RunUntil([&] { return worker.Object().Context() == &process; }, 10));
    EXPECT_EQ(worker.Object().Priority(), 15);
    auto threads = s.Threads();
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0].name, "main");
    EXPECT_FALSE(threads[0].blocked);
    EXPECT_EQ(threads[1].name, "worker");
    EXPECT_TRUE(threads[1].blocked);
    EXPECT_NE(threads[1].state.find("release"), std::string::npos) << threads[1].state;
    s.SetEvent(&release);
}

TEST_F(SchedTest, HeldThreadCountsAsBlockedUntilReleased) {
    std::atomic<int> stage{0};
    s.ArmHold("before step");
    Thread worker(s, "worker", [&] {
        stage = 1;
        HoldPoint("before step");
        stage = 2;
        HoldPoint("before step"); // released: no longer holds
        stage = 3;
    });
    ASSERT_TRUE(s.RunUntil([&] { return s.HeldCount("before step") == 1; }, 100));
    EXPECT_EQ(stage, 1);
    EXPECT_NE(s.DescribeThreads().find("hold point"), std::string::npos);
    s.RunFor(5000); // time passes while the thread is held
    EXPECT_EQ(s.Now(), Ms(5000));
    EXPECT_EQ(stage, 1);
    s.ReleaseHold("before step");
    worker.Join();
    EXPECT_EQ(stage, 3);
    EXPECT_EQ(s.HeldCount("before step"), 0u);
}

TEST_F(SchedTest, UnarmedHoldPointsAndUnregisteredThreadsPassThrough) {
    HoldPoint("nothing armed");
    s.ArmHold("armed");
    std::thread outside([] { HoldPoint("armed"); });
    outside.join();
    s.ReleaseHold("armed");
    EXPECT_EQ(s.Now(), 0);
}

} // namespace
} // namespace sched_test
