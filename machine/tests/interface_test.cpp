// The emulated Quintara interface on the machine's USB bus, seen through a WDM test function
// driver: arrival without a driver, configuration and every alternate setting of the audio
// interface, isochronous streams with exact packet counts, descriptor faults byte for byte,
// a request the interface never answers, and surprise removal.
#include <gtest/gtest.h>
#include <ostream>

#include "machine/interface_watcher.h"
#include "machine/machine.h"
#include "peers/quintara/usb_descriptors.h"
#include "platform/kernel/faults.h"
#include "platform/usb/tests/usb_test_driver.h"
#include "platform/usb/usbiodef.h"

namespace machine_test {
namespace {

using machine::Machine;
using machine::PlugConfig;
using machine::PluggedInterface;
using platform::kernel::DeviceState;
using namespace peers::quintara;

constexpr char16_t kHardwareId[] = u"USB\\VID_3A51&PID_0510";
constexpr char16_t kInstance[] = u"USB\\VID_3A51&PID_0510\\51A0000000000001";
constexpr LONGLONG kTicksPerMs = platform::sched::kTicksPerMillisecond;

// Alternate setting k: IN packets of 100k + 4 bytes, OUT packets of 50k + 4 bytes.
EndpointConfig DistinctSizes() {
    EndpointConfig config{};
    for (std::uint16_t k = 1; k <= 6; ++k)
        config[k - 1] = {static_cast<std::uint16_t>(100 * k + 4),
                         static_cast<std::uint16_t>(50 * k + 4)};
    return config;
}

class InterfaceTest : public testing::Test {
protected:
    void SetUp() override {
        usbtest::Reset();
        machine_ = Machine::Create();
    }
    void TearDown() override {
        machine_.reset();
        platform::kernel::DisarmAllFaults();
    }
    Machine& M() { return *machine_; }
    LONGLONG NowTicks() { return M().Scheduler().Now(); }
    DeviceState StateOf(const PluggedInterface& device) {
        const auto info = M().Pnp().Find(M().InstancePathOf(device));
        return info ? info->state : DeviceState::Failed;
    }
    // A booted interface (application firmware) with the test driver started on it and its
    // configuration selected.
    usbtest::Function* Booted(PluggedInterface** plugged = nullptr) {
        usbtest::Install(kHardwareId);
        PlugConfig config;
        config.stage = boot_stage::kApplication;
        config.endpointConfig = DistinctSizes();
        PluggedInterface* device = M().Plug(config);
        if (plugged != nullptr)
            *plugged = device;
        if (device == nullptr ||
            !M().RunUntil([&] { return StateOf(*device) == DeviceState::Started; }, 5000))
            return nullptr;
        usbtest::Function* f = usbtest::Current();
        return f != nullptr && f->SelectConfiguration() == STATUS_SUCCESS ? f : nullptr;
    }
    // Booted, with the audio interface's first alternate setting and an IN stream running.
    usbtest::Function* Streaming(PluggedInterface** plugged) {
        usbtest::Function* f = Booted(plugged);
        if (f == nullptr || f->SelectAlternate(kStreamingInterface, 1) != STATUS_SUCCESS ||
            f->StartStream(f->Pipe(kAudioInEndpoint), 2, 32, 0) != STATUS_SUCCESS)
            return nullptr;
        return f;
    }

