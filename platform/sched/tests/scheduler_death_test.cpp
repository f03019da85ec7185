// The scheduler's reports: each stops the machine with the rule's name and every thread's
// state.
#include <atomic>

#include "platform/sched/tests/sched_fixture.h"

namespace sched_test {
namespace {

void Deadlock() {
    Scheduler s;
    Event never = MakeEvent(true, false, "never set");
    Event other = MakeEvent(false, false, "reply");
    Thread stuck(s, "stuck worker", [&] { s.WaitOne(&never.Header, std::nullopt, "wait for go"); });
    s.WaitOne(&other.Header, std::nullopt, "wait for reply");
}

TEST(SchedulerDeathTest, DeadlockReportNamesEveryThreadAndItsWait) {
    EXPECT_DEATH(Deadlock(), "VERIFIER STOP: SCHEDULER_DEADLOCK.*"
                             "\"main\": waits in wait for reply for SynchronizationEvent "
                             "\"reply\".*"
                             "\"stuck worker\": waits in wait for go for NotificationEvent "
                             "\"never set\"");
}

void Livelock() {
    Scheduler s;
    s.SetLivelockTimeout(std::chrono::milliseconds(100));
    std::atomic<bool> stop{false};
    Thread spinner(s, "spinner", [&] {
        while (!stop.load())
            ;
    });
    s.RunFor(1); // never returns: the spinner never blocks, so time cannot move
    stop = true;
}

TEST(SchedulerDeathTest, LivelockReportWhenTimeStandsWhileThreadsRun) {
    EXPECT_DEATH(Livelock(), "VERIFIER STOP: SCHEDULER_LIVELOCK.*"
                             "\"main\": drives the machine \\(RunFor\\).*\"spinner\": running");
}

TEST(SchedulerDeathTest, WaitByAnUnregisteredThreadStops) {
    EXPECT_DEATH(
        {
            Scheduler s;
            Event event = MakeEvent(true, true);
            std::thread([&] { s.WaitOne(&event.Header, std::nullopt, "outside wait"); }).join();
        },
        "VERIFIER STOP: SCHEDULER_UNREGISTERED_THREAD.*outside wait");
}

TEST(SchedulerDeathTest, WaitOnAnUninitialisedObjectStops) {
    EXPECT_DEATH(
        {
            Scheduler s;
            Event zeroed{};
            s.WaitOne(&zeroed.Header, std::nullopt, "zeroed");
        },
        "VERIFIER STOP: INVALID_DISPATCHER_OBJECT");
}

TEST(SchedulerDeathTest, DestroyingTheSchedulerWithLiveThreadsStops) {
    EXPECT_DEATH(
        {
            auto s = std::make_unique<Scheduler>();
            Event never = MakeEvent(true, false);
            Thread t(*s, "left behind", [&] { s->WaitOne(&never.Header, std::nullopt, "x"); });
            s->RunFor(1);
            s.reset();
        },
        "VERIFIER STOP: SCHEDULER_THREADS_ALIVE.*left behind");
}

TEST(SchedulerDeathTest, OnlyOneSchedulerAtATime) {
    EXPECT_DEATH(
        {
            Scheduler a;
            std::thread([] { Scheduler b; }).join();
        },
        "VERIFIER STOP: SCHEDULER_ALREADY_ACTIVE");
}

} // namespace
} // namespace sched_test
