// The driver installed on a machine with a USB bus: the installation (images, service key,
// driver package), the driver image registered, and emulated interfaces plugged into the bus.
#pragma once

#include <memory>
#include <vector>

#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"
#include "driver/tests/kernel_machine.h"
#include "peers/installer/installer.h"
#include "peers/plugin_filter/plugin_filter.h"
#include "peers/quintara/quintara_device.h"
#include "platform/usb/host_controller.h"

namespace driver_test {

using platform::kernel::DeviceState;
using QuintaraConfig = peers::quintara::QuintaraConfig;
using QuintaraDevice = peers::quintara::QuintaraDevice;

// A device already running application firmware 1.35.16.
QuintaraConfig ApplicationDevice(UCHAR serialLast = 1);

class DriverMachineTest : public KernelMachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    struct InstallSettings {
        bool pluginFilter = false;
        std::vector<std::u16string> extraHardwareIds;
        peers::installer::InstallOptions options;
    };
    // Runs the installation and registers the driver image.
    void InstallDriver(InstallSettings settings);
    void InstallDriver() { InstallDriver(InstallSettings{}); }

    // Plugs a device and waits until the PnP manager has settled it; its port.
    unsigned Plug(QuintaraDevice& device);
    QuintaraDevice& MakeDevice(const QuintaraConfig& config);
    void Unplug(unsigned port);
    DeviceState StateOf(unsigned port);
    bool RunUntil(const std::function<bool()>& done, LONGLONG timeoutMs = 5000) {
        return S().RunUntil(done, timeoutMs);
    }

    // The driver-wide object (null when the driver is not loaded).
    KernelDriver* Driver() const { return KernelDriver::Get(); }
    bool DriverLoaded() { return K().Io().FindDriver(peers::installer::kServiceName) != nullptr; }
    ZENTOR_DEVICE_LIST DeviceList();
    // The driver's object for the device on a port (attached right above its physical
    // device object), or null.
    UsbFunctionDevice* FunctionDevice(unsigned port);
    // Event-log texts written so far, in order.
    std::vector<std::u16string> LogTexts();

    platform::usb::HostController& Host() { return *host_; }

    std::unique_ptr<platform::usb::HostController> host_;
    std::vector<std::unique_ptr<QuintaraDevice>> devices_;
    peers::installer::InstallResult installed_;
};

} // namespace driver_test
