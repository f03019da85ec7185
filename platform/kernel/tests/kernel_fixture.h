// A machine per test: a virtual-time scheduler and a kernel on it, with time helpers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/kernel/faults.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/process.h"
#include "platform/kernel/wdm.h"
#include "platform/sched/thread.h"

namespace kernel_test {

using platform::kernel::Kernel;
using platform::sched::ClockMode;
using platform::sched::Scheduler;
using platform::sched::Thread;

constexpr LONGLONG kTicksPerMs = platform::sched::kTicksPerMillisecond;

// A relative kernel time-out of `ms` milliseconds.
inline LARGE_INTEGER RelativeMs(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * kTicksPerMs;
    return t;
}

// A counted string over a std::u16string that outlives it.
inline UNICODE_STRING Counted(const std::u16string& s) {
    return UNICODE_STRING{USHORT(s.size() * 2), USHORT(s.size() * 2), const_cast<PWSTR>(s.data())};
}

// Object attributes over a name that outlives them.
struct Named {
    explicit Named(std::u16string n, ULONG attributes = OBJ_OPENIF) : name(std::move(n)) {
        text = Counted(name);
        InitializeObjectAttributes(&oa, &text, attributes, nullptr, nullptr);
    }
    Named(const Named&) = delete;
    Named& operator=(const Named&) = delete;
    std::u16string name;
    UNICODE_STRING text{};
    OBJECT_ATTRIBUTES oa{};
};

struct Machine {
    explicit Machine(unsigned workers = 3) : kernel(scheduler, {workers}) {}
    Scheduler scheduler{ClockMode::Virtual};
    Kernel kernel;
};

class KernelTest : public testing::Test {
protected:
    void TearDown() override { platform::kernel::DisarmAllFaults(); }

    LONGLONG NowMs() const { return machine_.scheduler.Now() / kTicksPerMs; }
    Scheduler& S() { return machine_.scheduler; }
    // Runs `body` in a new thread of `process` (joined before returning); the thread leaves
    // the process when the body returns.
    void RunInProcess(PEPROCESS process, std::function<void()> body) {
        StartInProcess(process, "process thread", std::move(body))->Join();
    }
    // Starts `body` in a new thread of `process`; the caller joins it.
    std::unique_ptr<Thread> StartInProcess(PEPROCESS process, const char* name,
                                           std::function<void()> body) {
        return std::make_unique<Thread>(S(), name, [this, process, body = std::move(body)] {
            ASSERT_EQ(K().Processes().AttachCurrentThread(process), STATUS_SUCCESS);
            body();
            K().Processes().DetachCurrentThread();
        });
    }
    Kernel& K() { return machine_.kernel; }
    void DelayMs(LONGLONG ms) {
        LARGE_INTEGER interval = RelativeMs(ms);
        ASSERT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
    }

    Machine machine_;
};

} // namespace kernel_test
