// The interface vanishes from the bus at each step of its boot: the driver sends nothing to
// it afterwards (a log of every URB the bus driver is given shows none), the start or the
// retry ends, and the driver unloads with its leak checks.
#include "driver/boot/tests/boot_machine.h"

namespace boot_test {
namespace {

using peers::quintara::VanishPoint;
using peers::quintara::VanishTrigger;

struct VanishCase {
    const char* name;
    std::uint8_t stage;
    VanishTrigger trigger;
    bool duringStart = true; // false: during the boot retry of a new device
};
void PrintTo(const VanishCase& c, std::ostream* os) {
    *os << c.name;
}

class SurpriseRemovalAt : public BootTest, public testing::WithParamInterface<VanishCase> {};

TEST_P(SurpriseRemovalAt, NothingIsSentAfterwardsAndNothingIsLeft) {
    const VanishCase& c = GetParam();
    Settings settings;
    if (!c.duringStart)
        settings.bootCounter = std::nullopt;
    InstallDriver(settings);
    QuintaraConfig config;
    config.stage = c.stage;
    config.faults.vanish = c.trigger;
    PlugWatched(config);
    ASSERT_TRUE(RunUntil([&] { return Watched().State().gone; }, 5000)) << "it vanished";
    EXPECT_TRUE(RunUntil([&] { return !DriverLoaded(); })) << "unloaded with its leak checks";
    machine_->RunFor(3000); // past any retry
    EXPECT_EQ(log_->SentAfterVanish(), 0u);
    EXPECT_FALSE(ControlDeviceExists());
    const auto entries = K().Events().Entries();
    if (c.duringStart) {
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().strings[0], u"Boot hardware failed.");
        EXPECT_EQ(entries.back().finalStatus, STATUS_DEVICE_NOT_CONNECTED);
    } else {
        EXPECT_EQ(LogTexts(), Texts{u"New interface: the boot begins after the retry interval."})
            << "the retry's result goes nowhere";
    }
}

// The application image of the installation has 256 records of 16 bytes: the endpoint
// configuration is the 257th RAM write.
constexpr std::uint32_t kEndpointConfigWrite = 4096 / 16 + 1;

INSTANTIATE_TEST_SUITE_P(
    BootSteps, SurpriseRemovalAt,
    testing::Values(
        VanishCase{"LanguageTable", 3, {VanishPoint::Descriptor, 0x0300, 1}},
        VanishCase{"DeviceInfoRecord", 3, {VanishPoint::VendorRequest, 0x03, 1}},
        VanishCase{"BootStatus", 3, {VanishPoint::VendorRequest, 0x01, 1}},
        VanishCase{"ReadyQuery", 3, {VanishPoint::VendorRequest, 0x02, 1}},
        VanishCase{"CpuHold", 1, {VanishPoint::VendorRequest, 0xA0, 1}},
        VanishCase{"CodeRecord", 1, {VanishPoint::RamWrite, 0, 10}},
        VanishCase{"CpuRelease", 1, {VanishPoint::Release, 0, 1}},
        VanishCase{"FpgaStart", 2, {VanishPoint::VendorRequest, 0x08, 1}},
        VanishCase{"FpgaChunk", 2, {VanishPoint::FpgaChunk, 0, 2}},
        VanishCase{"FpgaEnd", 2, {VanishPoint::VendorRequest, 0x09, 1}},
        VanishCase{"EndpointConfiguration", 2, {VanishPoint::RamWrite, 0, kEndpointConfigWrite}},
        VanishCase{"ParkedRestart", 5, {VanishPoint::VendorRequest, 0xC0, 1}},
        VanishCase{"RetryBoot", 1, {VanishPoint::VendorRequest, 0x01, 1}, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace boot_test
