// A small machine per test: a virtual-time scheduler and a kernel (with its registry), on
// which the Win32 routines run; the test's own thread is the machine's main thread.
#pragma once

#include <gtest/gtest.h>

#include "platform/kernel/faults.h"
#include "platform/kernel/kernel.h"
#include "platform/sched/thread.h"
#include "platform/win32/windows.h"

namespace win32_test {

using platform::kernel::Kernel;
using platform::sched::ClockMode;
using platform::sched::Scheduler;

class Win32Test : public testing::Test {
protected:
    void TearDown() override { platform::kernel::DisarmAllFaults(); }

    LONGLONG NowMs() const { return scheduler_.Now() / platform::sched::kTicksPerMillisecond; }
    Scheduler& S() { return scheduler_; }
    Kernel& K() { return kernel_; }

    Scheduler scheduler_{ClockMode::Virtual};
    Kernel kernel_{scheduler_, {1}};
};

} // namespace win32_test
