// A machine with the Win32 subsystem, on which tests run code as programs: each body runs as
// the main thread of a process of its own, under a registered image name.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/win32/subsystem.h"
#include "platform/win32/tests/win32_fixture.h"
#include "platform/win32/user_process.h"

namespace win32_test {

using platform::win32::Image;
using platform::win32::Process;
using platform::win32::ProcessStart;
using platform::win32::Subsystem;

class ProgramTest : public Win32Test {
protected:
    // Registers "C:\Test\<name>" (when not yet registered) and starts it with the body.
    std::shared_ptr<Process> Start(const std::u16string& name, std::function<DWORD()> body) {
        if (win32_.Images().Find(name) == nullptr) {
            Image image;
            image.path = u"C:\\Test\\" + name;
            win32_.Images().Register(image);
        }
        std::shared_ptr<Process> process;
        EXPECT_EQ(win32_.StartProcess(ProcessStart{name, {}, std::move(body)}, &process), 0u);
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

    Subsystem win32_{kernel_};
};

} // namespace win32_test
