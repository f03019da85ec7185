// Time routines read the scheduler clock; interlocked routines return what Windows documents.
#include "platform/kernel/tests/kernel_fixture.h"

namespace kernel_test {
namespace {

TEST_F(KernelTest, TimeRoutinesFollowTheVirtualClock) {
    S().RunFor(1234);
    LARGE_INTEGER system;
    KeQuerySystemTime(&system);
    EXPECT_EQ(system.QuadPart, platform::sched::kDefaultSystemTimeEpoch + 1234 * kTicksPerMs);
    EXPECT_EQ(KeQueryInterruptTime(), 1234u * kTicksPerMs);
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
    EXPECT_EQ(ticks.QuadPart, 1234 * kTicksPerMs / 156250); // 78 whole 15.625 ms ticks
    LARGE_INTEGER frequency;
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
    EXPECT_EQ(counter.QuadPart, 1234 * kTicksPerMs);

    S().SetSystemTimeEpoch(0);
    KeQuerySystemTime(&system);
    EXPECT_EQ(system.QuadPart, 1234 * kTicksPerMs);
}

TEST(Interlocked, ReturnValuesAndResults) {
    struct Case {
        const char* name;
        LONG (*op)(LONG volatile*);
        LONG start, returned, after;
    };
    const Case cases[] = {
        {"Increment", [](LONG volatile* v) { return InterlockedIncrement(v); }, 5, 6, 6},
        {"Decrement", [](LONG volatile* v) { return InterlockedDecrement(v); }, 0, -1, -1},
        {"Exchange", [](LONG volatile* v) { return InterlockedExchange(v, 9); }, 5, 5, 9},
        {"CompareExchange hit",
         [](LONG volatile* v) { return InterlockedCompareExchange(v, 9, 5); }, 5, 5, 9},
        {"CompareExchange miss",
         [](LONG volatile* v) { return InterlockedCompareExchange(v, 9, 4); }, 5, 5, 5},
        {"ExchangeAdd", [](LONG volatile* v) { return InterlockedExchangeAdd(v, 3); }, 5, 5, 8},
        {"Add", [](LONG volatile* v) { return InterlockedAdd(v, -7); }, 5, -2, -2},
        {"Or", [](LONG volatile* v) { return InterlockedOr(v, 0x30); }, 0x0F, 0x0F, 0x3F},
        {"And", [](LONG volatile* v) { return InterlockedAnd(v, 0x3C); }, 0x0F, 0x0F, 0x0C},
        {"Xor", [](LONG volatile* v) { return InterlockedXor(v, 0xFF); }, 0x0F, 0x0F, 0xF0},
    };
    for (const Case& c : cases) {
        LONG value = c.start;
        EXPECT_EQ(c.op(&value), c.returned) << c.name;
        EXPECT_EQ(value, c.after) << c.name;
    }
    LONG64 wide = 0x100000000LL;
    EXPECT_EQ(InterlockedIncrement64(&wide), 0x100000001LL);
    EXPECT_EQ(InterlockedCompareExchange64(&wide, 1, 0x100000001LL), 0x100000001LL);
    EXPECT_EQ(wide, 1);
    int a = 0, b = 0;
    PVOID slot = &a;
    EXPECT_EQ(InterlockedExchangePointer(&slot, &b), &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&slot, &a, &a), &b);
    EXPECT_EQ(slot, &b);
}

} // namespace
} // namespace kernel_test
