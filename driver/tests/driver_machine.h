// The driver on a machine: the installation, the driver image, emulated interfaces plugged
// into the machine's USB bus, and the helpers the driver's tests share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"
#include "machine/machine.h"
#include "peers/plugin_filter/plugin_filter.h"
#include "zentor_guid.h"

namespace driver_test {

using platform::kernel::DeviceState;
using QuintaraConfig = peers::quintara::QuintaraConfig;
using QuintaraDevice = peers::quintara::QuintaraDevice;

// A device already running application firmware 1.35.16, as one that this machine booted
// before (the installation below gives every device key a "BootCounter" of 0).
QuintaraConfig ApplicationDevice(UCHAR serialLast = 1);

class DriverMachineTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The machine's installation of the driver, and the same with the plug-in filter above
    // the function device and further hardware ids in its package.
    void InstallDriver();
    struct InstallSettings {
        bool pluginFilter = false;
        // Built-in filter drivers (created by the test) below the function device.
        std::vector<std::u16string> lowerFilters;
        std::vector<std::u16string> extraHardwareIds;
        // .reg text relative to the device key ("[HKR\...]"), applied after the defaults.
        std::string extraDeviceKeyText;
        // The images, their faults and the Parameters the installation writes.
        peers::installer::InstallOptions installation;
        // "BootCounter" of every new device key: 0 as on a machine that has booted its
        // interfaces before; none for interfaces the driver meets for the first time.
        std::optional<ULONG> bootCounter = 0;
    };
    void InstallDriver(const InstallSettings& settings);

    // Shuts the machine down (its registry is saved) and builds a new one on the same root, as
    // a restarted computer: the driver image is registered again, nothing is plugged.
    void Restart();

    // Plugs an interface and waits until the PnP manager has settled it; its port.
    unsigned Plug(const QuintaraConfig& config);
    // Settled: started, failed to start, left without a driver, or gone from the port.
    bool Settled(unsigned port);
    // The emulated interface plugged at a port.
    QuintaraDevice& Device(unsigned port);
    // Unplugs and waits until the PnP manager has removed the device.
    void Unplug(unsigned port);
    DeviceState StateOf(unsigned port);

    platform::kernel::Kernel& K() { return machine_->Kernel(); }
    platform::sched::Scheduler& S() { return machine_->Scheduler(); }
    platform::usb::HostController& Host() { return machine_->Usb(); }
    LONGLONG NowMs() const { return machine_->NowMs(); }
    bool RunUntil(const std::function<bool()>& done, LONGLONG timeoutMs = 5000) {
        return machine_->RunUntil(done, timeoutMs);
    }

    // The driver-wide object (null when the driver is not loaded).
    KernelDriver* Driver() const { return KernelDriver::Get(); }
    bool DriverLoaded();
    ZENTOR_DEVICE_LIST DeviceList();
    // The driver's object for the device on a port (the lowest of the stack that the driver
    // owns), or null.
    UsbFunctionDevice* FunctionDevice(unsigned port);
    // Event-log texts written so far, in order.
    std::vector<std::u16string> LogTexts();
    // Whether "\Device\{GUID}" names a device object (the control device's name).
    bool ControlDeviceExists(const char16_t* guid = ZENTOR_INTERFACE_GUID_STRING);

    std::unique_ptr<machine::Machine> machine_;

private:
    void CreateMachine(const std::filesystem::path& root);
    std::filesystem::path root_;
};

} // namespace driver_test
