// The boot stages driven by a scripted host: RAM downloads between CPU hold and release, the
// FPGA download, re-enumeration with the new code's stage, version and descriptors, and the
// refusal of images that do not check out.
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <string>

#include "device_host.h"
#include "peers/installer/firmware_images.h"
#include "peers/installer/intel_hex.h"

namespace peers::quintara::test {
namespace {

using installer::FirmwareImage;
using installer::ImageSpec;
using installer::MakeImage;

constexpr FirmwareVersion kShipped{1, 35, 16};

FirmwareImage BootLoader(FirmwareVersion v = kShipped, bool corrupt = false) {
    return MakeImage({ImageKind::BootLoader, v, boot_stage::kBootLoader, 1, 0, 2048, corrupt});
}

FirmwareImage Application(FirmwareVersion v = kShipped, std::uint8_t stage = 3,
                          bool corrupt = false) {
    return MakeImage({ImageKind::Application, v, stage, 1, 0, 4096, corrupt});
}

FirmwareImage Bitstream(std::uint32_t bytes, std::uint16_t id = 0x6A42, bool corrupt = false) {
    return MakeImage({ImageKind::FpgaBitstream, kShipped, 0, 1, id, bytes, corrupt});
}

std::string Text(const FirmwareImage& image) {
    return std::string(image.file.begin(), image.file.end());
}

QuintaraConfig AtStage(std::uint8_t stage) {
    QuintaraConfig c;
    c.stage = stage;
    return c;
}

// The wMaxPacketSize of interface 1's endpoints per alternate setting, from a configuration.
EndpointConfig IsoSizes(const std::vector<std::uint8_t>& config) {
    EndpointConfig sizes{};
    int alternate = -1;
    for (std::size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        const std::uint8_t* d = &config[at];
        if (d[1] == usb_desc::kInterface)
            alternate = d[2] == kStreamingInterface ? d[3] : -1;
        if (d[1] == usb_desc::kEndpoint && alternate >= 1) {
            const auto size = static_cast<std::uint16_t>(d[4] | d[5] << 8);
            (d[2] == kAudioInEndpoint ? sizes[alternate - 1].in : sizes[alternate - 1].out) = size;
        }
    }
    return sizes;
}

std::vector<std::uint8_t> Configuration(DeviceHost& host) {
    return host.GetDescriptor(usb_desc::kConfiguration, 0, 4096).data;
}

TEST(Boot, TheStagesFollowTheDownloadsAndReEnumerateWithTheNewCode) {
    QuintaraDevice device;
    DeviceHost host(device);
    ASSERT_TRUE(host.SetConfiguration(1).Ack());
    const std::vector<std::uint8_t> rom{0xEB, 0xAA, 0x55, 1, 1, 1, 0, 0};
    EXPECT_EQ(host.VendorIn(vendor_request::kBootStatus, 8).data, rom);

    // Boot loader: the device leaves the bus and comes back at stage 2 with its version.
    ASSERT_TRUE(host.DownloadHex(Text(BootLoader())));
    EXPECT_EQ(host.ReEnumerations(), std::vector<std::uint32_t>{50});
    EXPECT_FALSE(host.IsAttached());
    host.Reconnect();
    const std::vector<std::uint8_t> loader{0xEB, 0xAA, 0x55, 2, 1, 1, 35, 16};
    EXPECT_EQ(host.VendorIn(vendor_request::kBootStatus, 8).data, loader);
    EXPECT_EQ(device.State().configuration, 1);

    // FPGA, then the application with its endpoint configuration.
    const FirmwareImage bitstream = Bitstream(8193);
    EXPECT_TRUE(host.DownloadFpga(bitstream.image).Ack());
    const EndpointConfig endpoints = {
        {{232, 116}, {420, 212}, {404, 604}, {804, 204}, {100, 152}, {292, 296}}};
    ASSERT_TRUE(host.DownloadHex(Text(Application()), &endpoints));
    EXPECT_EQ(host.ReEnumerations().size(), 2u);
    host.Reconnect();
    const std::vector<std::uint8_t> app{0xEB, 0xAA, 0x55, 3, 1, 1, 35, 16};
    EXPECT_EQ(host.VendorIn(vendor_request::kBootStatus, 8).data, app);
    EXPECT_EQ(host.VendorIn(vendor_request::kReady, 1).data, std::vector<std::uint8_t>{0});
    EXPECT_EQ(IsoSizes(Configuration(host)), endpoints);
    EXPECT_EQ(device.State().endpointConfig, endpoints);

    // Register 7 reports the FPGA id of the bitstream through the command pipe.
    const std::uint8_t readReg7[] = {1, 5, 0x02, 0, 0x87, 0, 0};
    EXPECT_EQ(device.BulkOrInterruptOut(kMessageOutEndpoint, readReg7),
              platform::usb::Response::Ack);
    host.Advance(1);
    std::vector<std::uint8_t> response(64);
    const auto in = device.BulkOrInterruptIn(kMessageInEndpoint, response);
    ASSERT_TRUE(in.ready);
    ASSERT_EQ(in.length, 7u);
    EXPECT_EQ(response[5] << 8 | response[6], 0x6A42);

    std::vector<DeviceEventKind> kinds;
    for (const auto& e : device.Events())
        kinds.push_back(e.kind);
    const std::vector<DeviceEventKind> expected = {
        DeviceEventKind::PoweredOn,     DeviceEventKind::CodeStarted,
        DeviceEventKind::ReEnumerating, DeviceEventKind::FpgaConfigured,
        DeviceEventKind::CodeStarted,   DeviceEventKind::ReEnumerating};
    EXPECT_EQ(kinds, expected);
}

TEST(Boot, EventsCarryTheBusFrameTheyHappenedIn) {
    QuintaraDevice device; // powered on before it met a bus
    DeviceHost host(device);
    host.Advance(5);
    ASSERT_TRUE(host.DownloadHex(Text(BootLoader())));
    host.Advance(50);
    host.Reconnect();
    host.Advance(3);
    device.Vanish();
    std::vector<std::optional<std::uint32_t>> frames;
    for (const auto& e : device.Events())
        frames.push_back(e.frame);
    const std::vector<std::optional<std::uint32_t>> expected = {1000, 1005, 1005, 1058};
    EXPECT_EQ(frames, expected) << "power-on at the first attach, the boot loader, leaving";
}

struct FpgaCase {
    const char* name;
    std::uint32_t bytes;
    bool corrupt;
    bool reverseBits;
    bool refuseFault;
    bool accepted;
    std::vector<std::uint32_t> chunks;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const FpgaCase& c, std::ostream* os) {
    *os << c.name;
}

class FpgaDownload : public testing::TestWithParam<FpgaCase> {};

TEST_P(FpgaDownload, TheFpgaTakesOnlyAWholeCorrectlyOrderedBitstream) {
    const FpgaCase& c = GetParam();
    QuintaraDevice device(AtStage(boot_stage::kBootLoader));
    DeviceHost host(device);
    ASSERT_TRUE(host.SetConfiguration(1).Ack());
    if (c.refuseFault)
        device.SetBootFaults({false, false, RefuseBit(ImageKind::FpgaBitstream)});
    const FirmwareImage bitstream = Bitstream(c.bytes, 0x6A42, c.corrupt);
    const Answer end = host.DownloadFpga(bitstream.image, c.reverseBits);
    const QuintaraState s = device.State();
    EXPECT_EQ(end.response,
              c.accepted ? platform::usb::Response::Ack : platform::usb::Response::Stall);
    EXPECT_EQ(s.fpgaConfigured, c.accepted);
    EXPECT_EQ(s.fpgaId, c.accepted ? 0x6A42 : 0);
    EXPECT_EQ(s.fpgaChunkSizes, c.chunks);
    EXPECT_EQ(device.Plane().Lock()->registers.Read(reg::kFpgaId), c.accepted ? 0x6A42 : 0);
    // A bitstream is never a reason to re-enumerate.
    EXPECT_TRUE(host.ReEnumerations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FpgaDownload,
    testing::Values(FpgaCase{"ShortLastChunkIsPadded", 8193, false, true, false, true, {8192, 17}},
                    FpgaCase{
                        "WholeChunksHaveNoTail", 16384, false, true, false, true, {8192, 8192}},
                    FpgaCase{"BitOrderNotReversed", 8193, false, false, false, false, {8192, 17}},
                    FpgaCase{"CorruptBitstream", 16384, true, true, false, false, {8192, 8192}},
                    FpgaCase{"RefusedOnPurpose", 8193, false, true, true, false, {8192, 17}}),
    [](const testing::TestParamInfo<FpgaCase>& info) { return info.param.name; });

struct RefusalCase {
    const char* name;
    std::uint8_t startStage;
    ImageSpec spec;
    bool refuseFault;
    std::size_t recordsLeftOut; // data records not sent, from the end
    std::uint8_t stageAfter;
    const char* reason;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedImage : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedImage, TheDeviceComesBackWithoutTheImage) {
    const RefusalCase& c = GetParam();
    QuintaraDevice device(AtStage(c.startStage));
    DeviceHost host(device);
    if (c.refuseFault)
        device.SetBootFaults({false, false, RefuseBit(c.spec.kind)});
    const FirmwareImage image = MakeImage(c.spec);
    // A code image goes into RAM even when it is a bitstream: the host cannot tell.
    const std::string hex = installer::WriteIntelHex(image.image, 0x0100);
    auto records = *installer::ReadIntelHex(hex);
    records.erase(records.end() - 1 - static_cast<std::ptrdiff_t>(c.recordsLeftOut),
                  records.end() - 1);
    ASSERT_TRUE(host.CpuHold(true).Ack());
    for (const auto& r : records) {
        if (r.type == 0) {
            ASSERT_TRUE(host.RamWrite(r.address, r.data).Ack());
        }
    }
    ASSERT_TRUE(host.CpuHold(false).Ack());

    EXPECT_EQ(host.ReEnumerations().size(), 1u);
    host.Reconnect();
    EXPECT_EQ(host.Stage(), c.stageAfter);
    const auto events = device.Events();
    const auto refused = std::find_if(events.begin(), events.end(), [](const DeviceEvent& e) {
        return e.kind == DeviceEventKind::ImageRefused;
    });
    ASSERT_NE(refused, events.end());
    EXPECT_NE(refused->detail.find(c.reason), std::string::npos) << refused->detail;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedImage,
    testing::Values(RefusalCase{"CorruptBootLoaderLeavesTheRom",
                                1,
                                {ImageKind::BootLoader, kShipped, 2, 1, 0, 2048, true},
                                false,
                                0,
                                1,
                                "CRC mismatch"},
                    RefusalCase{"BootLoaderMissingItsLastRecords",
                                1,
                                {ImageKind::BootLoader, kShipped, 2, 1, 0, 2048, false},
                                false,
                                3,
                                1,
                                "truncated"},
                    RefusalCase{"CorruptApplicationKeepsTheBootLoader",
                                2,
                                {ImageKind::Application, kShipped, 3, 1, 0, 4096, true},
                                false,
                                0,
                                2,
                                "CRC mismatch"},
                    RefusalCase{"ApplicationRefusedOnPurpose",
                                2,
                                {ImageKind::Application, kShipped, 3, 1, 0, 4096, false},
                                true,
                                0,
                                2,
                                "refused"},
                    RefusalCase{"BitstreamIsNoCode",
                                2,
                                {ImageKind::FpgaBitstream, kShipped, 0, 1, 0x6A42, 4096, false},
                                false,
                                0,
                                2,
                                "cannot run"},
                    RefusalCase{"BootLoaderClaimingAnApplicationStage",
                                1,
                                {ImageKind::BootLoader, kShipped, 3, 1, 0, 2048, false},
                                false,
                                0,
                                1,
                                "cannot run"},
                    RefusalCase{"CorruptApplicationOverTheApplication",
                                3,
                                {ImageKind::Application, kShipped, 3, 1, 0, 4096, true},
                                false,
                                0,
                                1,
                                "CRC mismatch"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

struct StartCase {
    const char* name;
    std::uint8_t startStage;
    ImageSpec spec;
    std::vector<std::uint8_t> bootStatus;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartedCode : public testing::TestWithParam<StartCase> {};

TEST_P(StartedCode, ReportsTheStageAndVersionOfItsMarker) {
    const StartCase& c = GetParam();
    QuintaraDevice device(AtStage(c.startStage));
    DeviceHost host(device);
    ASSERT_TRUE(host.DownloadHex(Text(MakeImage(c.spec))));
    host.Reconnect();
    EXPECT_EQ(host.VendorIn(vendor_request::kBootStatus, 8).data, c.bootStatus);
    EXPECT_EQ(device.State().version, c.spec.version);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartedCode,
    testing::Values(StartCase{"OlderBootLoader",
                              1,
                              {ImageKind::BootLoader, {1, 34, 2}, 2, 1, 0, 1024, false},
                              {0xEB, 0xAA, 0x55, 2, 1, 1, 34, 2}},
                    StartCase{"ApplicationOfTheShippedRelease",
                              2,
                              {ImageKind::Application, kShipped, 3, 1, 0, 4096, false},
                              {0xEB, 0xAA, 0x55, 3, 1, 1, 35, 16}},
                    StartCase{"ApplicationOfALaterLine",
                              2,
                              {ImageKind::Application, {1, 36, 0}, 4, 2, 0, 4096, false},
                              {0xEB, 0xAA, 0x55, 4, 2, 1, 36, 0}},
                    StartCase{"ParkedFirmware",
                              2,
                              {ImageKind::Application, {1, 35, 17}, 5, 1, 0, 512, false},
                              {0xEB, 0xAA, 0x55, 5, 1, 1, 35, 17}}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST(Boot, ACpuRestartWithoutDownloadRunsTheSameCodeWithPowerOnRegisters) {
    struct Case {
        std::uint8_t stage;
        std::uint8_t request; // 0xA0 or 0xB0
    };
    for (const Case c : {Case{1, 0xA0}, Case{3, 0xA0}, Case{3, 0xB0}, Case{4, 0xB0}}) {
        SCOPED_TRACE(testing::Message()
                     << "stage " << int(c.stage) << " request " << int(c.request));
        QuintaraDevice device(AtStage(c.stage));
        DeviceHost host(device);
        device.Plane().Lock()->registers.Write(reg::kControl, 0x21);
        const std::uint8_t hold[1] = {1}, release[1] = {0};
        ASSERT_TRUE(host.VendorOut(c.request, hold, CodeMemory::kCpuControl).Ack());
        EXPECT_TRUE(device.State().cpuHeld);
        EXPECT_TRUE(host.ReEnumerations().empty());
        ASSERT_TRUE(host.VendorOut(c.request, release, CodeMemory::kCpuControl).Ack());
        EXPECT_EQ(host.ReEnumerations().size(), 1u);
        host.Reconnect();
        EXPECT_EQ(host.Stage(), c.stage);
        EXPECT_EQ(device.Plane().Lock()->registers.Read(reg::kControl), 0);
    }
}

TEST(Boot, TheParkedFirmwareRestartsTheControllerIntoTheRom) {
    QuintaraDevice device(AtStage(boot_stage::kParked));
    DeviceHost host(device);
    const std::uint8_t zero[1] = {0}, one[1] = {1}, two[2] = {1, 1};
    EXPECT_TRUE(host.VendorOut(vendor_request::kParkedRestart, zero, 0xE600).Ack());
    EXPECT_EQ(host.VendorOut(vendor_request::kParkedRestart, two, 0xE600).response,
              platform::usb::Response::Stall);
    EXPECT_EQ(host.VendorOut(vendor_request::kParkedRestart, one, 0xE601).response,
              platform::usb::Response::Stall);
    EXPECT_TRUE(host.ReEnumerations().empty());
    const Answer restart = host.VendorOut(vendor_request::kParkedRestart, one, 0xE600);
    EXPECT_TRUE(restart.Ack());
    EXPECT_EQ(restart.length, 1u);
    EXPECT_EQ(host.ReEnumerations().size(), 1u);
    host.Reconnect();
    EXPECT_EQ(host.Stage(), boot_stage::kRom);
}

TEST(Boot, AnUnplugLosesTheDownloadedCode) {
    QuintaraDevice device;
    DeviceHost host(device);
    ASSERT_TRUE(host.DownloadHex(Text(BootLoader())));
    host.Reconnect();
    ASSERT_EQ(host.Stage(), boot_stage::kBootLoader);
    host.Detach();
    host.Attach();
    EXPECT_EQ(host.Stage(), boot_stage::kRom);
    EXPECT_EQ(device.State().configuration, 0);
    EXPECT_EQ(device.Events().back().kind, DeviceEventKind::PoweredOn);
}

TEST(Boot, ADelayedReEnumerationKeepsTheDeviceOffTheBusForTheDelay) {
    QuintaraDevice device;
    DeviceHost host(device);
    device.SetReEnumerationDelay(3000);
    ASSERT_TRUE(host.DownloadHex(Text(BootLoader())));
    EXPECT_EQ(host.ReEnumerations(), std::vector<std::uint32_t>{3000});
    host.Advance(2999);
    EXPECT_FALSE(host.IsAttached());
    host.Advance(1);
    EXPECT_TRUE(host.IsAttached());
    EXPECT_EQ(host.Stage(), boot_stage::kBootLoader);
}

TEST(Boot, RamIsWrittenOnlyWhileTheCpuIsHeldAndOnlyInsideRam) {
    QuintaraDevice device;
    DeviceHost host(device);
    const std::uint8_t two[2] = {1, 2};
    EXPECT_EQ(host.RamWrite(0x0100, two).response, platform::usb::Response::Stall);
    ASSERT_TRUE(host.CpuHold(true).Ack());
    EXPECT_TRUE(host.RamWrite(0x0100, two).Ack());
    EXPECT_TRUE(host.RamWrite(0xDFFE, two).Ack());
    EXPECT_EQ(host.RamWrite(0xDFFF, two).response, platform::usb::Response::Stall);
    EXPECT_EQ(host.RamWrite(0xE600, two).response, platform::usb::Response::Stall);
    EXPECT_EQ(host.RamWrite(0xE000, two).response, platform::usb::Response::Stall);
    EXPECT_EQ(host.VendorOut(vendor_request::kRamWrite, {}, 0x0200).response,
              platform::usb::Response::Stall);
    EXPECT_EQ(device.State().cpuHeld, true);
}

} // namespace
} // namespace peers::quintara::test
