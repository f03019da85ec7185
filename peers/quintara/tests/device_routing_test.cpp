// Endpoint traffic routed by the running code, the configuration and interface 1's alternate
// setting; endpoint halt; and the device vanishing at chosen moments.
#include <gtest/gtest.h>
#include <ostream>

#include <functional>
#include <string>

#include "device_host.h"
#include "peers/installer/firmware_images.h"
#include "peers/quintara/sample_format.h"

namespace peers::quintara::test {
namespace {

using platform::usb::Response;
using platform::usb::Speed;

QuintaraConfig Config(std::uint8_t stage, Speed speed = Speed::High) {
    QuintaraConfig c;
    c.stage = stage;
    c.speed = speed;
    return c;
}

// What each kind of endpoint traffic gets.
struct Reach {
    Response messageOut;
    bool messageInStalls;
    Response fpgaOut;
    Response isoIn;
    Response isoOut;
};

struct RouteCase {
    const char* name;
    std::uint8_t stage;
    Speed speed;
    bool configure;
    std::uint8_t alternate;
    Reach reach;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class Routing : public testing::TestWithParam<RouteCase> {};

TEST_P(Routing, EndpointsExistOnlyWhereTheDescriptorsPutThem) {
    const RouteCase& c = GetParam();
    QuintaraDevice device(Config(c.stage, c.speed));
    DeviceHost host(device);
    if (c.configure) {
        ASSERT_TRUE(host.SetConfiguration(1).Ack());
    }
    if (c.alternate != 0) {
        ASSERT_TRUE(host.SetInterface(1, c.alternate).Ack());
    }
    // A register read command, an IN poll, a bitstream chunk outside a download, iso packets.
    const std::uint8_t command[] = {1, 5, 0x02, 0, 0x87, 0, 0};
    EXPECT_EQ(device.BulkOrInterruptOut(kMessageOutEndpoint, command), c.reach.messageOut);
    std::vector<std::uint8_t> buffer(64);
    const auto in = device.BulkOrInterruptIn(kMessageInEndpoint, buffer);
    EXPECT_EQ(in.ready && in.response == Response::Stall, c.reach.messageInStalls);
    const std::uint8_t chunk[16] = {};
    EXPECT_EQ(device.BulkOrInterruptOut(kFpgaEndpoint, chunk), c.reach.fpgaOut);
    std::vector<std::uint8_t> packet(1024);
    EXPECT_EQ(device.IsoIn(kAudioInEndpoint, 1000, 0, packet).response, c.reach.isoIn);
    const std::uint8_t header[4] = {0xAA, 0xAA, 0, 0};
    EXPECT_EQ(device.IsoOut(kAudioOutEndpoint, 1000, 0, header).response, c.reach.isoOut);
}

constexpr Reach kNothing{Response::Stall, true, Response::Stall, Response::NoResponse,
                         Response::NoResponse};

INSTANTIATE_TEST_SUITE_P(
    Cases, Routing,
    testing::Values(RouteCase{"RomConfigured", 1, Speed::High, true, 0, kNothing},
                    RouteCase{"BootLoaderUnconfigured", 2, Speed::High, false, 0, kNothing},
                    // Bulk data outside a download is refused (and halts the endpoint).
                    RouteCase{"BootLoaderConfigured", 2, Speed::High, true, 0, kNothing},
                    RouteCase{"ApplicationUnconfigured", 3, Speed::High, false, 0, kNothing},
                    RouteCase{"ApplicationIdle",
                              3,
                              Speed::High,
                              true,
                              0,
                              {Response::Ack, false, Response::Stall, Response::NoResponse,
                               Response::NoResponse}},
                    RouteCase{
                        "ApplicationStreaming",
                        3,
                        Speed::High,
                        true,
                        2,
                        {Response::Ack, false, Response::Stall, Response::Ack, Response::Ack}},
                    RouteCase{"ApplicationAtFullSpeed",
                              4,
                              Speed::Full,
                              true,
                              0,
                              {Response::Ack, false, Response::Stall, Response::NoResponse,
                               Response::NoResponse}}),
    [](const testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

TEST(Interfaces, InterfaceOneGoesThroughAlternateSettingsOneToSixAndBack) {
    QuintaraDevice device(Config(boot_stage::kApplication));
    DeviceHost host(device);
    EXPECT_EQ(host.SetInterface(1, 1).response, Response::Stall); // not configured
    ASSERT_TRUE(host.SetConfiguration(1).Ack());
    for (std::uint8_t alt : {1, 2, 3, 4, 5, 6, 0}) {
        ASSERT_TRUE(host.SetInterface(1, alt).Ack());
        EXPECT_EQ(host.Control(0x81, 10, 0, 1, 1).data, std::vector<std::uint8_t>{alt});
        EXPECT_EQ(device.State().alternateSetting, alt);
        EXPECT_EQ(device.Plane().Lock()->alternateSetting, alt);
    }
    EXPECT_EQ(host.SetInterface(1, 7).response, Response::Stall);
    EXPECT_EQ(host.SetInterface(0, 1).response, Response::Stall);
    EXPECT_TRUE(host.SetInterface(0, 0).Ack());
    EXPECT_EQ(host.SetInterface(2, 0).response, Response::Stall);
    ASSERT_TRUE(host.SetInterface(1, 3).Ack());
    // Deconfiguring drops the alternate setting.
    ASSERT_TRUE(host.SetConfiguration(0).Ack());
    EXPECT_EQ(device.State().alternateSetting, 0);
    EXPECT_EQ(device.Plane().Lock()->alternateSetting, 0);
    EXPECT_EQ(host.Control(0x80, 8, 0, 0, 1).data, std::vector<std::uint8_t>{0});
    EXPECT_EQ(host.SetConfiguration(2).response, Response::Stall);

    // Interface 1 does not exist at full speed nor in the boot loader.
    for (const QuintaraConfig& c : {Config(3, Speed::Full), Config(2)}) {
        QuintaraDevice other(c);
        DeviceHost otherHost(other);
        ASSERT_TRUE(otherHost.SetConfiguration(1).Ack());
        EXPECT_EQ(otherHost.SetInterface(1, 1).response, Response::Stall);
    }
}

TEST(Interfaces, AHaltedEndpointStallsUntilItIsCleared) {
    QuintaraDevice device(Config(boot_stage::kApplication));
    DeviceHost host(device);
    ASSERT_TRUE(host.SetConfiguration(1).Ack());
    auto status = [&](std::uint8_t ep) { return host.Control(0x82, 0, 0, ep, 2).data; };
    auto halt = [&](bool set, std::uint8_t ep) {
        return host.Control(0x02, set ? 3 : 1, 0, ep, 0).response;
    };
    std::vector<std::uint8_t> buffer(64);
    EXPECT_EQ(halt(true, kMessageInEndpoint), Response::Ack);
    EXPECT_EQ(status(kMessageInEndpoint), (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(device.BulkOrInterruptIn(kMessageInEndpoint, buffer).response, Response::Stall);
    EXPECT_EQ(halt(false, kMessageInEndpoint), Response::Ack);
    EXPECT_EQ(status(kMessageInEndpoint), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_FALSE(device.BulkOrInterruptIn(kMessageInEndpoint, buffer).ready);

    // A pipe reset clears a halt as well; endpoints that do not exist cannot be addressed.
    EXPECT_EQ(halt(true, kMessageOutEndpoint), Response::Ack);
    const std::uint8_t command[] = {1, 5, 0x02, 0, 0x87, 0, 0};
    EXPECT_EQ(device.BulkOrInterruptOut(kMessageOutEndpoint, command), Response::Stall);
    device.EndpointReset(kMessageOutEndpoint);
    EXPECT_EQ(device.BulkOrInterruptOut(kMessageOutEndpoint, command), Response::Ack);
    EXPECT_EQ(halt(true, kAudioInEndpoint), Response::Stall); // alternate setting 0
    EXPECT_EQ(host.Control(0x82, 0, 0, 0x05, 2).response, Response::Stall);

    // Isochronous endpoints have no halt.
    ASSERT_TRUE(host.SetInterface(1, 1).Ack());
    EXPECT_EQ(halt(true, kAudioInEndpoint), Response::Ack);
    EXPECT_EQ(status(kAudioInEndpoint), (std::vector<std::uint8_t>{0, 0}));
}

TEST(Interfaces, BulkDataOutsideADownloadHaltsTheFpgaEndpoint) {
    QuintaraDevice device(Config(boot_stage::kBootLoader));
    DeviceHost host(device);
    ASSERT_TRUE(host.SetConfiguration(1).Ack());
    const std::uint8_t chunk[8] = {};
    EXPECT_EQ(device.BulkOrInterruptOut(kFpgaEndpoint, chunk), Response::Stall);
    ASSERT_TRUE(host.VendorOut(vendor_request::kFpgaStart).Ack());
    EXPECT_EQ(device.BulkOrInterruptOut(kFpgaEndpoint, chunk), Response::Stall); // still halted
    device.EndpointReset(kFpgaEndpoint);
    EXPECT_EQ(device.BulkOrInterruptOut(kFpgaEndpoint, chunk), Response::Ack);
}

TEST(Signals, TheConfigurationsSourcesAndCapturesAreAttached) {
    auto capture = std::make_shared<MemoryCapture>();
    QuintaraConfig config = Config(boot_stage::kApplication);
    config.signals.inputs = {{0, std::make_shared<CounterSource>(0x12)},
                             {1, std::make_shared<CounterSource>(0x34)},
                             {99, std::make_shared<CounterSource>(0x56)}}; // no such channel
    config.signals.outputs = {{0, capture}};
    QuintaraDevice device(config);
    DeviceHost host(device);
    ASSERT_TRUE(host.SetConfiguration(1).Ack());
    {
        auto parts = device.Plane().Lock();
        parts->registers.Write(reg::kClocks, reg::kClocks48kFamily);
        parts->registers.Write(reg::kPortEnables, 0x0101);
        parts->registers.Write(reg::kControl, reg::kControlStreaming);
    }
    ASSERT_TRUE(host.SetInterface(1, 1).Ack());

    // 48 kHz, one stereo port each way: six frames a microframe out, what came in read back.
    std::vector<std::uint8_t> packet(1024);
    std::vector<std::uint32_t> lefts, rights;
    std::int32_t sent = 0;
    for (int ms = 0; ms < 20; ++ms, host.Advance(1)) {
        for (std::uint32_t m = 0; m < 8; ++m) {
            std::vector<std::uint8_t> out{0xAA, 0xAA, 6, 0};
            for (int f = 0; f < 6; ++f, ++sent)
                for (const std::int32_t sample : {sent, -sent}) {
                    const std::uint32_t q = I2sQuadlet(sample);
                    out.insert(out.end(), {std::uint8_t(q), std::uint8_t(q >> 8),
                                           std::uint8_t(q >> 16), std::uint8_t(q >> 24)});
                }
            ASSERT_EQ(device.IsoOut(kAudioOutEndpoint, host.CurrentFrame(), m, out).response,
                      Response::Ack);
            const auto in = device.IsoIn(kAudioInEndpoint, host.CurrentFrame(), m, packet);
            ASSERT_EQ(in.response, Response::Ack);
            for (std::size_t at = 4; at + 8 <= in.length; at += 8) {
                lefts.push_back(packet[at] | packet[at + 1] << 8 | packet[at + 2] << 16 |
                                std::uint32_t(packet[at + 3]) << 24);
                rights.push_back(packet[at + 4] | packet[at + 5] << 8 | packet[at + 6] << 16 |
                                 std::uint32_t(packet[at + 7]) << 24);
            }
        }
    }
    ASSERT_GT(lefts.size(), 100u);
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        ASSERT_EQ(I2sSample(lefts[i]) >> 16, 0x12) << i;
        ASSERT_EQ(I2sSample(rights[i]) >> 16, 0x34) << i;
    }
    ASSERT_GT(capture->Frames(), 100u);
    for (std::size_t n = 0; n < capture->Frames(); ++n) {
        ASSERT_EQ(capture->Left(n), static_cast<std::int32_t>(n)) << n;
        ASSERT_EQ(capture->Right(n), -static_cast<std::int32_t>(n)) << n;
    }
}

struct VanishCase {
    const char* name;
    std::uint8_t stage;
    VanishTrigger trigger;
    // Drives the device up to the moment and checks the answer of the step that vanished.
    std::function<void(QuintaraDevice&, DeviceHost&)> drive;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const VanishCase& c, std::ostream* os) {
    *os << c.name;
}

class VanishAt : public testing::TestWithParam<VanishCase> {};

TEST_P(VanishAt, TheDeviceLeavesTheBusAndComesBackPoweredOn) {
    const VanishCase& c = GetParam();
    QuintaraDevice device(Config(c.stage));
    DeviceHost host(device);
    ASSERT_TRUE(host.SetConfiguration(1).Ack());
    device.SetVanishTrigger(c.trigger);
    c.drive(device, host);
    EXPECT_EQ(host.Vanishes(), 1u);
    EXPECT_TRUE(host.ReEnumerations().empty());
    EXPECT_FALSE(host.IsAttached());
    EXPECT_TRUE(device.State().gone);
    EXPECT_EQ(host.VendorIn(vendor_request::kBootStatus, 8).response, Response::NoResponse);
    EXPECT_EQ(device.Events().back().kind, DeviceEventKind::Vanished);
    host.Attach();
    EXPECT_EQ(host.Stage(), c.stage);
    EXPECT_FALSE(device.State().gone);
}

std::string BootLoaderHex() {
    const auto image = installer::MakeImage(
        {ImageKind::BootLoader, kQuintaraFirmware, boot_stage::kBootLoader, 1, 0, 2048, false});
    return std::string(image.file.begin(), image.file.end());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VanishAt,
    testing::Values(
        VanishCase{"SecondDeviceInfoRead",
                   3,
                   {VanishPoint::VendorRequest, 0x03, 2},
                   [](QuintaraDevice&, DeviceHost& host) {
                       EXPECT_TRUE(host.VendorIn(0x03, 128).Ack());
                       EXPECT_EQ(host.VendorIn(0x03, 128).response, Response::NoResponse);
                   }},
        VanishCase{"LanguageTable",
                   3,
                   {VanishPoint::Descriptor, 0x0300, 1},
                   [](QuintaraDevice&, DeviceHost& host) {
                       EXPECT_TRUE(host.GetDescriptor(usb_desc::kString, 1, 64).Ack())
                           << "another string does not count";
                       EXPECT_EQ(host.GetDescriptor(usb_desc::kString, 0, 16).response,
                                 Response::NoResponse);
                   }},
        VanishCase{"ThirdRamWrite",
                   1,
                   {VanishPoint::RamWrite, 0, 3},
                   [](QuintaraDevice&, DeviceHost& host) {
                       EXPECT_FALSE(host.DownloadHex(BootLoaderHex()));
                   }},
        VanishCase{"CpuRelease",
                   1,
                   {VanishPoint::Release, 0, 1},
                   [](QuintaraDevice&, DeviceHost& host) {
                       EXPECT_FALSE(host.DownloadHex(BootLoaderHex()));
                   }},
        VanishCase{"SecondBitstreamChunk",
                   2,
                   {VanishPoint::FpgaChunk, 0, 2},
                   [](QuintaraDevice&, DeviceHost& host) {
                       const std::vector<std::uint8_t> bitstream(20000, 0x11);
                       EXPECT_EQ(host.DownloadFpga(bitstream).response, Response::Error);
                   }},
        VanishCase{"AlternateSettingThree",
                   3,
                   {VanishPoint::SetInterface, 3, 1},
                   [](QuintaraDevice&, DeviceHost& host) {
                       EXPECT_TRUE(host.SetInterface(1, 2).Ack());
                       EXPECT_EQ(host.SetInterface(1, 3).response, Response::NoResponse);
                   }},
        VanishCase{"MidStream",
                   3,
                   {VanishPoint::IsoInPacket, 0, 5},
                   [](QuintaraDevice& device, DeviceHost& host) {
                       ASSERT_TRUE(host.SetInterface(1, 1).Ack());
                       std::vector<std::uint8_t> packet(1024);
                       for (std::uint32_t m = 0; m < 4; ++m)
                           EXPECT_EQ(device.IsoIn(kAudioInEndpoint, 1000, m, packet).response,
                                     Response::Ack);
                       EXPECT_EQ(device.IsoIn(kAudioInEndpoint, 1000, 4, packet).response,
                                 Response::NoResponse);
                   }},
        VanishCase{
            "OnDemand", 2, {}, [](QuintaraDevice& device, DeviceHost&) { device.Vanish(); }}),
    [](const testing::TestParamInfo<VanishCase>& info) { return info.param.name; });

} // namespace
} // namespace peers::quintara::test
