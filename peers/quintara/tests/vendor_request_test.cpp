// Every vendor request as the code of each stage answers it: lengths, short answers and
// refusals, the records' contents, the scratch store, and the control fault switches.
#include <gtest/gtest.h>
#include <ostream>

#include <vector>

#include "device_host.h"

namespace peers::quintara::test {
namespace {

using platform::usb::Response;

struct RequestCase {
    const char* name;
    std::uint8_t stage;
    bool in;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length; // IN: wLength; OUT: data bytes
    Response response;
    std::size_t answered;             // bytes sent or accepted
    std::vector<std::uint8_t> prefix; // IN: the first bytes sent
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class VendorRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(VendorRequest, AnswersAsTheRunningCodeDoes) {
    const RequestCase& c = GetParam();
    QuintaraConfig config;
    config.stage = c.stage;
    QuintaraDevice device(config);
    DeviceHost host(device);
    ASSERT_TRUE(host.SetConfiguration(1).Ack());
    std::vector<std::uint8_t> out(c.length, 0x01);
    const Answer a = c.in ? host.VendorIn(c.request, c.length, c.value, c.index)
                          : host.VendorOut(c.request, out, c.value, c.index);
    EXPECT_EQ(a.response, c.response);
    if (c.response != Response::Ack)
        return;
    EXPECT_EQ(a.length, c.answered);
    ASSERT_GE(a.data.size(), c.prefix.size());
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), a.data.begin()));
}

const std::vector<std::uint8_t> kRomStatus{0xEB, 0xAA, 0x55, 1, 1, 1, 0, 0};
const std::vector<std::uint8_t> kAppStatus{0xEB, 0xAA, 0x55, 3, 1, 1, 35, 16};

INSTANTIATE_TEST_SUITE_P(
    Cases, VendorRequest,
    testing::Values(
        RequestCase{"BootStatusWhole", 1, true, 0x01, 0, 0, 8, Response::Ack, 8, kRomStatus},
        RequestCase{
            "BootStatusCutToWLength", 1, true, 0x01, 0, 0, 3, Response::Ack, 3, {0xEB, 0xAA, 0x55}},
        RequestCase{"BootStatusLongerWLength", 3, true, 0x01, 0, 0, 64, Response::Ack, 8,
                    kAppStatus},
        RequestCase{"BootStatusAsOutStalls", 1, false, 0x01, 0, 0, 0, Response::Stall, 0, {}},
        RequestCase{"DeviceInfoWhole", 2, true, 0x03, 0, 0, 128, Response::Ack, 128, {128, 0, 1}},
        RequestCase{"DeviceInfoShortWLength", 5, true, 0x03, 0, 0, 100, Response::Ack, 100, {}},
        RequestCase{"ReadyOfTheApplication", 3, true, 0x02, 0, 0, 1, Response::Ack, 1, {0}},
        RequestCase{"ReadyOfALaterApplication", 4, true, 0x02, 0, 0, 1, Response::Ack, 1, {0}},
        RequestCase{"ReadyOfTheBootLoaderStalls", 2, true, 0x02, 0, 0, 1, Response::Stall, 0, {}},
        RequestCase{"VendorCommand", 3, false, 0x04, 0, 0, 0, Response::Ack, 0, {}},
        RequestCase{"VendorCommandInTheRomStalls", 1, false, 0x04, 0, 0, 0, Response::Stall, 0, {}},
        RequestCase{"FpgaStartOfTheBootLoader", 2, false, 0x08, 0, 0, 0, Response::Ack, 0, {}},
        RequestCase{
            "FpgaStartOfTheApplicationStalls", 3, false, 0x08, 0, 0, 0, Response::Stall, 0, {}},
        RequestCase{"FpgaEndWithoutStartStalls", 2, false, 0x09, 0, 0, 0, Response::Stall, 0, {}},
        RequestCase{"ScratchRead32", 3, true, 0x10, 0, 0, 32, Response::Ack, 32, {0, 0, 0}},
        RequestCase{
            "ScratchReadRunningPastTheEnd", 3, true, 0x10, 0, 1000, 32, Response::Ack, 24, {}},
        RequestCase{"ScratchReadAtTheEnd", 3, true, 0x10, 0, 1024, 32, Response::Ack, 0, {}},
        RequestCase{"ScratchReadOfNothingStalls", 3, true, 0x10, 0, 0, 0, Response::Stall, 0, {}},
        RequestCase{"ScratchReadOf33Stalls", 3, true, 0x10, 0, 0, 33, Response::Stall, 0, {}},
        RequestCase{
            "ScratchReadInTheBootLoaderStalls", 2, true, 0x10, 0, 0, 4, Response::Stall, 0, {}},
        RequestCase{"ScratchWrite1", 4, false, 0x11, 0, 5, 1, Response::Ack, 1, {}},
        RequestCase{
            "ScratchWriteRunningPastTheEnd", 3, false, 0x11, 0, 1020, 32, Response::Ack, 4, {}},
        RequestCase{"ScratchWriteOf33Stalls", 3, false, 0x11, 0, 0, 33, Response::Stall, 0, {}},
        RequestCase{"CpuHoldInTheRom", 1, false, 0xA0, 0xE600, 0, 1, Response::Ack, 1, {}},
        RequestCase{
            "CpuControlOfTwoBytesStalls", 1, false, 0xA0, 0xE600, 0, 2, Response::Stall, 0, {}},
        RequestCase{"RamReadStalls", 1, true, 0xA0, 0x0100, 0, 16, Response::Stall, 0, {}},
        RequestCase{"ApplicationCpuControl", 3, false, 0xB0, 0xE600, 0, 1, Response::Ack, 1, {}},
        RequestCase{"ApplicationCpuControlElsewhereStalls",
                    3,
                    false,
                    0xB0,
                    0x1234,
                    0,
                    1,
                    Response::Stall,
                    0,
                    {}},
        RequestCase{"ApplicationCpuControlInTheBootLoaderStalls",
                    2,
                    false,
                    0xB0,
                    0xE600,
                    0,
                    1,
                    Response::Stall,
                    0,
                    {}},
        RequestCase{
            "ParkedRestartElsewhereStalls", 3, false, 0xC0, 0xE600, 0, 1, Response::Stall, 0, {}},
        RequestCase{"UnknownRequestStalls", 3, true, 0x55, 0, 0, 4, Response::Stall, 0, {}}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(VendorRequests, TheDeviceInfoRecordCarriesIdentitySerialAndBoardId) {
    QuintaraConfig config;
    config.identityWords = {0x1111, 0x2222, 0x3333};
    config.serial = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03};
    config.boardId = 0x00001A2B;
    QuintaraDevice device(config);
    DeviceHost host(device);
    const auto record = host.VendorIn(vendor_request::kDeviceInfo, 128).data;
    ASSERT_EQ(record.size(), 128u);
    const std::vector<std::uint8_t> identity(record.begin() + 8, record.begin() + 14);
    EXPECT_EQ(identity, (std::vector<std::uint8_t>{0x11, 0x11, 0x22, 0x22, 0x33, 0x33}));
    const std::vector<std::uint8_t> serial(record.begin() + 16, record.begin() + 24);
    EXPECT_EQ(serial, (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3}));
    const std::vector<std::uint8_t> board(record.begin() + 88, record.begin() + 92);
    EXPECT_EQ(board, (std::vector<std::uint8_t>{0x2B, 0x1A, 0, 0}));
    EXPECT_EQ(device.Serial(), u"DEADBEEF00010203");
}

