// A machine with the Win32 subsystem, device notifications, the service control manager and
// the window manager, on which the wrapper tests run their code as programs.
#pragma once

#include "platform/gui/window_manager.h"
#include "platform/win32/device_notifications.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/tests/program_fixture.h"

namespace wn_test {

class WnTest : public win32_test::ProgramTest {
protected:
    // Programs still running (a service after its stop) end before the managers they use go.
    void TearDown() override {
        for (const auto& process : win32_.Processes())
            process->WaitForExit();
        ProgramTest::TearDown();
    }

    // Runs a body (which may use ASSERT_*) as a program to its end.
    void RunBody(const std::u16string& name, std::function<void()> body) {
        Run(name, [&] {
            body();
            return 0u;
        });
    }

    platform::win32::DeviceNotifications notifications_{kernel_.Pnp()};
    platform::win32::ServiceManager services_{win32_};
    platform::gui::WindowManager windows_{win32_};
};

} // namespace wn_test
