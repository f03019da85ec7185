// Wait semantics at the scheduler level: what the kernel and Win32 waits are built on.
#include <vector>

#include "platform/sched/tests/sched_fixture.h"

namespace sched_test {
namespace {

TEST_F(SchedTest, WaitAllIsSatisfiedAtomicallyAgainstACompetingWaiter) {
    Event a = MakeEvent(false, false, "a");
    Event b = MakeEvent(false, false, "b");
    WaitResult allResult{};
    LONGLONG allAt = -1;
    Thread all(s, "all", [&] {
        DispatcherHeader* objects[] = {&a.Header, &b.Header};
        allResult = s.Wait(objects, WaitType::All, std::nullopt, false, "a and b");
        allAt = s.Now();
    });
    WaitResult anyResult{};
    Thread any(s, "any", [&] {
        SleepMs(1); // starts waiting after "all"
        anyResult = s.WaitOne(&a.Header, std::nullopt, "a");
    });
    s.RunFor(10);
    s.SetEvent(&a); // "all" cannot use it without b, so "any" takes it
    any.Join();
    EXPECT_EQ(anyResult.status, WaitStatus::Satisfied);
    EXPECT_EQ(s.ReadState(&a.Header), 0);
    s.RunFor(10);
    s.SetEvent(&b); // b alone is not enough: a was consumed
    s.RunFor(10);
    EXPECT_EQ(allAt, -1);
    EXPECT_EQ(s.ReadState(&b.Header), 1);
    s.SetEvent(&a);
    all.Join();
    EXPECT_EQ(allResult.status, WaitStatus::Satisfied);
    EXPECT_EQ(allResult.index, 0u);
    EXPECT_EQ(allAt, Ms(30));
    EXPECT_EQ(s.ReadState(&a.Header), 0);
    EXPECT_EQ(s.ReadState(&b.Header), 0);
}

TEST_F(SchedTest, NotificationEventWakesEveryWaiterSynchronizationEventOne) {
    struct Case {
        bool notification;
        int expectedWoken;
        LONG stateAfter;
    };
    for (const Case c : {Case{true, 3, 1}, Case{false, 1, 0}}) {
        Event event = MakeEvent(c.notification, false, "event");
        std::atomic<int> woken{0};
        std::vector<std::unique_ptr<Thread>> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.push_back(std::make_unique<Thread>(s, "waiter", [&] {
                if (s.WaitOne(&event.Header, s.Now() + Ms(100), "event").status ==
                    WaitStatus::Satisfied)
                    ++woken;
            }));
        s.RunFor(10);
        EXPECT_EQ(s.SetEvent(&event), 0);
        s.RunFor(0);
        EXPECT_EQ(woken, c.expectedWoken) << "notification " << c.notification;
        EXPECT_EQ(s.ReadState(&event.Header), c.stateAfter);
        waiters.clear();
    }
}

TEST_F(SchedTest, MutantIsReentrantForItsOwnerAndRefusesOtherReleasers) {
    Mutant mutant;
    InitializeMutant(&mutant);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.WaitOne(&mutant.Header, std::nullopt, "mutant").status, WaitStatus::Satisfied);
    EXPECT_EQ(mutant.Owner, Scheduler::CurrentThread());
    EXPECT_EQ(s.ReadState(&mutant.Header), -2);

