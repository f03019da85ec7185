// A kernel on a virtual clock with a root folder of its own, and a built-in test driver with
// one device object, for the tests of the driver's support classes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/faults.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/tests/files_test_folder.h"
#include "platform/kernel/wdm.h"
#include "platform/sched/thread.h"

namespace driver_test {

inline constexpr LONGLONG kTicksPerMs = platform::sched::kTicksPerMillisecond;

// Sends a PnP request of the test's own (minor code `minor`, nothing else set) to the top
// of the stack above `pdo` and waits for it; its status.
NTSTATUS SendPnpToStack(PDEVICE_OBJECT pdo, UCHAR minor);

class KernelMachineTest : public testing::Test {
protected:
    KernelMachineTest();
    ~KernelMachineTest() override;

    void TearDown() override;

    platform::kernel::Kernel& K() { return kernel_; }
    platform::sched::Scheduler& S() { return scheduler_; }
    LONGLONG NowMs() const { return scheduler_.Now() / kTicksPerMs; }
    void SleepMs(LONGLONG ms);
    // The test driver's device object (work items and timers need one).
    PDEVICE_OBJECT Device() const { return device_; }
    PDRIVER_OBJECT Driver() const { return driver_; }
    const platform::kernel::tests::TestFolder& Folder() const { return folder_; }

    // Runs `body` in a thread attached to `process` and waits for it.
    template <typename Body>
    void RunInProcess(PEPROCESS process, Body body) {
        platform::sched::Thread thread(scheduler_, "process thread", [&] {
            ASSERT_EQ(kernel_.Processes().AttachCurrentThread(process), STATUS_SUCCESS);
            body();
            kernel_.Processes().DetachCurrentThread();
        });
        thread.Join();
    }

private:
    platform::kernel::tests::TestFolder folder_;
    platform::sched::Scheduler scheduler_{platform::sched::ClockMode::Virtual};
    platform::kernel::Kernel kernel_;
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT device_ = nullptr;
};

} // namespace driver_test
