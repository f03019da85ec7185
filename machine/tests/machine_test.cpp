// The machine API: its root folder and a restart on it, programs started as processes, the
// installation and its driver package, and the table of images.
#include <gtest/gtest.h>

#include <fstream>

#include "machine/machine.h"
#include "platform/usb/tests/usb_test_driver.h"

namespace machine_test {
namespace {

using machine::Machine;
using machine::MachineOptions;
using platform::kernel::DeviceState;
using platform::kernel::RegistryRoot;
using platform::kernel::RegistryValue;

constexpr char16_t kKey[] = u"SOFTWARE\\Quintara\\Test";

ULONG ReadDword(Machine& m, std::u16string_view key, std::u16string_view name) {
    RegistryValue value;
    ULONG result = 0;
    if (NT_SUCCESS(m.Registry().QueryValue(RegistryRoot::LocalMachine, key, name, &value)) &&
        value.data.size() == 4)
        std::memcpy(&result, value.data.data(), 4);
    return result;
}

TEST(MachineTest, ATemporaryRootGoesWithTheMachineUnlessKept) {
    std::filesystem::path root;
    {
        auto m = Machine::Create();
        root = m->Root();
        EXPECT_TRUE(std::filesystem::is_directory(root));
    }
    EXPECT_FALSE(std::filesystem::exists(root));
    MachineOptions options;
    options.keepRoot = true;
    {
        auto m = Machine::Create(options);
        root = m->Root();
    }
    EXPECT_TRUE(std::filesystem::exists(root / "registry.reg")) << "saved at shutdown";
    std::filesystem::remove_all(root);
}

TEST(MachineTest, ARestartOnTheSameRootFindsTheRegistryAndFilesItLeft) {
    MachineOptions options;
    options.keepRoot = true;
    std::filesystem::path root;
    {
        auto m = Machine::Create(options);
        root = m->Root();
        ASSERT_EQ(m->Registry().SetDword(RegistryRoot::LocalMachine, kKey, u"Boots", 1),
                  STATUS_SUCCESS);
        m->Shutdown();
    }
    options.root = root;
    {
        auto m = Machine::Create(options);
        EXPECT_EQ(ReadDword(*m, kKey, u"Boots"), 1u);
    }
    EXPECT_TRUE(std::filesystem::exists(root)) << "a given root stays";
    std::filesystem::remove_all(root);
}

int gArgc = 0;
std::u16string gSecond;

int EchoMain(int argc, WCHAR** argv) {
    gArgc = argc;
    gSecond = argc > 2 ? argv[2] : u"";
    return 40 + argc;
}

TEST(MachineTest, StartProcessRunsARegisteredProgramWithItsArguments) {
    auto m = Machine::Create();
    platform::win32::Image image;
    image.path = u"C:\\Program Files\\Test\\echo.exe";
    image.wmain = EchoMain;
    m->RegisterProgramImage(image);
    std::shared_ptr<platform::win32::Process> process;
    ASSERT_EQ(m->StartProcess(u"echo.exe", u"one \"two words\"", &process), 0u);
    ASSERT_TRUE(process->WaitForExit(1000));
    EXPECT_EQ(process->ExitCode(), 43u);
    EXPECT_EQ(gArgc, 3);
    EXPECT_EQ(gSecond, u"two words");
    EXPECT_EQ(m->StartProcess(u"missing.exe"), 2u) << "ERROR_FILE_NOT_FOUND";
}

TEST(MachineTest, TheInstallationMatchesInterfacesAndTheirDriverLoadsFromTheImageTable) {
    usbtest::Reset();
    auto m = Machine::Create();
    const auto installed = m->InstallDriver();
    ASSERT_EQ(installed.status, STATUS_SUCCESS);
    ASSERT_EQ(installed.images.size(), 3u);
    for (const auto& image : installed.images)
        EXPECT_TRUE(std::filesystem::exists(m->Root() / "Windows" / "System32" / "drivers" /
                                            platform::base::ToUtf8(image.fileName)) ||
                    std::filesystem::exists(m->Root() / "WINDOWS" / "system32" / "drivers" /
                                            platform::base::ToUtf8(image.fileName)) ||
                    image.written)
            << platform::base::ToUtf8(image.fileName);

    // Without its image the service does not load: the interface stays without a driver.
    machine::PlugConfig config;
    config.stage = peers::quintara::boot_stage::kApplication;
    machine::PluggedInterface* first = m->Plug(config);
    ASSERT_NE(first, nullptr);
    auto stateOf = [&](machine::PluggedInterface& d) {
        const auto info = m->Pnp().Find(m->InstancePathOf(d));
        return info ? info->state : DeviceState::Failed;
    };
    ASSERT_TRUE(m->RunUntil([&] { return stateOf(*first) == DeviceState::NoDriver; }, 5000));
    const std::u16string parameters = std::u16string(platform::kernel::kEnumKey) + u"\\" +
                                      m->InstancePathOf(*first) + u"\\Device Parameters";
    RegistryValue value;
    EXPECT_EQ(m->Registry().QueryValue(RegistryRoot::LocalMachine, parameters, u"KsEnumeratorName",
                                       &value),
              STATUS_SUCCESS)
        << "the package's device-key defaults were applied";
    ASSERT_TRUE(m->Unplug(*first));

    // With an image of that name registered, it loads and starts on the next arrival.
    m->RegisterDriverImage(u"qxquintara_x64.sys", usbtest::DriverEntry);
    ASSERT_TRUE(m->Plug(*first));
    ASSERT_TRUE(m->RunUntil([&] { return stateOf(*first) == DeviceState::Started; }, 5000));
    EXPECT_EQ(m->Pnp().Find(m->InstancePathOf(*first))->service, u"qxquintara_x64");
    m->Shutdown();
    EXPECT_EQ(usbtest::Unloads(), 1u) << "unloaded with its device at shutdown";
}

} // namespace
} // namespace machine_test
