// A virtual-time scheduler per test, with helpers in milliseconds.
#pragma once

#include <gtest/gtest.h>

#include "platform/sched/scheduler.h"
#include "platform/sched/thread.h"

namespace sched_test {

using namespace platform::sched;

constexpr LONGLONG Ms(LONGLONG ms) {
    return ms * kTicksPerMillisecond;
}

class SchedTest : public testing::Test {
protected:
    Scheduler s{ClockMode::Virtual};

    LONGLONG NowMs() const { return s.Now() / kTicksPerMillisecond; }
    void SleepMs(LONGLONG ms) { s.SleepUntil(s.Now() + Ms(ms), false, "test sleep"); }
};

inline Event MakeEvent(bool notification, bool signalled, const char* name = nullptr) {
    Event event{};
    InitializeEvent(&event, notification, signalled);
    event.Header.Name = name;
    return event;
}

} // namespace sched_test
