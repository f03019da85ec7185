// A machine with the sample driver installed and user processes to call it from.
#pragma once

#include <cstring>
#include <vector>

#include "platform/kernel/io_user.h"
#include "platform/kernel/irp_tracker.h"
#include "platform/kernel/ob_native.h"
#include "platform/kernel/tests/kernel_fixture.h"
#include "platform/kernel/tests/sample_driver.h"

namespace kernel_test {

using platform::kernel::IoUserCancel;
using platform::kernel::IoUserCloseHandle;
using platform::kernel::IoUserCreateFile;
using platform::kernel::IoUserDeviceIoControl;
using platform::kernel::UserCancel;

class IoTest : public KernelTest {
protected:
    void SetUp() override {
        sample::Sample().Reset();
        irpsBefore_ = platform::kernel::Irps().LiveCount();
    }
    void TearDown() override {
        for (PEPROCESS process : processes_) {
            K().Processes().Terminate(process, STATUS_SUCCESS);
            ObDereferenceObject(process);
        }
        // A driver with PnP devices goes with them when the machine shuts down.
        PDRIVER_OBJECT driver = K().Io().FindDriver(sample::kService);
        if (driver != nullptr && !K().Pnp().DriverInUse(driver)) {
            EXPECT_EQ(K().Io().UnloadDriver(sample::kService), STATUS_SUCCESS);
        }
        // Machine threads may still be finishing a request the test no longer waits for (the
        // power manager frees a device power IRP after the requester's completion function
        // ran): let every thread block before counting what is left.
        S().RunFor(0);
        EXPECT_EQ(platform::kernel::Irps().LiveCount(), irpsBefore_) << "an IRP was left alive";
        KernelTest::TearDown();
    }

    // Installs and loads the sample driver.
    void LoadSample(bool legacy = true) {
        sample::Install(legacy);
        ASSERT_EQ(K().Io().LoadDriver(sample::kService), STATUS_SUCCESS);
    }
    // A user process ended by the fixture.
    PEPROCESS NewProcess(bool is32Bit = false) {
        PEPROCESS process = K().Processes().Create(u"client.exe", is32Bit);
        processes_.push_back(process);
        return process;
    }
    HANDLE OpenSample(bool overlapped = true) {
        HANDLE handle = nullptr;
        EXPECT_EQ(IoUserCreateFile(sample::kUserPath, GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, overlapped, &handle),
                  STATUS_SUCCESS);
        return handle;
    }
    HANDLE NewEvent() {
        HANDLE event = nullptr;
        EXPECT_EQ(NtCreateEvent(&event, EVENT_ALL_ACCESS, nullptr, NotificationEvent, FALSE),
                  STATUS_SUCCESS);
        return event;
    }
    static bool Signalled(HANDLE event) {
        LARGE_INTEGER poll{};
        return NtWaitForSingleObject(event, FALSE, &poll) == STATUS_WAIT_0;
    }
    // A device control with a plain input value.
    template <typename T>
    static NTSTATUS Control(HANDLE file, ULONG code, const T& input, HANDLE event = nullptr,
                            IO_STATUS_BLOCK* iosb = nullptr, void* output = nullptr,
                            ULONG outputLength = 0) {
        return IoUserDeviceIoControl(file, code, &input, sizeof input, output, outputLength, event,
                                     iosb);
    }

    std::vector<PEPROCESS> processes_;
    std::size_t irpsBefore_ = 0;
};

} // namespace kernel_test