TEST(VendorRequests, TheScratchStoreKeepsWhatWasWrittenUntilPowerIsLost) {
    QuintaraConfig config;
    config.stage = boot_stage::kApplication;
    QuintaraDevice device(config);
    DeviceHost host(device);
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(host.VendorOut(vendor_request::kScratchWrite, bytes, 0, 1010).length, 14u);
    EXPECT_EQ(host.VendorOut(vendor_request::kScratchWrite, bytes, 0, 7).length, 32u);
    const auto back = host.VendorIn(vendor_request::kScratchRead, 32, 0, 7).data;
    EXPECT_EQ(back, bytes);
    const auto tail = host.VendorIn(vendor_request::kScratchRead, 32, 0, 1010).data;
    EXPECT_EQ(tail, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 14));
    host.Detach();
    host.Attach();
    EXPECT_EQ(host.VendorIn(vendor_request::kScratchRead, 4, 0, 7).data,
              std::vector<std::uint8_t>(4, 0));
}

TEST(VendorRequests, BootFaultsChangeWhatTheRecordsSay) {
    QuintaraConfig config;
    config.stage = boot_stage::kApplication;
    QuintaraDevice device(config);
    DeviceHost host(device);
    device.SetBootFaults({true, true, 0});
    EXPECT_EQ(host.VendorIn(vendor_request::kBootStatus, 8).data,
              (std::vector<std::uint8_t>{0xEB, 0xAA, 0xAA, 3, 1, 1, 35, 16}));
    EXPECT_EQ(host.VendorIn(vendor_request::kReady, 1).data, std::vector<std::uint8_t>{1});
    device.SetBootFaults({});
    EXPECT_EQ(host.VendorIn(vendor_request::kReady, 1).data, std::vector<std::uint8_t>{0});
    BootFaults otherStage;
    otherStage.reportedStage = 7;
    device.SetBootFaults(otherStage);
    EXPECT_EQ(host.VendorIn(vendor_request::kBootStatus, 8).data,
              (std::vector<std::uint8_t>{0xEB, 0xAA, 0x55, 7, 1, 1, 35, 16}));
    EXPECT_EQ(host.VendorIn(vendor_request::kReady, 1).data, std::vector<std::uint8_t>{0})
        << "the application still runs";

    // An application without a configured FPGA is not ready either.
    config.fpgaLoaded = false;
    QuintaraDevice bare(config);
    DeviceHost bareHost(bare);
    EXPECT_EQ(bareHost.VendorIn(vendor_request::kReady, 1).data, std::vector<std::uint8_t>{1});
}

