// The descriptors of every boot stage and speed, byte for byte, and the malformed bytes each
// descriptor fault switch promises.
#include <gtest/gtest.h>
#include <ostream>

#include <vector>

#include "device_host.h"

namespace peers::quintara::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::usb::Response;
using platform::usb::Speed;

const Bytes kDevice{18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x51, 0x3A, 0x10, 0x05, 0x00, 0x01, 1, 2, 3, 1};

const Bytes kRomConfig{9, 2, 18, 0, 1, 1, 0, 0x80, 250, 9, 4, 0, 0, 0, 0xFF, 0, 0, 0};

const Bytes kBootLoaderConfigHigh{9, 2,    25, 0, 1, 1, 0, 0x80, 250,  9,    4,    0, 0,
                                  1, 0xFF, 0,  0, 0, 7, 5, 0x02, 0x02, 0x00, 0x02, 0};

const Bytes kApplicationConfigFull{9,  2, 32, 0,    1, 1,    0,    0x80, 250, 9,    4,
                                   0,  0, 2,  0xFF, 0, 0,    0,    7,    5,   0x01, 0x03,
                                   64, 0, 1,  7,    5, 0x81, 0x03, 64,   0,   1};

// The application's high-speed configuration with endpoint sizes (IN, OUT) of 100 x alt
// and 10 x alt.
Bytes ApplicationConfigHigh() {
    Bytes b{9,    2,  179, 0, 2, 1, 0,    0x80, 250, 9, 4, 0, 0, 2, 0xFF, 0, 0,    0, 7, 5, 0x01,
            0x03, 64, 0,   4, 7, 5, 0x81, 0x03, 64,  0, 4, 9, 4, 1, 0,    0, 0xFF, 0, 0, 0};
    for (std::uint8_t alt = 1; alt <= 6; ++alt) {
        const auto in = static_cast<std::uint16_t>(100 * alt),
                   out = static_cast<std::uint16_t>(10 * alt);
        b.insert(b.end(), {9, 4, 1, alt, 2, 0xFF, 0, 0, 0});
        b.insert(b.end(), {7, 5, 0x02, 0x05, std::uint8_t(out), std::uint8_t(out >> 8), 1});
        b.insert(b.end(), {7, 5, 0x86, 0x05, std::uint8_t(in), std::uint8_t(in >> 8), 1});
    }
    return b;
}

EndpointConfig TestEndpoints() {
    EndpointConfig e{};
    for (std::uint16_t alt = 1; alt <= 6; ++alt)
        e[alt - 1] = {static_cast<std::uint16_t>(100 * alt), static_cast<std::uint16_t>(10 * alt)};
    return e;
}

QuintaraConfig Config(std::uint8_t stage, Speed speed) {
    QuintaraConfig c;
    c.stage = stage;
    c.speed = speed;
    c.endpointConfig = TestEndpoints();
    return c;
}

