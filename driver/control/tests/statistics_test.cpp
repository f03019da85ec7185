// The statistics snapshot as a reader sees it: a live snapshot while streaming, read field by
// field at the offsets of the published layout (never through the driver's own structures),
// the clear, the DSD rates, and the slot limits of the writer.
#include <cstring>
#include <string>
#include <vector>

#include "driver/control/statistics_writer.h"
#include "driver/control/tests/asio_client.h"
#include "driver/control/tests/statistics_reader.h"
#include "driver/core/kernel_driver.h"
#include "driver/stream/tests/streaming_service.h"

namespace control_test {
namespace {

using stream_test::kRunning;
using stream_test::Service;

class StatisticsTest : public ControlTest {
protected:
    // One interface; the program is the service (ASIO channels and one capture sound device
    // loaded, streaming at `rate`) and an ASIO client with one input whose switching runs.
    void Streaming(ULONG rate, const std::function<void(Service&, AsioClient&)>& body) {
        port_ = Plug(driver_test::ApplicationDevice());
        ASSERT_EQ(StateOf(port_), driver_test::DeviceState::Started);
        EXPECT_EQ(
            Run(u"spy.exe",
                [&] {
                    Service service;
                    const ULONGLONG device = DeviceList().Devices[0].DeviceId;
                    EXPECT_EQ(Call(service.Server(), ZENTOR_IOCTL_OPEN_DEVICE, &device, 8), 0u);
                    const ZENTOR_ASIO_CHANNEL_CONFIG channels = TestChannels();
                    EXPECT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_ASIO_CHANNELS, &channels,
                                   sizeof channels),
                              0u);
                    ZENTOR_SOUND_DEVICE_CONFIG sound{};
                    sound.CaptureCount = 1;
                    sound.Capture[0].PortType = ZENTOR_PORT_TYPE_I2S;
                    sound.Capture[0].PairCount = 2;
                    sound.Capture[0].PortIndex[1] = 1;
                    const std::u16string name = u"Line In 1/2 and 3/4";
                    name.copy(sound.Capture[0].Name, name.size());
                    EXPECT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_SOUND_DEVICES, &sound,
                                   sizeof sound),
                              0u);
                    ULONG r = rate;
                    EXPECT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_SAMPLE_RATE, &r, sizeof r),
                              0u);
                    service.BringTo(kRunning);
                    AsioClient asio;
                    const ChannelIds ids = ListChannels(asio.Handle());
                    // I2S input 1 at a PCM rate, the DSD input at a DSD rate.
                    const ULONGLONG id = ids.inputs[ZentorFrameRate(rate) != rate ? 2 : 0];
                    EXPECT_EQ(asio.Enable(id), 0u);
                    EXPECT_EQ(asio.Attach(id, asio.NewBuffer(1024), 1024), 0u);
                    EXPECT_EQ(asio.Setup(256), 0u);
                    EXPECT_EQ(asio.Start(), 0u);
                    Sleep(200);
                    body(service, asio);
                    asio.Close();
                    service.BringDown();
                    return 0u;
                }),
            0u);
    }

    unsigned port_ = 0;
};