struct FaultCase {
    const char* name;
    ControlFault fault;
    bool in;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t length;
    Response response;
    std::size_t answered;
    std::uint32_t delayMs;
    bool cpuHeldAfter;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(ControlFaults, AffectTheirRequestForTheGivenTimesOnly) {
    const FaultCase& c = GetParam();
    QuintaraDevice device;
    DeviceHost host(device);
    device.AddControlFault(c.fault);
    auto issue = [&] {
        const std::vector<std::uint8_t> out(c.length, 1);
        return c.in ? host.Control(c.fault.type == RequestType::Vendor ? 0xC0 : 0x80, c.request,
                                   c.value, 0, c.length)
                    : host.Control(0x40, c.request, c.value, 0, c.length, out);
    };
    const Answer faulted = issue();
    EXPECT_EQ(faulted.response, c.response);
    EXPECT_EQ(faulted.length, c.answered);
    EXPECT_EQ(faulted.delayMs, c.delayMs);
    EXPECT_EQ(device.State().cpuHeld, c.cpuHeldAfter);
    // The fault was armed for one answer: the next one is normal.
    const Answer normal = issue();
    EXPECT_EQ(normal.response, Response::Ack);
    EXPECT_EQ(normal.delayMs, 0u);
    EXPECT_EQ(normal.length, c.in ? std::min<std::size_t>(c.length, 128) : c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFaults,
    testing::Values(FaultCase{"NeverAnswered",
                              {RequestType::Vendor, 0x03, ControlFaultKind::NoAnswer, 0, 1},
                              true,
                              0x03,
                              0,
                              128,
                              Response::NoResponse,
                              0,
                              0,
                              false},
                    FaultCase{"ShortIn",
                              {RequestType::Vendor, 0x03, ControlFaultKind::Short, 5, 1},
                              true,
                              0x03,
                              0,
                              128,
                              Response::Ack,
                              5,
                              0,
                              false},
                    FaultCase{"Stalled",
                              {RequestType::Vendor, 0x01, ControlFaultKind::Stall, 0, 1},
                              true,
                              0x01,
                              0,
                              8,
                              Response::Stall,
                              0,
                              0,
                              false},
                    FaultCase{"Late",
                              {RequestType::Vendor, 0x01, ControlFaultKind::Late, 600, 1},
                              true,
                              0x01,
                              0,
                              8,
                              Response::Ack,
                              8,
                              600,
                              false},
                    FaultCase{"ShortOutTakesNothing",
                              {RequestType::Vendor, 0xA0, ControlFaultKind::Short, 0, 1},
                              false,
                              0xA0,
                              0xE600,
                              1,
                              Response::Ack,
                              0,
                              0,
                              false},
                    FaultCase{"StandardRequestCut",
                              {RequestType::Standard, 6, ControlFaultKind::Short, 8, 1},
                              true,
                              6,
                              0x0100,
                              18,
                              Response::Ack,
                              8,
                              0,
                              false}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(VendorRequests, AFaultWithoutACountLastsUntilCleared) {
    QuintaraDevice device;
    DeviceHost host(device);
    device.AddControlFault({RequestType::Vendor, 0x01, ControlFaultKind::Stall, 0, 0});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host.VendorIn(0x01, 8).response, Response::Stall);
    EXPECT_TRUE(host.VendorIn(0x03, 128).Ack());
    device.ClearControlFaults();
    EXPECT_TRUE(host.VendorIn(0x01, 8).Ack());
}

TEST(VendorRequests, AFaultWithASkipLetsTheFirstMatchingRequestsThrough) {
    // The CPU is held by the first write and the release is refused: the device stays held.
    QuintaraDevice device;
    DeviceHost host(device);
    ControlFault fault{RequestType::Vendor, vendor_request::kRamWrite, ControlFaultKind::Stall, 0,
                       1};
    fault.skip = 1;
    device.AddControlFault(fault);
    EXPECT_TRUE(host.CpuHold(true).Ack());
    EXPECT_TRUE(host.VendorIn(0x01, 8).Ack()) << "another request does not count";
    EXPECT_EQ(host.CpuHold(false).response, Response::Stall);
    EXPECT_TRUE(device.State().cpuHeld);
    EXPECT_TRUE(host.CpuHold(false).Ack());
    EXPECT_FALSE(device.State().cpuHeld);
}

} // namespace
} // namespace peers::quintara::test