Bytes Utf16Descriptor(std::u16string_view text) {
    Bytes b{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (const char16_t c : text) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

struct LayoutCase {
    const char* name;
    std::uint8_t stage;
    Speed speed;
    Bytes configuration;
    Bytes otherSpeed; // with type 7
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Descriptors : public testing::TestWithParam<LayoutCase> {};

TEST_P(Descriptors, DescribeTheRunningCodeAtItsSpeed) {
    const LayoutCase& c = GetParam();
    QuintaraDevice device(Config(c.stage, c.speed));
    DeviceHost host(device);
    EXPECT_EQ(device.GetSpeed(), c.speed);
    EXPECT_EQ(host.GetDescriptor(usb_desc::kDevice, 0, 64).data, kDevice);
    EXPECT_EQ(host.GetDescriptor(usb_desc::kConfiguration, 0, 4096).data, c.configuration);
    EXPECT_EQ(host.GetDescriptor(usb_desc::kOtherSpeedConfiguration, 0, 4096).data, c.otherSpeed);
    EXPECT_EQ(host.GetDescriptor(usb_desc::kDeviceQualifier, 0, 64).data,
              (Bytes{10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0}));
    // The first 9 bytes, as a host reads them before the whole configuration.
    EXPECT_EQ(host.GetDescriptor(usb_desc::kConfiguration, 0, 9).data,
              Bytes(c.configuration.begin(), c.configuration.begin() + 9));
    EXPECT_EQ(host.GetDescriptor(usb_desc::kConfiguration, 1, 9).response, Response::Stall);
}

Bytes AsOtherSpeed(Bytes b) {
    b[1] = usb_desc::kOtherSpeedConfiguration;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Descriptors,
    testing::Values(LayoutCase{"RomHigh", 1, Speed::High, kRomConfig, AsOtherSpeed(kRomConfig)},
                    LayoutCase{"ParkedFull", 5, Speed::Full, kRomConfig, AsOtherSpeed(kRomConfig)},
                    LayoutCase{"BootLoaderHigh", 2, Speed::High, kBootLoaderConfigHigh,
                               AsOtherSpeed({9, 2,    25, 0, 1, 1, 0, 0x80, 250,  9,  4, 0, 0,
                                             1, 0xFF, 0,  0, 0, 7, 5, 0x02, 0x02, 64, 0, 0})},
                    LayoutCase{"ApplicationHigh", 3, Speed::High, ApplicationConfigHigh(),
                               AsOtherSpeed(kApplicationConfigFull)},
                    LayoutCase{"LaterApplicationFull", 4, Speed::Full, kApplicationConfigFull,
                               AsOtherSpeed(ApplicationConfigHigh())}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(DescriptorStrings, NameTheProductAndTheSerialNumberAtEveryStage) {
    for (const std::uint8_t stage : {1, 2, 3, 4, 5}) {
        QuintaraDevice device(Config(stage, Speed::High));
        DeviceHost host(device);
        EXPECT_EQ(host.GetDescriptor(3, 0, 255).data, (Bytes{4, 3, 0x09, 0x04}));
        EXPECT_EQ(host.GetDescriptor(3, 1, 255).data, Utf16Descriptor(u"Quintara"));
        EXPECT_EQ(host.GetDescriptor(3, 2, 255).data, Utf16Descriptor(u"Quintara USB"));
        EXPECT_EQ(host.GetDescriptor(3, 3, 255).data, Utf16Descriptor(u"51A0000000000001"));
        EXPECT_EQ(host.GetDescriptor(3, 3, 10).data.size(), 10u);
        EXPECT_EQ(host.GetDescriptor(3, 4, 255).response, Response::Stall);
        EXPECT_EQ(host.GetDescriptor(usb_desc::kDevice, 0, 18).data, kDevice);
    }
}

struct FaultCase {
    const char* name;
    DescriptorFaultKind kind;
    std::uint32_t value;
    std::uint8_t type;
    std::uint8_t index;
    std::uint16_t length;
    Bytes expected;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes With(Bytes b, std::size_t at, std::initializer_list<std::uint8_t> values) {
    for (const std::uint8_t v : values)
        b[at++] = v;
    return b;
}

Bytes First(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

class DescriptorFaultSwitch : public testing::TestWithParam<FaultCase> {};

TEST_P(DescriptorFaultSwitch, SendsExactlyTheMalformedBytes) {
    const FaultCase& c = GetParam();
    QuintaraDevice device(Config(boot_stage::kApplication, Speed::High));
    DeviceHost host(device);
    device.SetDescriptorFault(c.kind, c.value);
    const Answer a = host.GetDescriptor(c.type, c.index, c.length);
    ASSERT_TRUE(a.Ack());
    EXPECT_EQ(a.data, c.expected);
    EXPECT_EQ(a.length, c.expected.size());
    // Cleared, the descriptor is whole again.
    device.ClearDescriptorFault(c.kind);
    EXPECT_NE(host.GetDescriptor(c.type, c.index, c.length).data, c.expected);
}

const Bytes kApp = ApplicationConfigHigh();

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorFaultSwitch,
    testing::Values(FaultCase{"DeviceDescriptorCut", DescriptorFaultKind::DeviceShort, 8, 1, 0, 18,
                              First(kDevice, 8)},
                    FaultCase{"ConfigurationHeaderCut", DescriptorFaultKind::ConfigurationShort, 7,
                              2, 0, 9, First(kApp, 7)},
                    FaultCase{"ConfigurationBodyCut", DescriptorFaultKind::ConfigurationShort, 100,
                              2, 0, 179, First(kApp, 100)},
                    FaultCase{"TotalLengthBelowTheHeader", DescriptorFaultKind::TotalLength, 8, 2,
                              0, 9, With(First(kApp, 9), 2, {8, 0})},
                    FaultCase{"TotalLengthAboveTheLimit", DescriptorFaultKind::TotalLength, 4097, 2,
                              0, 9, With(First(kApp, 9), 2, {0x01, 0x10})},
                    FaultCase{"TotalLengthLargerThanWhatIsSent", DescriptorFaultKind::TotalLength,
                              200, 2, 0, 200, With(kApp, 2, {200, 0})},
                    FaultCase{"TotalLengthSmallerThanTheDescriptors",
                              DescriptorFaultKind::TotalLength, 40, 2, 0, 40,
                              With(First(kApp, 40), 2, {40, 0})},
                    FaultCase{"MoreInterfacesDeclared", DescriptorFaultKind::InterfaceCount, 3, 2,
                              0, 179, With(kApp, 4, {3})},
                    FaultCase{"MoreEndpointsDeclared", DescriptorFaultKind::EndpointCount, 5, 2, 0,
                              179, With(kApp, 13, {5})},
                    FaultCase{"ShortEndpointDescriptor", DescriptorFaultKind::EndpointLength, 1, 2,
                              0, 179, With(kApp, 18, {1})},
                    FaultCase{"OtherSpeedConfigurationToo", DescriptorFaultKind::InterfaceCount, 0,
                              7, 0, 9,
                              With(First(AsOtherSpeed(kApplicationConfigFull), 9), 4, {0})},
                    FaultCase{"NoFirmwareStringTable", DescriptorFaultKind::NoLanguages, 0, 3, 0,
                              16, Bytes{2, 3}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

} // namespace
} // namespace peers::quintara::test