    std::unique_ptr<Machine> machine_;
};

TEST_F(InterfaceTest, AFreshInterfaceArrivesAndFindsNoDriver) {
    PluggedInterface* device = M().Plug();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(M().RunUntil([&] { return !M().Pnp().UnmatchedDevices().empty(); }, 5000));
    EXPECT_EQ(M().InstancePathOf(*device), kInstance);
    EXPECT_EQ(StateOf(*device), DeviceState::NoDriver);
    const auto events = M().PnpEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, machine::PnpEvent::Kind::Arrived);
    EXPECT_EQ(events[0].instancePath, kInstance);
    EXPECT_EQ(events[1].kind, machine::PnpEvent::Kind::NoDriver);
    EXPECT_EQ(M().Pnp().UnmatchedDevices()[0].hardwareIds,
              (std::vector<std::u16string>{u"USB\\VID_3A51&PID_0510&REV_0100", kHardwareId}));
}

TEST_F(InterfaceTest, TheDriverSelectsTheConfigurationAndEveryAlternateSettingAndBack) {
    PluggedInterface* device = nullptr;
    usbtest::Function* f = Booted(&device);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(device->Device().State().configuration, kConfigurationValue);
    EXPECT_EQ(f->Pipe(kMessageInEndpoint).type, UsbdPipeTypeInterrupt);
    EXPECT_EQ(f->Pipe(kMessageOutEndpoint).type, UsbdPipeTypeInterrupt);
    const EndpointConfig sizes = DistinctSizes();
    USBD_PIPE_HANDLE previousIn = nullptr;
    for (UCHAR alt = 1; alt <= 6; ++alt) {
        ASSERT_EQ(f->SelectAlternate(kStreamingInterface, alt), STATUS_SUCCESS) << int(alt);
        EXPECT_EQ(device->Device().State().alternateSetting, alt);
        const usbtest::PipeInfo in = f->Pipe(kAudioInEndpoint), out = f->Pipe(kAudioOutEndpoint);
        EXPECT_EQ(in.type, UsbdPipeTypeIsochronous);
        EXPECT_EQ(in.maxPacket, sizes[alt - 1].in);
        EXPECT_EQ(out.maxPacket, sizes[alt - 1].out);
        if (previousIn != nullptr) {
            EXPECT_EQ(f->AbortPipe(previousIn), STATUS_INVALID_PARAMETER)
                << "the previous setting's pipe handle is stale";
        }
        previousIn = in.handle;
    }
    ASSERT_EQ(f->SelectAlternate(kStreamingInterface, 0), STATUS_SUCCESS);
    EXPECT_EQ(device->Device().State().alternateSetting, 0);
    EXPECT_EQ(f->Pipe(kAudioInEndpoint).handle, nullptr);
    EXPECT_EQ(f->AbortPipe(previousIn), STATUS_INVALID_PARAMETER);
}

TEST_F(InterfaceTest, StreamingInAndOutCountsEveryPacketOnBothSides) {
    PluggedInterface* device = nullptr;
    usbtest::Function* f = Streaming(&device);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->StartStream(f->Pipe(kAudioOutEndpoint), 2, 32, 4), STATUS_SUCCESS);
    M().RunFor(500);
    f->StopStream(kAudioInEndpoint);
    f->StopStream(kAudioOutEndpoint);
    const auto in = f->Stats(kAudioInEndpoint), out = f->Stats(kAudioOutEndpoint);
    EXPECT_EQ(in.failedTransfers, 0u);
    EXPECT_EQ(out.failedTransfers, 0u);
    EXPECT_GE(in.transfersDone, 120u);
    EXPECT_EQ(in.packetsGood, in.transfersDone * 32);
    EXPECT_EQ(out.packetsGood, out.transfersDone * 32);
    EXPECT_GE(in.bytes, in.packetsGood * 4ull) << "every IN packet carries its header";
    std::uint64_t devicePacketsIn = 0, devicePacketsOut = 0;
    {
        auto parts = device->Device().Plane().Lock();
        devicePacketsIn = parts->audio.Stats().inPackets;
        devicePacketsOut = parts->audio.Stats().outPackets;
    }
    EXPECT_EQ(devicePacketsIn, in.packetsGood);
    EXPECT_EQ(devicePacketsOut, out.packetsGood);
}

struct DescriptorCase {
    const char* name;
    DescriptorFaultKind kind;
    std::uint32_t value;
    UCHAR type;
    USHORT asked;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << c.name;
}

class DescriptorFaults : public InterfaceTest,
                         public testing::WithParamInterface<DescriptorCase> {};

TEST_P(DescriptorFaults, ReachTheDriverByteForByte) {
    const DescriptorCase& c = GetParam();
    PluggedInterface* device = nullptr;
    usbtest::Function* f = Booted(&device);
    ASSERT_NE(f, nullptr);
    std::vector<std::uint8_t> expected =
        c.type == usb_desc::kDevice
            ? BuildDeviceDescriptor(
                  {kQuintaraVendorId, kQuintaraProductId, 0x0100, PlugConfig{}.serial})
            : BuildConfiguration(FirmwareLayout::Application, platform::usb::Speed::High,
                                 DistinctSizes());
    if (c.kind == DescriptorFaultKind::TotalLength) {
        expected[2] = static_cast<std::uint8_t>(c.value);
        expected[3] = static_cast<std::uint8_t>(c.value >> 8);
    } else {
        expected.resize(c.value);
    }
    device->Device().SetDescriptorFault(c.kind, c.value);
    std::vector<UCHAR> bytes(c.asked, 0xEE);
    ULONG got = 0;
    ASSERT_EQ(f->GetDescriptor(c.type, 0, 0, bytes.data(), c.asked, &got), STATUS_SUCCESS);
    ASSERT_EQ(got, expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + got), expected);
    EXPECT_EQ(bytes[got], 0xEE) << "nothing beyond what the device sent";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DescriptorFaults,
    testing::Values(DescriptorCase{"ShortDevice", DescriptorFaultKind::DeviceShort, 8,
                                   usb_desc::kDevice, 18},
                    DescriptorCase{"ShortConfiguration", DescriptorFaultKind::ConfigurationShort,
                                   20, usb_desc::kConfiguration, 1024},
                    DescriptorCase{"TotalLengthLargerThanSent", DescriptorFaultKind::TotalLength,
                                   900, usb_desc::kConfiguration, 1024}),
    [](const auto& info) { return info.param.name; });