    bool otherReleased = true;
    WaitResult otherWait{};
    Thread other(s, "other", [&] {
        LONG previous = 0;
        otherReleased = s.ReleaseMutant(&mutant, &previous);
        otherWait = s.WaitOne(&mutant.Header, std::nullopt, "mutant");
        s.ReleaseMutant(&mutant, &previous);
    });
    LONG previous = 99;
    for (LONG expected : {-2, -1}) {
        s.RunFor(5);
        EXPECT_TRUE(s.ReleaseMutant(&mutant, &previous));
        EXPECT_EQ(previous, expected);
    }
    s.RunFor(5);
    EXPECT_EQ(mutant.Owner, Scheduler::CurrentThread()); // still held once
    EXPECT_TRUE(s.ReleaseMutant(&mutant, &previous));
    other.Join();
    EXPECT_FALSE(otherReleased);
    EXPECT_EQ(otherWait.status, WaitStatus::Satisfied);
    EXPECT_EQ(s.Now(), Ms(15));
    EXPECT_EQ(s.ReadState(&mutant.Header), 1);
    EXPECT_FALSE(s.ReleaseMutant(&mutant, &previous)); // nobody owns it
}

TEST_F(SchedTest, AMutantItsOwnerLeftIsAbandonedToTheNextTaker) {
    Mutant first, second;
    InitializeMutant(&first);
    InitializeMutant(&second);
    // The owner takes both (the first twice) and ends without releasing them.
    Thread owner(s, "owner", [&] {
        for (Mutant* m : {&first, &first, &second})
            s.WaitOne(&m->Header, std::nullopt, "take");
        SleepMs(10);
    });
    WaitResult waiting{};
    Thread waiter(s, "waiter", [&] {
        SleepMs(5);
        waiting = s.WaitOne(&first.Header, std::nullopt, "waits for the owner");
        LONG previous = 0;
        s.ReleaseMutant(&first, &previous);
    });
    owner.Join();
    waiter.Join();
    EXPECT_EQ(waiting.status, WaitStatus::Abandoned) << "a waiter blocked at the owner's end";
    EXPECT_EQ(s.ReadState(&first.Header), 1) << "freed once, whatever the owner's count";

    DispatcherHeader* both[] = {&first.Header, &second.Header};
    const WaitResult all = s.Wait(both, WaitType::All, s.Now(), false, "both");
    EXPECT_EQ(all.status, WaitStatus::Abandoned) << "a later taker of the other one";
    EXPECT_EQ(all.index, 0u);
    LONG previous = 0;
    for (Mutant* m : {&first, &second})
        EXPECT_TRUE(s.ReleaseMutant(m, &previous));
    EXPECT_EQ(s.WaitOne(&second.Header, s.Now(), "again").status, WaitStatus::Satisfied)
        << "told once: taking it clears the mark";
    EXPECT_TRUE(s.ReleaseMutant(&second, &previous));
}

TEST_F(SchedTest, SemaphoreCountsAndRefusesToPassItsLimit) {
    Semaphore semaphore;
    InitializeSemaphore(&semaphore, 1, 2);
    LONG previous = -1;
    EXPECT_TRUE(s.ReleaseSemaphore(&semaphore, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(s.ReleaseSemaphore(&semaphore, 1, &previous));
    EXPECT_FALSE(s.ReleaseSemaphore(&semaphore, 0, &previous));
    EXPECT_EQ(s.ReadState(&semaphore.Header), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(s.WaitOne(&semaphore.Header, s.Now(), "sem").status, WaitStatus::Satisfied);
    EXPECT_EQ(s.WaitOne(&semaphore.Header, s.Now(), "sem").status, WaitStatus::Timeout);
}

TEST_F(SchedTest, AlertEndsOnlyAlertableWaits) {
    Event never = MakeEvent(true, false, "never");
    std::vector<WaitResult> results;
    Thread worker(s, "worker", [&] {
        DispatcherHeader* objects[] = {&never.Header};
        results.push_back(s.Wait(objects, WaitType::Any, s.Now() + Ms(100), false, "plain"));
        results.push_back(s.Wait(objects, WaitType::Any, s.Now() + Ms(100), true, "alertable"));
    });
    s.RunFor(10);
    s.Alert(&worker.Object()); // during the plain wait: kept for the next alertable wait
    worker.Join();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, WaitStatus::Timeout);
    EXPECT_EQ(results[1].status, WaitStatus::Alerted);
    EXPECT_EQ(s.Now(), Ms(100));

    WaitResult late{};
    Thread second(s, "second", [&] { late = s.SleepUntil(s.Now() + Ms(500), true, "sleep"); });
    s.RunFor(20);
    s.Alert(&second.Object());
    second.Join();
    EXPECT_EQ(late.status, WaitStatus::Alerted);
    EXPECT_EQ(s.Now(), Ms(120));
}

TEST_F(SchedTest, InvalidWaitsAreRefused) {
    Event event = MakeEvent(true, true);
    DispatcherHeader* twice[] = {&event.Header, &event.Header};
    EXPECT_EQ(s.Wait(twice, WaitType::All, s.Now(), false, "dup").status, WaitStatus::Invalid);
    // The same object twice is fine in a wait for any: the first index wins.
    WaitResult any = s.Wait(twice, WaitType::Any, s.Now(), false, "dup");
    EXPECT_EQ(any.status, WaitStatus::Satisfied);
    EXPECT_EQ(any.index, 0u);
    std::vector<DispatcherHeader*> many(kMaximumWaitObjects + 1, &event.Header);
    EXPECT_EQ(s.Wait(many, WaitType::Any, s.Now(), false, "many").status, WaitStatus::Invalid);
}

} // namespace
} // namespace sched_test
