// A machine with the recording driver loaded: tests run the client library in programs (each
// body is the main thread of a process of its own) against the driver's control device.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "lib/zentor/tests/recording_driver.h"
#include "machine/machine.h"

namespace zentor_test {

using platform::win32::Process;

inline constexpr const WCHAR* kName = ZENTOR_INTERFACE_GUID_STRING;

class ZentorTest : public testing::Test {
protected:
    void SetUp() override {
        recording::Recorder().Reset();
        recording::Install();
        ASSERT_EQ(K().Io().LoadDriver(recording::kService), STATUS_SUCCESS);
    }
    void TearDown() override {
        // A file's close may follow its last request's completion a little later.
        EXPECT_TRUE(S().RunUntil([] { return recording::Recorder().LiveConnections() == 0; }, 1000))
            << "a handle was left open";
        EXPECT_EQ(K().Io().UnloadDriver(recording::kService), STATUS_SUCCESS);
        machine_->Shutdown();
    }

    // Registers the program "C:\Test\<name>" (when not yet registered) and starts it with
    // the body as its main thread.
    std::shared_ptr<Process> Start(const std::u16string& name, std::function<DWORD()> body) {
        if (machine_->Win32().Images().Find(name) == nullptr) {
            platform::win32::Image image;
            image.path = u"C:\\Test\\" + name;
            machine_->RegisterProgramImage(image);
        }
        std::shared_ptr<Process> process;
        EXPECT_EQ(machine_->Win32().StartProcess(
                      platform::win32::ProcessStart{name, {}, std::move(body)}, &process),
                  0u);
        return process;
    }
    // Runs a body as a program to its end; returns the exit code.
    DWORD Run(const std::u16string& name, std::function<DWORD()> body) {
        auto process = Start(name, std::move(body));
        if (!process)
            return 0xDEAD;
        process->WaitForExit();
        return process->ExitCode();
    }

    recording::Record& R() { return recording::Recorder(); }
    platform::sched::Scheduler& S() { return machine_->Scheduler(); }
    platform::kernel::Kernel& K() { return machine_->Kernel(); }
    LONGLONG NowMs() const { return machine_->NowMs(); }

    std::unique_ptr<machine::Machine> machine_ = machine::Machine::Create();
};

} // namespace zentor_test
