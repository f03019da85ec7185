#include "driver/tests/driver_machine.h"

#include "driver/core/driver_entry.h"

namespace driver_test {

QuintaraConfig ApplicationDevice(UCHAR serialLast) {
    QuintaraConfig config;
    config.stage = peers::quintara::boot_stage::kApplication;
    config.serial[7] = serialLast;
    return config;
}

void DriverMachineTest::SetUp() {
    platform::usb::HostOptions options;
    options.ports = 10;
    host_ = std::make_unique<platform::usb::HostController>(K(), options);
}

void DriverMachineTest::TearDown() {
    // The machine shuts down: every device is removed, children first, and a driver whose last
    // device went is unloaded with its leak checks.
    K().Pnp().Shutdown();
    EXPECT_FALSE(DriverLoaded()) << "the driver unloads with its last device";
    EXPECT_EQ(KernelDriver::Get(), nullptr);
    host_.reset();
    KernelMachineTest::TearDown();
}

void DriverMachineTest::InstallDriver(InstallSettings settings) {
    installed_ = peers::installer::Install(settings.options);
    ASSERT_EQ(installed_.status, STATUS_SUCCESS);
    platform::kernel::DriverPackage package;
    package.hardwareIds = installed_.package.hardwareIds;
    for (auto& id : settings.extraHardwareIds)
        package.hardwareIds.push_back(id);
    package.service = installed_.package.serviceName;
    package.hardwareKey = installed_.package.deviceKeyDefaults;
    if (settings.pluginFilter) {
        ASSERT_EQ(peers::plugin_filter::CreateDriver(K()), STATUS_SUCCESS);
        package.upperFilters = {peers::plugin_filter::kDriverName};
    }
    K().Pnp().AddDriverPackage(std::move(package));
    K().Io().RegisterDriverImage(kDriverImageName, DriverEntry);
}

QuintaraDevice& DriverMachineTest::MakeDevice(const QuintaraConfig& config) {
    devices_.push_back(std::make_unique<QuintaraDevice>(config));
    return *devices_.back();
}

unsigned DriverMachineTest::Plug(QuintaraDevice& device) {
    const unsigned port = Host().Plug(device);
    EXPECT_NE(port, 0u);
    // Settled: started, failed to start, or left without a driver.
    EXPECT_TRUE(RunUntil([&] {
        const auto status = Host().Status(port);
        if (status.pdo == nullptr)
            return false;
        const auto info = K().Pnp().Find(K().Pnp().InstancePathOf(status.pdo));
        return info && info->state != DeviceState::Added;
    })) << "the device was not settled";
    K().Pnp().WaitIdle();
    return port;
}

void DriverMachineTest::Unplug(unsigned port) {
    const std::u16string path = K().Pnp().InstancePathOf(Host().Status(port).pdo);
    Host().Unplug(port);
    // Gone once the PnP manager has removed it (and forgotten it).
    EXPECT_TRUE(RunUntil([&] { return !K().Pnp().Find(path).has_value(); }));
}

DeviceState DriverMachineTest::StateOf(unsigned port) {
    const auto status = Host().Status(port);
    if (status.pdo == nullptr)
        return DeviceState::Failed;
    const auto info = K().Pnp().Find(K().Pnp().InstancePathOf(status.pdo));
    return info ? info->state : DeviceState::Failed;
}

ZENTOR_DEVICE_LIST DriverMachineTest::DeviceList() {
    ZENTOR_DEVICE_LIST list{};
    if (KernelDriver* driver = Driver()) {
        driver->LockMutex();
        driver->GetDeviceList(&list);
        driver->UnlockMutex();
    }
    return list;
}

UsbFunctionDevice* DriverMachineTest::FunctionDevice(unsigned port) {
    PDEVICE_OBJECT pdo = Host().Status(port).pdo;
    if (pdo == nullptr || pdo->AttachedDevice == nullptr)
        return nullptr;
    return static_cast<UsbFunctionDevice*>(DeviceObjectBase::OwnerOf(pdo->AttachedDevice));
}

std::vector<std::u16string> DriverMachineTest::LogTexts() {
    std::vector<std::u16string> texts;
    for (const auto& entry : K().Events().Entries())
        if (!entry.strings.empty())
            texts.push_back(entry.strings[0]);
    return texts;
}

} // namespace driver_test