TEST_F(InterfaceTest, ARequestTheInterfaceNeverAnswersEndsAtTheDriversTimeOut) {
    PluggedInterface* device = nullptr;
    usbtest::Function* f = Booted(&device);
    ASSERT_NE(f, nullptr);
    device->Device().AddControlFault({RequestType::Vendor, 0x10, ControlFaultKind::NoAnswer, 0, 1});
    UCHAR data[8] = {};
    const LONGLONG start = NowTicks();
    EXPECT_EQ(f->Vendor(true, 0x10, 0, 3, data, sizeof data, nullptr, 500), STATUS_IO_TIMEOUT);
    EXPECT_EQ(NowTicks() - start, 500 * kTicksPerMs);
    ULONG got = 0;
    EXPECT_EQ(f->Vendor(true, 0x10, 0, 3, data, sizeof data, &got, 500), STATUS_SUCCESS)
        << "the next request is answered";
    EXPECT_EQ(got, sizeof data);
}

// A program's notification window registered for USB devices hears the interface arrive and
// leave, named by its vendor and product as user mode opens it.
TEST_F(InterfaceTest, ANotificationWindowIsToldOfTheUsbDevicesArrivalAndRemoval) {
    machine::InterfaceWatcher watcher(M(), GUID_DEVINTERFACE_USB_DEVICE);
    PluggedInterface* device = nullptr;
    ASSERT_NE(Booted(&device), nullptr);
    ASSERT_TRUE(M().RunUntil([&] { return watcher.Notices().size() == 1; }, 5000));
    ASSERT_TRUE(M().Unplug(*device));
    ASSERT_TRUE(M().RunUntil([&] { return watcher.Notices().size() == 2; }, 5000));
    const auto notices = watcher.Notices();
    const std::u16string name =
        u"\\\\?\\USB#VID_3A51&PID_0510#51A0000000000001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    EXPECT_TRUE(notices[0].arrival);
    EXPECT_EQ(notices[0].name, name);
    EXPECT_FALSE(notices[1].arrival);
    EXPECT_EQ(notices[1].name, name);
    watcher.Stop();
}

TEST_F(InterfaceTest, SurpriseRemovalFailsThePendingTransfersAndRemovesTheDevice) {
    PluggedInterface* device = nullptr;
    usbtest::Function* f = Streaming(&device);
    ASSERT_NE(f, nullptr);
    M().RunFor(20);
    M().Scheduler().ArmHold(platform::usb::kHubReportHold);
    device->Device().Vanish();
    f->StopStream(kAudioInEndpoint);
    EXPECT_EQ(f->Stats(kAudioInEndpoint).lastIrpStatus, STATUS_DEVICE_NOT_CONNECTED);
    UCHAR data[4] = {};
    EXPECT_EQ(f->Vendor(true, 0x10, 0, 0, data, 4, nullptr), STATUS_DEVICE_NOT_CONNECTED);
    M().Scheduler().ReleaseHold(platform::usb::kHubReportHold);
    ASSERT_TRUE(M().RunUntil([] { return usbtest::Unloads() == 1; }, 5000));
    const auto events = M().PnpEvents();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].kind, machine::PnpEvent::Kind::Left);
    EXPECT_EQ(events[1].detail, "vanished");
    EXPECT_FALSE(M().Pnp().Find(kInstance).has_value());
}

TEST_F(InterfaceTest, ARestartedInterfaceComesBackAsTheSameInstanceAfterItsDelay) {
    usbtest::Install(kHardwareId);
    PlugConfig config;
    config.stage = boot_stage::kParked;
    config.reEnumerationDelayMs = 70;
    PluggedInterface* device = M().Plug(config);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(M().RunUntil([&] { return StateOf(*device) == DeviceState::Started; }, 5000));
    UCHAR restart = 1;
    ULONG taken = 0;
    EXPECT_EQ(usbtest::Current()->Vendor(false, 0xC0, 0xE600, 0, &restart, 1, &taken),
              STATUS_SUCCESS)
        << "the request that restarts the controller completes first";
    EXPECT_EQ(taken, 1u);
    ASSERT_TRUE(M().RunUntil(
        [&] { return M().PnpEvents().size() == 3 && StateOf(*device) == DeviceState::Started; },
        5000));
    const auto events = M().PnpEvents();
    EXPECT_EQ(events[1].kind, machine::PnpEvent::Kind::Left);
    EXPECT_EQ(events[1].detail, "re-enumerating");
    EXPECT_EQ(events[2].kind, machine::PnpEvent::Kind::Arrived);
    EXPECT_EQ(events[2].timeMs - events[1].timeMs, 70);
    EXPECT_EQ(events[2].instancePath, events[0].instancePath);
    EXPECT_EQ(M().InstancePathOf(*device), kInstance) << "one device key for both";
    EXPECT_EQ(device->Device().State().stage, boot_stage::kRom);
    EXPECT_EQ(device->Device().State().reEnumerations, 1u);
}

TEST(RealTimeMachine, AnInterfaceArrivesOnTheWallClock) {
    machine::MachineOptions options;
    options.clock = platform::sched::ClockMode::Real;
    auto m = Machine::Create(options);
    ASSERT_NE(m->Plug(), nullptr);
    EXPECT_TRUE(m->RunUntil([&] { return !m->Pnp().UnmatchedDevices().empty(); }, 5000));
}

} // namespace
} // namespace machine_test
