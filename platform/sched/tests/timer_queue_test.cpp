#include <gtest/gtest.h>

#include <vector>

#include "platform/sched/timer_queue.h"

namespace {

using platform::sched::TimerLink;
using platform::sched::TimerQueue;

struct Arm {
    int id;
    LONGLONG due;
};

struct QueueCase {
    const char* name;
    std::vector<Arm> arms;     // in arming order; an id armed again moves
    std::vector<int> removed;  // ids removed after arming
    std::vector<int> expected; // ids in firing order
};

// Test names show the case by its name.
void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}

class TimerQueueOrder : public testing::TestWithParam<QueueCase> {};

TEST_P(TimerQueueOrder, PopsByDeadlineThenArmingOrder) {
    const QueueCase& c = GetParam();
    TimerLink links[8] = {};
    TimerQueue queue;
    for (const Arm& arm : c.arms)
        queue.Insert(&links[arm.id], arm.due);
    for (int id : c.removed)
        EXPECT_TRUE(queue.Remove(&links[id]));
    std::vector<int> order;
    while (TimerLink* link = queue.PopDue(1'000'000)) {
        EXPECT_FALSE(link->Inserted);
        order.push_back(static_cast<int>(link - links));
    }
    EXPECT_EQ(order, c.expected);
    EXPECT_TRUE(queue.Empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerQueueOrder,
    testing::Values(
        QueueCase{"Ascending", {{0, 10}, {1, 20}, {2, 30}}, {}, {0, 1, 2}},
        QueueCase{"Descending", {{0, 30}, {1, 20}, {2, 10}}, {}, {2, 1, 0}},
        QueueCase{"TiesKeepArmingOrder", {{3, 50}, {1, 30}, {2, 50}, {0, 50}}, {}, {1, 3, 2, 0}},
        QueueCase{"RearmingMovesBehindEqualDeadlines", {{0, 50}, {1, 50}, {0, 50}}, {}, {1, 0}},
        QueueCase{"RemovedEntriesNeverFire", {{0, 10}, {1, 20}, {2, 30}}, {1}, {0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimerQueue, PopDueLeavesLaterEntriesAndReportsNewHead) {
    TimerLink a = {}, b = {};
    TimerQueue queue;
    EXPECT_TRUE(queue.Insert(&a, 100));
    EXPECT_FALSE(queue.Insert(&b, 200));
    EXPECT_EQ(queue.PopDue(99), nullptr);
    EXPECT_EQ(queue.PopDue(100), &a);
    EXPECT_EQ(queue.PopDue(150), nullptr);
    EXPECT_EQ(queue.First(), &b);
    EXPECT_FALSE(queue.Remove(&a));
}

} // namespace
