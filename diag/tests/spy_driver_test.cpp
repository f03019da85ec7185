// The spy client against the real driver on a machine: the driver is a build without
// tracing, so the trace-mask requests fail and the mask reads 0; the statistics snapshot with
// and without clear while an interface streams.
#include <gtest/gtest.h>

#include "diag/spy_snapshot.h"
#include "diag/zentor_spy_driver.h"
#include "driver/stream/tests/streaming_service.h"

namespace {

using control_test::ControlTest;
using stream_test::kRunning;
using stream_test::Service;

constexpr const WCHAR* kName = ZENTOR_INTERFACE_GUID_STRING;

class SpyDriverTest : public ControlTest {};

// The IN stream's record of a snapshot: its data packets, and its first measurement field.
struct InStream {
    ULONG dataPackets;
    LONG minPacketSize;
};
InStream InStreamOf(const ZENTOR_STATISTICS& s) {
    InStream in{};
    const void* record = StatRecord(s, StatSection::InStreams, 0);
    EXPECT_NE(record, nullptr);
    if (record != nullptr) {
        const auto* bytes = static_cast<const UCHAR*>(record);
        std::memcpy(&in.dataPackets, bytes + 12, 4);
        std::memcpy(&in.minPacketSize, bytes + 60, 4);
    }
    return in;
}

TEST_F(SpyDriverTest, TheTraceMaskIsRefusedByABuildWithoutTracing) {
    Plug(driver_test::ApplicationDevice());
    EXPECT_EQ(Run(u"zentorspy.exe",
                  [] {
                      ZentorSpyDriver spy;
                      EXPECT_FALSE(spy.IsDebugBuild()) << "closed";
                      EXPECT_EQ(spy.Open(kName, false, false), 0u);
                      EXPECT_FALSE(spy.IsDebugBuild());
                      ULONG mask = 0xFFFFFFFF;
                      EXPECT_NE(spy.GetTraceMask(mask), 0u);
                      EXPECT_EQ(mask, 0u) << "0 when the read fails";
                      EXPECT_NE(spy.SetTraceMask(0x5), 0u);
                      EXPECT_NE(spy.SaveTraceMask(), 0u);
                      spy.Close();
                      EXPECT_EQ(spy.GetTraceMask(mask), ZENTOR_STATUS_NOT_OPENED);
                      ZENTOR_STATISTICS snapshot{};
                      EXPECT_EQ(spy.GetStatistics(&snapshot, false), ZENTOR_STATUS_NOT_OPENED);
                      return 0u;
                  }),
              0u);
}

// Reading without clear leaves the counters running; a clear returns them and the next read
// shows only what came since (measurements back at "none").
TEST_F(SpyDriverTest, StatisticsAreReadWithAndWithoutClear) {
    Plug(driver_test::ApplicationDevice());
    EXPECT_EQ(
        Run(u"zentorspy.exe",
            [this] {
                Service service;
                const ULONGLONG device = DeviceList().Devices[0].DeviceId;
                EXPECT_EQ(
                    control_test::Call(service.Server(), ZENTOR_IOCTL_OPEN_DEVICE, &device, 8), 0u);
                service.BringTo(kRunning);
                ZentorSpyDriver spy;
                EXPECT_EQ(spy.Open(kName, false, false), 0u);
                auto first = std::make_unique<ZENTOR_STATISTICS>();
                auto second = std::make_unique<ZENTOR_STATISTICS>();
                Sleep(100);
                EXPECT_EQ(spy.GetStatistics(first.get(), false), 0u);
                Sleep(100);
                EXPECT_EQ(spy.GetStatistics(second.get(), false), 0u);
                EXPECT_EQ(StatRecordCount(*first, StatSection::Devices), 1u);
                EXPECT_GT(InStreamOf(*first).dataPackets, 500u);
                EXPECT_GT(InStreamOf(*second).dataPackets, InStreamOf(*first).dataPackets + 500)
                    << "not cleared by a read without clear";
                Sleep(100);
                EXPECT_EQ(spy.GetStatistics(first.get(), true), 0u);
                EXPECT_GT(InStreamOf(*first).dataPackets, InStreamOf(*second).dataPackets)
                    << "the clear returns the counters as they were";
                EXPECT_EQ(spy.GetStatistics(second.get(), true), 0u);
                EXPECT_LT(InStreamOf(*second).dataPackets, 50u) << "only what came since the clear";
                EXPECT_EQ(InStreamOf(*second).minPacketSize, -1);
                spy.Close();
                service.BringDown();
                return 0u;
            }),
        0u);
}

} // namespace