// A snapshot while streaming at 48 kHz, field by field: the header, the device, both
// streams (measurements -1), every port followed by its two halves, the ASIO channels and
// the sound device with their names, and the running ASIO host.
TEST_F(StatisticsTest, ALiveSnapshotHasEveryObjectAtItsPlace) {
    Streaming(48000, [&](Service& service, AsioClient&) {
        const Snapshot s = Take(service.Server(), false);
        ASSERT_EQ(s.Size(), kSnapshotBytes);
        EXPECT_EQ(s.U32(0), ULONG(Driver()->ConfigurationGeneration()));
        EXPECT_EQ(s.U32(4), 0u);

        const ULONGLONG device = DeviceList().Devices[0].DeviceId;
        ASSERT_EQ(s.Count(kDevices), 1u);
        const size_t d = s.Record(kDevices, 0);
        EXPECT_EQ(s.U64(d), device);
        EXPECT_EQ(s.U32(d + 8), ULONG(FunctionDevice(port_)->VendorId()));
        EXPECT_EQ(s.U32(d + 12), ULONG(FunctionDevice(port_)->ProductId()));
        EXPECT_EQ(s.Text(d + 24, 20), std::u16string(FunctionDevice(port_)->Serial()));
        EXPECT_EQ(s.U32(d + 64), ULONG(Device(port_).State().stage)) << "the firmware's stage";
        EXPECT_EQ(s.U32(d + 80), 1u) << "high speed";

        ASSERT_EQ(s.Count(kInStreams), 1u);
        ASSERT_EQ(s.Count(kOutStreams), 1u);
        for (const size_t at : {s.Record(kInStreams, 0), s.Record(kOutStreams, 0)}) {
            EXPECT_EQ(s.U64(at), device);
            EXPECT_EQ(s.U32(at + 8), 48000u);
            EXPECT_GT(s.U32(at + 12), 1000u) << "data packets";
            EXPECT_GT(s.U32(at + 20), 10u) << "transfers";
            EXPECT_EQ(s.U32(at + 28), 2u) << "transfers in flight";
            EXPECT_GT(s.U32(at + 36), 0u) << "data block";
            for (size_t m = 60; m <= 92; m += 4)
                EXPECT_EQ(s.I32(at + m), -1) << "measurement at " << m;
        }
        EXPECT_EQ(s.U32(s.Record(kInStreams, 0) + 96), 2u) << "continuous";
        // One deframer record per S/PDIF input port, naming that port as its parent.
        ULONG spdifInputs = 0;
        for (ULONG p = 0; p < s.Count(kInputPorts); ++p) {
            const size_t port = s.Record(kInputPorts, p);
            if (s.U32(port + 24) != ULONG(ZENTOR_PORT_TYPE_SPDIF))
                continue;
            ASSERT_LT(spdifInputs, s.Count(kDeframers));
            const size_t deframer = s.Record(kDeframers, spdifInputs++);
            EXPECT_EQ(s.U64(deframer), s.U64(port)) << "parent";
            EXPECT_EQ(s.U64(deframer + 8), device);
            EXPECT_GT(s.U32(deframer + 28), 0u) << "processing calls";
            EXPECT_GT(s.U32(deframer + 52), 0u) << "output FIFO size";
            EXPECT_LE(s.U32(deframer + 40), 10000u) << "fill share";
        }
        EXPECT_EQ(s.Count(kDeframers), spdifInputs);
        EXPECT_GE(spdifInputs, 1u);

        // Each port, then its left and right half.
        ASSERT_GT(s.Count(kInputPorts), 1u);
        ASSERT_EQ(s.Count(kInputChannels), 2 * s.Count(kInputPorts));
        for (ULONG p = 0; p < s.Count(kInputPorts); ++p) {
            const size_t port = s.Record(kInputPorts, p);
            EXPECT_EQ(s.U64(port + 8), device);
            EXPECT_EQ(s.U32(port + 16), 1u);
            EXPECT_EQ(s.U32(port + 20), 2u);
            for (ULONG side = 0; side < 2; ++side) {
                const size_t half = s.Record(kInputChannels, 2 * p + side);
                EXPECT_EQ(s.U64(half + 8), s.U64(port)) << "parent";
                EXPECT_EQ(s.U64(half + 16), device);
                EXPECT_EQ(s.U32(half + 24), 1u);
                EXPECT_EQ(s.U32(half + 32), side);
                EXPECT_NE(s.U64(half), s.U64(port));
            }
        }
        const size_t firstPort = s.Record(kInputPorts, 0);
        EXPECT_EQ(s.U32(firstPort + 24), ULONG(ZENTOR_PORT_TYPE_I2S));
        EXPECT_EQ(s.U32(firstPort + 28), 0u);
        // I2S input 1: both halves carry an ASIO channel; input 0 and 1 a sound device.
        const size_t in1Left = s.Record(kInputChannels, 2);
        EXPECT_EQ(s.U32(in1Left + 28), 2u) << "data block offset";
        EXPECT_EQ(s.U32(in1Left + 36), 1u);
        EXPECT_EQ(s.U32(in1Left + 40), 1u);
        EXPECT_EQ(s.U32(s.Record(kInputChannels, 0) + 36), 0u);
        EXPECT_GT(s.Count(kOutputPorts), 0u);
        EXPECT_EQ(s.Count(kOutputChannels), 2 * s.Count(kOutputPorts));

        ASSERT_EQ(s.Count(kAsioInputs), 3u);
        ASSERT_EQ(s.Count(kAsioOutputs), 3u);
        const size_t asioIn = s.Record(kAsioInputs, 0);
        EXPECT_EQ(s.U64(asioIn + 8), device);
        EXPECT_EQ(s.U32(asioIn + 16), 1u);
        EXPECT_EQ(s.U32(asioIn + 20), 1u) << "linked";
        EXPECT_EQ(s.Text(asioIn + 24, 42), u"In 3");
        EXPECT_EQ(s.U32(s.Record(kAsioInputs, 2) + 20), 0u) << "no DSD port at 48 kHz";
        EXPECT_EQ(s.Text(s.Record(kAsioOutputs, 2) + 24, 42), u"DSD Out");

        ASSERT_EQ(s.Count(kSoundInputs), 1u);
        EXPECT_EQ(s.Count(kSoundOutputs), 0u);
        const size_t sound = s.Record(kSoundInputs, 0);
        EXPECT_EQ(s.U32(sound + 16), 1u);
        EXPECT_EQ(s.U32(sound + 20), 1u);
        EXPECT_EQ(s.Text(sound + 24, 42), u"Line In 1/2 and 3/4");
        EXPECT_EQ(s.U32(sound + 108), 4u) << "channels";

        ASSERT_EQ(s.Count(kAsioHosts), 1u);
        const size_t host = s.Record(kAsioHosts, 0);
        EXPECT_EQ(s.U32(host + 0), 1u) << "inputs";
        EXPECT_EQ(s.U32(host + 4), 0u) << "outputs";
        EXPECT_EQ(s.U32(host + 8), 1u) << "running";
        EXPECT_GT(s.U32(host + 12), 30u) << "switches in 200 ms";
        EXPECT_EQ(s.U32(host + 16), 256u);
        EXPECT_EQ(s.U32(host + 20), 5333u);
        for (size_t m = 36; m <= 44; m += 4)
            EXPECT_EQ(s.I32(host + m), -1);

        for (const Section& section :
             {kDevices, kInStreams, kOutStreams, kDeframers, kInputChannels, kOutputChannels,
              kInputPorts, kOutputPorts, kAsioInputs, kAsioOutputs, kSoundInputs, kSoundOutputs,
              kMidiInputs, kMidiOutputs, kMidiInClients, kMidiOutClients, kAsioHosts})
            EXPECT_TRUE(s.FreeSlotsZero(section)) << "section at " << section.count;
    });
}

