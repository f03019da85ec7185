// Critical sections: recursive for their owner, handed to one waiter at a time, and every
// wait for one is a scheduler wait, so virtual time runs while threads contend.
#include <atomic>
#include <vector>

#include "platform/win32/tests/win32_fixture.h"

namespace {

using platform::sched::Thread;
using win32_test::Win32Test;

class CriticalSectionTest : public Win32Test {
protected:
    void SetUp() override { InitializeCriticalSection(&cs_); }
    void TearDown() override {
        DeleteCriticalSection(&cs_);
        Win32Test::TearDown();
    }
    CRITICAL_SECTION cs_;
};

TEST_F(CriticalSectionTest, OwnerEntersAgainAndLeavesAsOftenAsItEntered) {
    EnterCriticalSection(&cs_);
    EXPECT_TRUE(TryEnterCriticalSection(&cs_));
    EnterCriticalSection(&cs_);
    EXPECT_EQ(cs_.RecursionCount, 3);
    LeaveCriticalSection(&cs_);
    LeaveCriticalSection(&cs_);
    bool otherGot = true;
    Thread other(S(), "other", [&] { otherGot = TryEnterCriticalSection(&cs_) != FALSE; });
    other.Join();
    EXPECT_FALSE(otherGot) << "still held once";
    LeaveCriticalSection(&cs_);
    Thread again(S(), "again", [&] {
        otherGot = TryEnterCriticalSection(&cs_) != FALSE;
        if (otherGot)
            LeaveCriticalSection(&cs_);
    });
    again.Join();
    EXPECT_TRUE(otherGot);
}

TEST_F(CriticalSectionTest, WaitersRunInVirtualTimeAndNeverOverlap) {
    // Four threads each hold the section for 10 ms, twice; the holder sleeps inside it.
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(std::make_unique<Thread>(S(), "worker", [&] {
            for (int round = 0; round < 2; ++round) {
                EnterCriticalSection(&cs_);
                const int now = ++inside;
                maxInside = std::max(maxInside.load(), now);
                Sleep(10);
                --inside;
                LeaveCriticalSection(&cs_);
            }
        }));
    }
    for (auto& t : threads)
        t->Join();
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_EQ(NowMs(), 80) << "eight holds of 10 ms, one after another";
    EXPECT_EQ(cs_.LockCount, 0);
}

using CriticalSectionDeathTest = CriticalSectionTest;

TEST_F(CriticalSectionDeathTest, MisuseStopsTheMachine) {
    EXPECT_DEATH(LeaveCriticalSection(&cs_), "CRITICAL_SECTION_NOT_OWNED");
    EXPECT_DEATH(
        {
            EnterCriticalSection(&cs_);
            DeleteCriticalSection(&cs_);
        },
        "CRITICAL_SECTION_DELETED_WHILE_HELD");
    CRITICAL_SECTION never{};
    EXPECT_DEATH(EnterCriticalSection(&never), "CRITICAL_SECTION_NOT_INITIALIZED");
}

} // namespace
