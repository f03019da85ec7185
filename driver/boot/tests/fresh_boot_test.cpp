// A fresh interface booted from its ROM to the running application, step by step on the
// virtual clock; an interface that never gets ready until the attempts run out; the retry
// withdrawn when the interface goes within its interval; and the hardware set-up loaded again
// by a stop and start.
#include <algorithm>

#include "driver/boot/tests/boot_machine.h"
#include "driver/core/status.h"
#include "peers/quintara/usb_descriptors.h"
#include "platform/kernel/pnp_manager.h"

namespace boot_test {
namespace {

using peers::quintara::EndpointConfig;
using platform::kernel::RegistryRoot;

constexpr USHORT kCpuControl = 0xE600;

class FreshBootTest : public BootTest {
protected:
    std::size_t Count(const std::u16string& text) {
        const Texts texts = LogTexts();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }
};

// The installed hardware set-up's packets per rate family (2 inputs and 3 outputs with
// S/PDIF up to 96 kHz, 2 x 3 to 192 kHz, 2 x 2 to 384 kHz, DSD 3 x 3): 4 x (2 x pairs x
// frames per microframe + 1).
const EndpointConfig kInstalledEndpoints = {
    {{228, 228}, {420, 420}, {404, 604}, {804, 804}, {148, 148}, {292, 292}}};

TEST_F(FreshBootTest, IsBootedThroughItsStagesAndComesBackTwice) {
    Settings settings;
    settings.bootCounter = std::nullopt; // a device key the driver has never seen
    settings.installation.fpgaId = kBitstreamFpgaId;
    InstallDriver(settings);
    const LONGLONG plugged = NowMs();
    const unsigned port = PlugWatched(QuintaraConfig{});

    // The first start succeeds at once, sends nothing, and leaves the boot to the retry.
    EXPECT_EQ(StateOf(port), DeviceState::Started);
    EXPECT_EQ(BootCounter(), 0u);
    EXPECT_FALSE(Booted());
    EXPECT_FALSE(ControlDeviceExists());
    EXPECT_EQ(DeviceList().Count, 0u);
    EXPECT_TRUE(log_->VendorRequests(0x01).empty()) << "not even the boot status is read";

    // Every attempt counts until the application is ready: the retry's boot loader, the boot
    // loader's FPGA and application, the application.
    for (ULONG attempt : {1u, 2u}) {
        ASSERT_TRUE(RunUntil([&] { return BootCounter() == attempt; })) << attempt;
        EXPECT_FALSE(ControlDeviceExists()) << "no control device before the application runs";
    }
    ASSERT_TRUE(RunUntil([&] { return BootCounter() == 3u; }));
    ASSERT_TRUE(AwaitBooted());
    EXPECT_EQ(BootCounter(), 0u);
    EXPECT_TRUE(ControlDeviceExists());

    // The boot loader went out when the retry interval was over, not before.
    const auto writes = log_->VendorRequests(kRamWrite);
    ASSERT_FALSE(writes.empty());
    EXPECT_GE(writes.front().ms - plugged, 2000);
    EXPECT_LT(writes.front().ms - plugged, 2100);
    unsigned reEnumerations = 0;
    for (const auto& e : machine_->PnpEvents())
        reEnumerations += e.detail == "re-enumerating" ? 1 : 0;
    EXPECT_EQ(reEnumerations, 2u);
    EXPECT_EQ(DeviceEvents(),
              (std::vector<std::string>{"powered on: stage 1, 1.0.0",
                                        "code started: stage 2, 1.35.16 (boot loader)",
                                        "re-enumerating: stage 2, 1.35.16",
                                        "FPGA configured: stage 2, 1.35.16 (FPGA id 0x6A42)",
                                        "code started: stage 3, 1.35.16 (application firmware)",
                                        "re-enumerating: stage 3, 1.35.16"}));
    EXPECT_EQ(LogTexts(),
              (Texts{u"New interface: the boot begins after the retry interval.",
                     u"Boot loader downloaded.", u"FPGA image downloaded.",
                     u"Application firmware downloaded.", u"Application firmware 1.35.16 ready."}));
    for (const auto& entry : K().Events().Entries())
        EXPECT_EQ(entry.eventId, 0x60070001u) << "information only";

    // What the device was given: each code image whole into RAM between hold and release, the
    // endpoint configuration the set-up asks for, and the FPGA reports the bitstream's id.
    peers::installer::InstallOptions options = settings.installation;
    const auto images = peers::installer::MakeInstalledImages(options);
    std::vector<UCHAR> loaded(0x10000);
    std::vector<std::size_t> holds, releases;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (writes[i].value == kCpuControl) {
            (writes[i].out == std::vector<UCHAR>{1} ? holds : releases).push_back(i);
            continue;
        }
        std::copy(writes[i].out.begin(), writes[i].out.end(), loaded.begin() + writes[i].value);
    }
    ASSERT_EQ(holds.size(), 2u);
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(holds[0], 0u);
    EXPECT_LT(releases[0], holds[1]);
    EXPECT_EQ(releases[1], writes.size() - 1);
    for (const auto& installed : {images[0].image, images[1].image})
        EXPECT_TRUE(std::equal(installed.image.begin(), installed.image.end(),
                               loaded.begin() + installed.address));
    EXPECT_EQ(Watched().State().endpointConfig, kInstalledEndpoints);
    UsbFunctionDevice* function = FunctionDevice(port);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->Register7(), kBitstreamFpgaId) << "the FPGA runs the bitstream sent";
    const UCHAR* config = function->EndpointConfiguration();
    EXPECT_TRUE(std::equal(config, config + 24, loaded.begin() + 3));
}