// A clear returns the counters as they were; the next snapshot, taken before any time has
// passed, shows them from zero (the measurements still -1, the ASIO host's switches 0).
TEST_F(StatisticsTest, AClearReturnsTheOldValuesThenZeroes) {
    Streaming(48000, [&](Service& service, AsioClient&) {
        const Snapshot before = Take(service.Server(), true);
        const Snapshot after = Take(service.Server(), false);
        const size_t in = before.Record(kInStreams, 0);
        EXPECT_GT(before.U32(in + 12), 1000u);
        EXPECT_EQ(after.U32(in + 12), 0u) << "data packets";
        EXPECT_EQ(after.U32(in + 20), 0u) << "transfers";
        EXPECT_EQ(after.I32(in + 60), -1);
        EXPECT_EQ(after.U32(in + 8), 48000u) << "the rate is live";
        const size_t host = before.Record(kAsioHosts, 0);
        EXPECT_GT(before.U32(host + 12), 30u);
        EXPECT_EQ(after.U32(after.Record(kAsioHosts, 0) + 12), 0u);
        EXPECT_EQ(after.U32(after.Record(kAsioHosts, 0) + 8), 1u) << "still running";
    });
}

// At a DSD rate the streams report the frame rate (DSD64 as 44100); once the ASIO client
// stops, no host record is left.
TEST_F(StatisticsTest, DsdRatesAreReportedAsFrameRates) {
    Streaming(ZENTOR_RATE_DSD64, [&](Service& service, AsioClient& asio) {
        const Snapshot s = Take(service.Server(), false);
        EXPECT_EQ(s.U32(s.Record(kInStreams, 0) + 8), 44100u);
        EXPECT_EQ(s.U32(s.Record(kOutStreams, 0) + 8), 44100u);
        EXPECT_EQ(s.U32(s.Record(kAsioInputs, 2) + 20), 1u) << "the DSD port exists";
        EXPECT_EQ(asio.Stop(), 0u);
        EXPECT_EQ(Take(service.Server(), false).Count(kAsioHosts), 0u);
    });
}

