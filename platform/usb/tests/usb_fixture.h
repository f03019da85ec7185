// A machine per test for the USB host: a virtual-time scheduler, a kernel with its PnP
// manager, and the host controller with its bus, plus helpers that plug a device and wait
// until the test driver has started on it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/kernel/faults.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/host_controller.h"
#include "platform/usb/tests/usb_test_driver.h"

namespace usbtest {

using platform::kernel::DeviceState;
using platform::kernel::Kernel;
using platform::sched::ClockMode;
using platform::sched::Scheduler;
using platform::usb::HostController;
using platform::usb::HostOptions;

constexpr LONGLONG kTicksPerMs = platform::sched::kTicksPerMillisecond;

class UsbTest : public testing::Test {
protected:
    void SetUp() override {
        Reset();
        host_ = std::make_unique<HostController>(kernel_, Options());
    }
    void TearDown() override {
        kernel_.Pnp().Shutdown();
        host_.reset();
        platform::kernel::DisarmAllFaults();
    }
    virtual HostOptions Options() const { return {}; }

    Scheduler& S() { return scheduler_; }
    Kernel& K() { return kernel_; }
    HostController& Host() { return *host_; }
    LONGLONG NowMs() const { return scheduler_.Now() / kTicksPerMs; }
    LONGLONG NowTicks() const { return scheduler_.Now(); }
    bool RunUntil(const std::function<bool()>& done, LONGLONG timeoutMs = 5000) {
        return scheduler_.RunUntil(done, timeoutMs);
    }
    void RunFor(LONGLONG ms) { scheduler_.RunFor(ms); }

    // The PnP state of the device on a port (Failed when the PnP manager does not know it).
    DeviceState StateOf(unsigned port) {
        const auto status = Host().Status(port);
        if (status.pdo == nullptr)
            return DeviceState::Failed;
        const auto path = K().Pnp().InstancePathOf(status.pdo);
        const auto info = K().Pnp().Find(path);
        return info ? info->state : DeviceState::Failed;
    }
    std::u16string PathOf(unsigned port) {
        const auto status = Host().Status(port);
        return status.pdo == nullptr ? std::u16string() : K().Pnp().InstancePathOf(status.pdo);
    }
    // Plugs a device the test driver serves and waits until the driver has started on it.
    Function* PlugStarted(platform::usb::DeviceModel& model, unsigned* port = nullptr) {
        const unsigned p = Host().Plug(model);
        if (port != nullptr)
            *port = p;
        if (p == 0 || !RunUntil([&] { return StateOf(p) == DeviceState::Started; }))
            return nullptr;
        return Current();
    }

    // A device model that lives until the machine is gone.
    template <typename T, typename... Args>
    T& Make(Args&&... args) {
        auto model = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *model;
        models_.push_back(std::move(model));
        return ref;
    }

    std::vector<std::unique_ptr<platform::usb::DeviceModel>> models_;
    Scheduler scheduler_{ClockMode::Virtual};
    Kernel kernel_{scheduler_};
    std::unique_ptr<HostController> host_;
};

} // namespace usbtest