TEST_F(FreshBootTest, AnInterfaceThatNeverGetsReadyRunsOutOfAttempts) {
    InstallDriver();
    QuintaraConfig config;
    config.stage = peers::quintara::boot_stage::kApplication;
    config.faults.boot.applicationNotReady = true;
    const unsigned port = PlugWatched(config);
    ASSERT_TRUE(RunUntil([&] { return StateOf(port) == DeviceState::Failed; }, 20000));
    EXPECT_EQ(BootCounter(), 11u) << "the count stays until it is reset";
    // Attempts 1 to 11: the application (not ready) gets the boot loader, the boot loader the
    // FPGA and the application, and so on; the 12th start finds the count above 10.
    EXPECT_EQ(Count(u"Boot loader downloaded."), 6u);
    EXPECT_EQ(Count(u"Application firmware downloaded."), 5u);
    const Texts texts = LogTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(Texts(texts.end() - 2, texts.end()),
              (Texts{u"No more boot attempts.", u"Boot hardware failed."}));
    EXPECT_EQ(K().Events().Entries().back().finalStatus, AsNtStatus(ZENTOR_STATUS_ABORTED));
    EXPECT_EQ(Watched().State().reEnumerations, 11u);
    EXPECT_FALSE(ControlDeviceExists());
}

TEST_F(FreshBootTest, GoneWithinTheRetryIntervalItIsSentNothingMore) {
    Settings settings;
    settings.bootCounter = std::nullopt;
    InstallDriver(settings);
    const unsigned port = PlugWatched(QuintaraConfig{});
    machine_->RunFor(1000);
    const std::size_t sent = log_->Count();
    Unplug(port);
    machine_->RunFor(3000);
    EXPECT_EQ(log_->Count(), sent) << "the retry was withdrawn with the device";
    EXPECT_TRUE(RunUntil([&] { return !DriverLoaded(); })) << "unloaded with its leak checks";
}

// The set-up loaded at one start is loaded again after a stop: 48 kHz loses its layout in
// between and the channel set sees it.
TEST_F(FreshBootTest, AStopAndStartLoadTheHardwareSetUpAgain) {
    InstallDriver();
    const unsigned port = PlugWatched(driver_test::ApplicationDevice());
    ASSERT_TRUE(Booted());
    UsbFunctionDevice* function = FunctionDevice(port);
    auto has48k = [&] {
        Driver()->LockMutex();
        const bool has = function->ChannelSet().FindRate(48000) != nullptr;
        Driver()->UnlockMutex();
        return has;
    };
    ASSERT_TRUE(has48k());
    ASSERT_EQ(machine_->Registry().SetString(RegistryRoot::LocalMachine,
                                             DeviceKey() + u"\\HwSetup\\48000", u"SetupId",
                                             u"NoSuchLayout"),
              STATUS_SUCCESS);
    ASSERT_EQ(K().Pnp().Perform(K().Pnp().InstancePathOf(Host().Status(port).pdo),
                                platform::kernel::PnpAction::Rebalance),
              STATUS_SUCCESS);
    ASSERT_TRUE(Booted());
    EXPECT_EQ(FunctionDevice(port), function) << "the same function device, started again";
    EXPECT_FALSE(has48k());
}

} // namespace
} // namespace boot_test
