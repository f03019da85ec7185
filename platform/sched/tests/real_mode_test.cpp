// Real mode: the same waits on the wall clock.
#include <atomic>

#include "platform/sched/tests/sched_fixture.h"

namespace sched_test {
namespace {

TEST(RealModeScheduler, CrossThreadWakeUpsPollsAndAMonotonicClock) {
    Scheduler s(ClockMode::Real);
    Event ping = MakeEvent(false, false);
    Event pong = MakeEvent(false, false);
    Thread echo(s, "echo", [&] {
        for (int i = 0; i < 50; ++i) {
            s.WaitOne(&ping.Header, std::nullopt, "ping");
            s.SetEvent(&pong);
        }
    });
    LONGLONG last = s.Now();
    for (int i = 0; i < 50; ++i) {
        s.SetEvent(&ping);
        EXPECT_EQ(s.WaitOne(&pong.Header, std::nullopt, "pong").status, WaitStatus::Satisfied);
        EXPECT_GE(s.Now(), last);
        last = s.Now();
    }
    echo.Join();
    EXPECT_EQ(s.WaitOne(&pong.Header, s.Now(), "poll").status, WaitStatus::Timeout);
}

void CountExpiry(Scheduler&, Timer*, void* context) {
    ++*static_cast<std::atomic<int>*>(context);
}

TEST(RealModeScheduler, TimerThreadFiresDeadlinesAsTheyPass) {
    Scheduler s(ClockMode::Real);
    std::atomic<int> fired{0};
    Timer timer;
    InitializeTimer(&timer, true);
    s.SetTimer(&timer, s.Now() + kTicksPerMillisecond, 0, CountExpiry, &fired);
    EXPECT_EQ(s.WaitOne(&timer.Header, std::nullopt, "timer").status, WaitStatus::Satisfied);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(s.RunUntil([&] { return fired == 1; }, 10));
}

} // namespace
} // namespace sched_test
