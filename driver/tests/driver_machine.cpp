#include "driver/tests/driver_machine.h"

#include "driver/core/driver_entry.h"
#include "platform/kernel/faults.h"

namespace driver_test {

QuintaraConfig ApplicationDevice(UCHAR serialLast) {
    QuintaraConfig config;
    config.stage = peers::quintara::boot_stage::kApplication;
    config.serial[7] = serialLast;
    return config;
}

void DriverMachineTest::CreateMachine(const std::filesystem::path& root) {
    machine::MachineOptions options;
    options.usb.ports = 10;
    options.root = root;
    options.keepRoot = true; // removed by TearDown, after any restart
    machine_ = machine::Machine::Create(options);
    machine_->RegisterDriverImage(kDriverImageName, DriverEntry);
    root_ = machine_->Root();
}

void DriverMachineTest::SetUp() {
    CreateMachine({});
}

void DriverMachineTest::TearDown() {
    // Every device is removed, children first, and a driver whose last device went is
    // unloaded with its leak checks.
    K().Pnp().Shutdown();
    EXPECT_FALSE(DriverLoaded()) << "the driver unloads with its last device";
    EXPECT_EQ(KernelDriver::Get(), nullptr);
    machine_->Shutdown();
    machine_.reset();
    platform::kernel::DisarmAllFaults();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void DriverMachineTest::Restart() {
    K().Pnp().Shutdown();
    ASSERT_FALSE(DriverLoaded());
    machine_->Shutdown();
    machine_.reset();
    CreateMachine(root_);
}

void DriverMachineTest::InstallDriver() {
    InstallDriver(InstallSettings{});
}

void DriverMachineTest::InstallDriver(const InstallSettings& settings) {
    peers::installer::InstallOptions options = settings.installation;
    options.bootCounter = settings.bootCounter;
    const auto installed = peers::installer::Install(options);
    ASSERT_EQ(installed.status, STATUS_SUCCESS);
    platform::kernel::DriverPackage package;
    package.hardwareIds = installed.package.hardwareIds;
    for (const auto& id : settings.extraHardwareIds)
        package.hardwareIds.push_back(id);
    package.service = installed.package.serviceName;
    package.hardwareKey = installed.package.deviceKeyDefaults + settings.extraDeviceKeyText;
    if (settings.pluginFilter) {
        ASSERT_EQ(peers::plugin_filter::CreateDriver(K()), STATUS_SUCCESS);
        package.upperFilters = {peers::plugin_filter::kDriverName};
    }
    package.lowerFilters = settings.lowerFilters;
    K().Pnp().AddDriverPackage(std::move(package));
}

unsigned DriverMachineTest::Plug(const QuintaraConfig& config) {
    machine::PluggedInterface* device = machine_->Plug(config);
    EXPECT_NE(device, nullptr);
    if (device == nullptr)
        return 0;
    const unsigned port = device->Port();
    EXPECT_TRUE(RunUntil([&] { return Settled(port); })) << "the device was not settled";
    K().Pnp().WaitIdle();
    return port;
}

bool DriverMachineTest::Settled(unsigned port) {
    const auto status = Host().Status(port);
    if (!status.plugged)
        return true; // it vanished
    if (status.pdo == nullptr)
        return false;
    const auto info = K().Pnp().Find(K().Pnp().InstancePathOf(status.pdo));
    return info && info->state != DeviceState::Added;
}

QuintaraDevice& DriverMachineTest::Device(unsigned port) {
    for (machine::PluggedInterface* device : machine_->Interfaces())
        if (device->Port() == port)
            return device->Device();
    ADD_FAILURE() << "nothing plugged at port " << port;
    return machine_->Interfaces().front()->Device();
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

bool DriverMachineTest::DriverLoaded() {
    return K().Io().FindDriver(peers::installer::kServiceName) != nullptr;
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
    if (pdo == nullptr || Driver() == nullptr)
        return nullptr;
    // The lowest device of the stack that the driver owns (lower filters may sit below it).
    for (PDEVICE_OBJECT device = pdo->AttachedDevice; device != nullptr;
         device = device->AttachedDevice)
        if (device->DriverObject == Driver()->DriverObject())
            return static_cast<UsbFunctionDevice*>(DeviceObjectBase::OwnerOf(device));
    return nullptr;
}

std::vector<std::u16string> DriverMachineTest::LogTexts() {
    std::vector<std::u16string> texts;
    for (const auto& entry : K().Events().Entries())
        if (!entry.strings.empty())
            texts.push_back(entry.strings[0]);
    return texts;
}

bool DriverMachineTest::ControlDeviceExists(const char16_t* guid) {
    std::u16string path = std::u16string(u"\\Device\\") + guid;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path.c_str());
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    const NTSTATUS status = IoGetDeviceObjectPointer(&name, 0, &file, &device);
    if (NT_SUCCESS(status))
        ObDereferenceObject(file);
    return status != STATUS_OBJECT_NAME_NOT_FOUND;
}

} // namespace driver_test