// Five interfaces: the device section holds the first four of the device list, in its order,
// and the fifth is left out.
TEST_F(StatisticsTest, AFifthDeviceIsLeftOut) {
    for (UCHAR serial = 1; serial <= 5; ++serial)
        ASSERT_EQ(StateOf(Plug(driver_test::ApplicationDevice(serial))),
                  driver_test::DeviceState::Started);
    const ZENTOR_DEVICE_LIST list = DeviceList();
    ASSERT_EQ(list.Count, 5u);
    std::vector<UCHAR> bytes;
    EXPECT_EQ(Run(u"spy.exe",
                  [&] {
                      HANDLE handle = Open();
                      bytes = Take(handle, false).Bytes();
                      CloseHandle(handle);
                      return 0u;
                  }),
              0u);
    const Snapshot s(std::move(bytes));
    ASSERT_EQ(s.Count(kDevices), 4u);
    for (ULONG i = 0; i < 4; ++i) {
        const ULONGLONG id = list.Devices[i].DeviceId; // a packed record: read by value
        EXPECT_EQ(s.U64(s.Record(kDevices, i)), id) << i;
    }
    EXPECT_TRUE(s.FreeSlotsZero(kDevices));
}

// A full section drops further records and keeps its count at the slot number; nothing is
// written past it. Strings are cut to their field and terminated.
TEST(StatisticsWriterTest, AFullSectionDropsRecordsAndStringsAreCut) {
    std::vector<UCHAR> image(sizeof(ZENTOR_STATISTICS), 0);
    auto* snapshot = reinterpret_cast<ZENTOR_STATISTICS*>(image.data());
    StatisticsWriter writer(snapshot, false);
    ZENTOR_STAT_DEVICE device{};
    std::memset(&device, 0xEE, sizeof device);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(QX_STAT_PUT(writer, Devices, device), i < 4) << "device " << i;
    const Snapshot s(image);
    EXPECT_EQ(s.Count(kDevices), 4u);
    EXPECT_EQ(s.U32(kInStreams.count), 0u) << "the next section untouched";
    EXPECT_EQ(s.U64(s.Record(kDevices, 3)), 0xEEEEEEEEEEEEEEEEull);

    ZENTOR_STAT_ASIO_CHANNEL channel{};
    std::memset(&channel, 0xEE, sizeof channel);
    const std::u16string longName(60, u'x');
    QX_STAT_STRING(channel, Name, longName.c_str(), ULONG(longName.size()));
    const std::u16string shortName = u"Mic";
    ZENTOR_STAT_ASIO_CHANNEL other{};
    std::memset(&other, 0xEE, sizeof other);
    QX_STAT_STRING(other, Name, shortName.c_str(), ULONG(shortName.size()));
    EXPECT_TRUE(QX_STAT_PUT(writer, AsioInputs, channel));
    EXPECT_TRUE(QX_STAT_PUT(writer, AsioInputs, other));
    const Snapshot t(image);
    EXPECT_EQ(t.Text(t.Record(kAsioInputs, 0) + 24, 42), std::u16string(41, u'x'));
    EXPECT_EQ(t.U32(t.Record(kAsioInputs, 0) + 24 + 82) & 0xFFFF, 0u)
        << "the last unit is the terminator";
    EXPECT_EQ(t.Text(t.Record(kAsioInputs, 1) + 24, 42), u"Mic");
    for (size_t unit = 3; unit < 42; ++unit)
        EXPECT_EQ(t.U32(t.Record(kAsioInputs, 1) + 24 + 2 * unit) & 0xFFFF, 0u) << unit;
}

} // namespace
} // namespace control_test
