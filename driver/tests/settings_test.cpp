// The driver-wide rates, buffer sizes and streaming mode on the real driver: the rate list,
// frames for a duration, the buffer rule, the setters' checks in their order, and the Settings
// values they persist, read back by the driver of a restarted machine.
#include <array>
#include <functional>
#include <string>

#include "driver/control/tests/control_machine.h"
#include "driver/core/status.h"
#include "peers/installer/installer.h"
#include "platform/base/guid_string.h"
#include "platform/kernel/faults.h"

namespace driver_test {
namespace {

constexpr NTSTATUS Z(ULONG status) {
    return AsNtStatus(status);
}

class SettingsTest : public control_test::ControlTest {
protected:
    // Each test installs the driver its own way.
    void SetUp() override { DriverMachineTest::SetUp(); }
    // One request through the control device from a program, as the service sends it.
    NTSTATUS Request(DWORD code, const void* input, DWORD inputLength, void* output = nullptr,
                     DWORD outputLength = 0) {
        DWORD error = 0;
        EXPECT_EQ(Run(u"settings.exe",
                      [&] {
                          HANDLE h = control_test::Open();
                          error =
                              control_test::Call(h, code, input, inputLength, output, outputLength);
                          CloseHandle(h);
                          return 0u;
                      }),
                  0u);
        return error == 0 ? STATUS_SUCCESS : static_cast<NTSTATUS>(error);
    }
    // Runs `step` on the driver under its mutex, as the dispatcher does.
    NTSTATUS Locked(const std::function<NTSTATUS(KernelDriver&)>& step) {
        KernelDriver* driver = Driver();
        EXPECT_NE(driver, nullptr);
        if (driver == nullptr)
            return STATUS_UNSUCCESSFUL;
        driver->LockMutex();
        const NTSTATUS status = step(*driver);
        driver->UnlockMutex();
        return status;
    }
    void SetKsStreams(LONG count) {
        Locked([&](KernelDriver& d) {
            d.Usage().ksStreams = count;
            return STATUS_SUCCESS;
        });
    }
    ZENTOR_BUFFER_INFO BufferInfo() {
        ZENTOR_BUFFER_INFO info{};
        EXPECT_EQ(Request(ZENTOR_IOCTL_GET_BUFFER_INFO, nullptr, 0, &info, sizeof info),
                  STATUS_SUCCESS);
        return info;
    }
    ZENTOR_SAMPLE_RATES SampleRates() {
        ZENTOR_SAMPLE_RATES rates{};
        EXPECT_EQ(Request(ZENTOR_IOCTL_GET_SAMPLE_RATES, nullptr, 0, &rates, sizeof rates),
                  STATUS_SUCCESS);
        return rates;
    }
    NTSTATUS SetRate(ULONG rate) {
        return Request(ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate);
    }
    NTSTATUS SetBufferSize(ULONG index, ULONG mode) {
        const ZENTOR_BUFFER_SIZE_SETTING setting{index, mode, 0};
        return Request(ZENTOR_IOCTL_SET_BUFFER_SIZE, &setting, sizeof setting);
    }
    NTSTATUS SetStreamingMode(ULONG mode, ULONGLONG id) {
        ZENTOR_STREAMING_MODE_SETTING setting{};
        setting.Mode = mode;
        setting.DeviceId = id;
        return Request(ZENTOR_IOCTL_SET_STREAMING_MODE, &setting, sizeof setting);
    }
    // A value of the driver's Settings key.
    std::optional<ULONG> SettingsDword(const char16_t* name) {
        platform::kernel::RegistryValue value;
        if (!NT_SUCCESS(machine_->Registry().QueryValue(
                platform::kernel::RegistryRoot::LocalMachine,
                std::u16string(peers::installer::kServiceKey) + u"\\Parameters\\Settings", name,
                &value)) ||
            value.type != REG_DWORD || value.data.size() != 4)
            return std::nullopt;
        ULONG dword = 0;
        std::memcpy(&dword, value.data.data(), 4);
        return dword;
    }
    // Seeds the driver's Settings key through the registry's .reg loading.
    void SeedSettings(const std::string& lines) {
        const std::string text =
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" +
            Narrow(peers::installer::kServiceKey) + "\\Parameters\\Settings]\r\n" + lines;
        ASSERT_EQ(machine_->Registry().LoadText(text).status, STATUS_SUCCESS);
    }
    static std::string Narrow(std::u16string_view text) {
        std::string out;
        for (char16_t c : text)
            out.push_back(static_cast<char>(c));
        return out;
    }
    void InstallAndPlug(const InstallSettings& settings = {}) {
        InstallDriver(settings);
        port_ = Plug(ApplicationDevice());
        ASSERT_EQ(StateOf(port_), DeviceState::Started);
    }

    unsigned port_ = 0;
};

TEST_F(SettingsTest, BufferInfoHasTheDefaultsAt48000) {
    InstallAndPlug();
    const ZENTOR_BUFFER_INFO info = BufferInfo();
    const std::array<ULONG, 8> got = {info.BufferIndex,
                                      info.AsioMode,
                                      info.KsBufferSetting,
                                      info.TransferMicroseconds,
                                      info.AsioPeriodMicroseconds,
                                      info.AsioPeriodFrames,
                                      info.KsPeriodMicroseconds,
                                      info.KsPeriodFrames};
    EXPECT_EQ(got, (std::array<ULONG, 8>{5, 1, 3, 16000, 32000, 1536, 10000, 480}));
    EXPECT_EQ(Driver()->PacketsPerInTransfer(), 128u);
    EXPECT_EQ(Driver()->InTransfersInFlight(), 2u);
}

struct FramesCase {
    ULONG rate;
    ULONGLONG microseconds;
    ULONGLONG frames;
};

TEST_F(SettingsTest, FramesForRoundsHalfUpAtEachRate) {
    InstallAndPlug();
    const FramesCase cases[] = {
        {44100, 250, 11},         // 11.025
        {48000, 250, 12},         // 12
        {2822400, 250, 11},       // counted as 44100 frames per second
        {5644800, 250, 22},       // counted as 88200: 22.05
        {44100, 5000, 221},       // 220.5 rounds up
        {44100, 4999, 220},       // 220.4559
        {48000, 0, 0},            // no duration, no frames
        {384000, 320000, 122880}, // the longest ASIO period at the highest rate
    };
    for (const FramesCase& c : cases) {
        ASSERT_EQ(SetRate(c.rate), STATUS_SUCCESS) << c.rate;
        EXPECT_EQ(Driver()->FramesFor(c.microseconds), c.frames)
            << c.microseconds << " us at " << c.rate;
    }
}

struct BufferRuleCase {
    ULONG index;
    ULONG mode;
    NTSTATUS status;
    ULONG transferUs; // afterwards
    ULONG asioUs;
};

TEST_F(SettingsTest, BufferRuleDerivesTransfersAndPeriodsOrRefusesAndKeepsThem) {
    InstallAndPlug();
    const BufferRuleCase cases[] = {
        {0, 0, STATUS_SUCCESS, 1000, 1500},
        {2, 3, STATUS_SUCCESS, 4000, 16000},
        {4, 2, STATUS_SUCCESS, 12000, 36000},
        {6, 1, Z(ZENTOR_STATUS_INVALID_PARAMETER), 12000, 36000}, // unchanged
        {3, 4, Z(ZENTOR_STATUS_INVALID_PARAMETER), 12000, 36000},
        {0xFFFFFFFFu, 0, Z(ZENTOR_STATUS_INVALID_PARAMETER), 12000, 36000}, // negative
        {5, 1, STATUS_SUCCESS, 16000, 32000},
    };
    for (const BufferRuleCase& c : cases) {
        EXPECT_EQ(SetBufferSize(c.index, c.mode), c.status) << c.index << "/" << c.mode;
        const ZENTOR_BUFFER_INFO info = BufferInfo();
        EXPECT_EQ(info.TransferMicroseconds, c.transferUs) << c.index << "/" << c.mode;
        EXPECT_EQ(info.AsioPeriodMicroseconds, c.asioUs) << c.index << "/" << c.mode;
        EXPECT_EQ(info.KsBufferSetting, 3u);
    }
    // What the last accepted setting saved.
    EXPECT_EQ(SettingsDword(u"StrmBufSize"), 5u);
    EXPECT_EQ(SettingsDword(u"AsioBufSize"), 1u);
    EXPECT_EQ(SettingsDword(u"KsBufSize"), 3u);
}

TEST_F(SettingsTest, StoredTransferLengthsAreClampedWhenRead) {
    InstallDriver();
    // 0 reads as 1 ms and 200 as 80 ms.
    SeedSettings("\"StrmBufSizeVal2\"=dword:00000000\r\n"
                 "\"StrmBufSizeVal5\"=dword:000000c8\r\n"
                 "\"StrmBufSize\"=dword:00000002\r\n");
    port_ = Plug(ApplicationDevice());
    EXPECT_EQ(BufferInfo().TransferMicroseconds, 1000u);
    ASSERT_EQ(SetBufferSize(5, 1), STATUS_SUCCESS);
    EXPECT_EQ(BufferInfo().TransferMicroseconds, 80000u);
    EXPECT_EQ(Driver()->PacketsPerOutTransfer(), 640u);
}

TEST_F(SettingsTest, LongestPeriodAtTheHighestRateDoesNotWrap) {
    InstallDriver();
    // 80 ms transfers with the longest ASIO period: 320000 us, whose product with 384000 Hz
    // does not fit 32 bits.
    SeedSettings("\"StrmBufSizeVal5\"=dword:00000050\r\n"
                 "\"AsioBufSize\"=dword:00000003\r\n");
    port_ = Plug(ApplicationDevice());
    ASSERT_EQ(SetRate(384000), STATUS_SUCCESS);
    const ZENTOR_BUFFER_INFO info = BufferInfo();
    EXPECT_EQ(info.AsioPeriodMicroseconds, 320000u);
    EXPECT_EQ(info.AsioPeriodFrames, 122880u);
    EXPECT_EQ(info.TransferMicroseconds, 80000u);
    EXPECT_EQ(info.KsPeriodFrames, 3840u);
}

struct RateCheckCase {
    const char* name;
    ULONG rate;
    LONG ksStreams;
    LONG ksMidiPins;
    NTSTATUS status;
    ULONG currentAfter;
};
void PrintTo(const RateCheckCase& c, std::ostream* os) {
    *os << c.name;
}

class SampleRateChecks : public SettingsTest, public testing::WithParamInterface<RateCheckCase> {};

// The device's set-up offers every rate but 384000 Hz; the current rate is 48000.
TEST_P(SampleRateChecks, RunInOrder) {
    const RateCheckCase& c = GetParam();
    InstallSettings settings;
    settings.extraDeviceKeyText = "\n[-HKR\\HwSetup\\384000]\n";
    InstallAndPlug(settings);
    Locked([&](KernelDriver& d) {
        d.Usage().ksStreams = c.ksStreams;
        d.Usage().ksMidiPins = c.ksMidiPins;
        return STATUS_SUCCESS;
    });
    EXPECT_EQ(SetRate(c.rate), c.status);
    EXPECT_EQ(SampleRates().CurrentRate, c.currentAfter);
    EXPECT_EQ(SettingsDword(u"CurrentSampleRate"), c.status == STATUS_SUCCESS && c.rate != 48000
                                                       ? std::optional<ULONG>(c.rate)
                                                       : std::nullopt);
    SetKsStreams(0);
    Locked([&](KernelDriver& d) {
        d.Usage().ksMidiPins = 0;
        return STATUS_SUCCESS;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SampleRateChecks,
    testing::Values(
        RateCheckCase{"SameRateWhileStreamsAreOpen", 48000, 2, 1, STATUS_SUCCESS, 48000},
        RateCheckCase{"StreamOpen", 96000, 1, 0, Z(ZENTOR_STATUS_SOUND_DEVICE_IN_USE), 48000},
        RateCheckCase{"MidiPinOpen", 96000, 0, 1, Z(ZENTOR_STATUS_SOUND_DEVICE_IN_USE), 48000},
        RateCheckCase{"InUseBeforeUnknown", 22050, 1, 0, Z(ZENTOR_STATUS_SOUND_DEVICE_IN_USE),
                      48000},
        RateCheckCase{"NotInTheTable", 22050, 0, 0, Z(ZENTOR_STATUS_INVALID_PARAMETER), 48000},
        RateCheckCase{"NotOfferedByTheDevice", 384000, 0, 0, Z(ZENTOR_STATUS_NOT_SUPPORTED), 48000},
        RateCheckCase{"Offered", 352800, 0, 0, STATUS_SUCCESS, 352800},
        RateCheckCase{"Dsd", 2822400, 0, 0, STATUS_SUCCESS, 2822400}),
    [](const testing::TestParamInfo<RateCheckCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, RateListHoldsTheDevicesRatesAndTheCurrentOne) {
    // A set-up with 44100 and 96000 only, a stored current rate of 192000 that it lacks.
    InstallSettings settings;
    std::string text;
    for (const char* rate :
         {"48000", "88200", "176400", "192000", "352800", "384000", "2822400", "5644800"})
        text += std::string("\n[-HKR\\HwSetup\\") + rate + "]\n";
    settings.extraDeviceKeyText = text;
    InstallDriver(settings);
    SeedSettings("\"CurrentSampleRate\"=dword:0002ee00\r\n"); // 192000
    port_ = Plug(ApplicationDevice());
    const ZENTOR_SAMPLE_RATES rates = SampleRates();
    EXPECT_EQ(rates.CurrentRate, 192000u);
    ASSERT_EQ(rates.Count, 3u);
    EXPECT_EQ((std::array<ULONG, 10>{rates.Rates[0], rates.Rates[1], rates.Rates[2], rates.Rates[3],
                                     rates.Rates[4], rates.Rates[5], rates.Rates[6], rates.Rates[7],
                                     rates.Rates[8], rates.Rates[9]}),
              (std::array<ULONG, 10>{44100, 96000, 192000, 0, 0, 0, 0, 0, 0, 0}));
    // Leaving 192000 takes it off the list.
    ASSERT_EQ(SetRate(44100), STATUS_SUCCESS);
    EXPECT_EQ(SampleRates().Count, 2u);
    EXPECT_EQ(SetRate(192000), Z(ZENTOR_STATUS_NOT_SUPPORTED));
}

TEST_F(SettingsTest, StreamingModeChecksAndChoosesDevices) {
    InstallDriver();
    Plug(ApplicationDevice(2));
    Plug(ApplicationDevice(1));
    ZENTOR_DEVICE_LIST list = DeviceList();
    ASSERT_EQ(list.Count, 2u);
    const ULONGLONG first = list.Devices[0].DeviceId; // the lower serial
    const ULONGLONG second = list.Devices[1].DeviceId;
    auto streaming = [&] {
        const ZENTOR_DEVICE_LIST now = DeviceList();
        return std::array<bool, 2>{(now.Devices[0].Flags & ZENTOR_DEVICE_FLAG_STREAMING) != 0,
                                   (now.Devices[1].Flags & ZENTOR_DEVICE_FLAG_STREAMING) != 0};
    };
    EXPECT_EQ(streaming(), (std::array<bool, 2>{true, false}));

    EXPECT_EQ(SetStreamingMode(2, 0), Z(ZENTOR_STATUS_INVALID_PARAMETER));
    SetKsStreams(1);
    EXPECT_EQ(SetStreamingMode(1, 0), Z(ZENTOR_STATUS_SOUND_DEVICE_IN_USE));
    SetKsStreams(0);
    EXPECT_EQ(SetStreamingMode(0, 0x7777), Z(ZENTOR_STATUS_OBJECT_NOT_FOUND));
    EXPECT_EQ(streaming(), (std::array<bool, 2>{true, false}));

    // Every device streams; "choose for me" with nothing remembered takes the first device.
    EXPECT_EQ(SetStreamingMode(1, 0), STATUS_SUCCESS);
    EXPECT_EQ(streaming(), (std::array<bool, 2>{true, true}));
    EXPECT_EQ(SettingsDword(u"StreamingMode"), 1u);
    EXPECT_EQ(SetStreamingMode(0, 0), STATUS_SUCCESS);
    EXPECT_EQ(streaming(), (std::array<bool, 2>{true, false}));
    const LONG generation = Driver()->ConfigurationGeneration();

    // Chosen by id: the second device streams alone and is remembered.
    EXPECT_EQ(SetStreamingMode(0, second), STATUS_SUCCESS);
    EXPECT_EQ(streaming(), (std::array<bool, 2>{false, true}));
    EXPECT_EQ(Driver()->ConfigurationGeneration(), generation + 1);
    EXPECT_EQ(SettingsDword(u"StreamingMode"), 0u);
    // "Choose for me" keeps to the remembered device, in either mode change.
    EXPECT_EQ(SetStreamingMode(0, 0), STATUS_SUCCESS);
    EXPECT_EQ(streaming(), (std::array<bool, 2>{false, true}));
    EXPECT_EQ(SetStreamingMode(1, 0), STATUS_SUCCESS);
    EXPECT_EQ(SetStreamingMode(0, 0), STATUS_SUCCESS);
    EXPECT_EQ(streaming(), (std::array<bool, 2>{false, true}));
    EXPECT_EQ(SetStreamingMode(0, first), STATUS_SUCCESS);
    EXPECT_EQ(streaming(), (std::array<bool, 2>{true, false}));
}

// Mode 0 remembers the device it streams with, whether the caller named it or let the driver
// choose; a choice that cannot be remembered is refused and leaves everything as it was (a
// choice kept only in memory would be undone by the next choosing).
TEST_F(SettingsTest, StreamingModeRemembersItsChoiceOrRefusesIt) {
    InstallDriver();
    const unsigned lower = Plug(ApplicationDevice(1));
    const unsigned higher = Plug(ApplicationDevice(2));
    const ULONGLONG second = DeviceList().Devices[1].DeviceId;
    // The identity words (bytes 8-13) and serial bytes (16-23) of a device's information
    // record, as the value holds them behind its size.
    auto identity = [&](unsigned port) {
        const UCHAR* info = FunctionDevice(port)->DeviceInfo();
        std::vector<UCHAR> bytes(info + 8, info + 24);
        bytes.erase(bytes.begin() + 6, bytes.begin() + 8); // bytes 14 and 15 lie between
        return bytes;
    };
    auto remembered = [&]() -> std::vector<UCHAR> {
        platform::kernel::RegistryValue value;
        if (!NT_SUCCESS(machine_->Registry().QueryValue(
                platform::kernel::RegistryRoot::LocalMachine,
                std::u16string(peers::installer::kServiceKey) + u"\\Parameters\\Settings",
                u"PreferredStreamingDevice", &value)) ||
            value.data.size() != sizeof(ZENTOR_PREFERRED_DEVICE_VALUE))
            return {};
        const ZENTOR_PREFERRED_DEVICE_VALUE stored =
            *reinterpret_cast<const ZENTOR_PREFERRED_DEVICE_VALUE*>(value.data.data());
        EXPECT_EQ(stored.Size, sizeof stored);
        std::vector<UCHAR> bytes(value.data.begin() + 2, value.data.end());
        return bytes;
    };
    auto streams = [&](ULONG index) {
        return (DeviceList().Devices[index].Flags & ZENTOR_DEVICE_FLAG_STREAMING) != 0;
    };
    ASSERT_TRUE(remembered().empty());
    EXPECT_EQ(SetStreamingMode(0, 0), STATUS_SUCCESS);
    EXPECT_EQ(remembered(), identity(lower)) << "the device chosen for the caller";

    {
        platform::kernel::ScopedFault refuse(
            {platform::kernel::FaultSite::RegistrySet, "PreferredStreamingDevice"});
        EXPECT_NE(SetStreamingMode(0, second), STATUS_SUCCESS);
        EXPECT_EQ(refuse.Produced(), 1u);
    }
    EXPECT_TRUE(streams(0)) << "the device streaming before";
    EXPECT_FALSE(streams(1));
    EXPECT_EQ(remembered(), identity(lower));

    EXPECT_EQ(SetStreamingMode(0, second), STATUS_SUCCESS);
    EXPECT_EQ(remembered(), identity(higher));
    EXPECT_TRUE(streams(1));
}

// When a device arrives with the device list empty the Parameters are read again, so that a
// changed installation takes effect without the driver being loaded anew: here a client keeps
// its handle open across the re-plug, and the driver stays loaded.
TEST_F(SettingsTest, ParametersAreReadAgainWhenADeviceArrivesAfterTheLast) {
    InstallAndPlug();
    std::atomic<bool> opened{false};
    std::atomic<bool> done{false};
    auto keeper = Start(u"keeper.exe", [&] {
        HANDLE h = control_test::Open();
        opened = h != INVALID_HANDLE_VALUE;
        while (!done)
            Sleep(1);
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return opened.load(); }));
    KernelDriver* const loaded = Driver();
    EXPECT_EQ(K().Pnp().EnabledInterfaces(ZENTOR_INTERFACE_GUID).size(), 1u);
    Unplug(port_);
    ASSERT_EQ(Driver(), loaded) << "kept loaded by the open handle";
    const std::u16string parameters =
        std::u16string(peers::installer::kServiceKey) + u"\\Parameters";
    K().Registry().SetDword(platform::kernel::RegistryRoot::LocalMachine, parameters,
                            u"EnableDefaultInterface", 0);
    const std::u16string custom = u"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";
    K().Registry().SetString(platform::kernel::RegistryRoot::LocalMachine, parameters,
                             u"CustomInterfaceGuid", custom);
    ASSERT_EQ(StateOf(Plug(ApplicationDevice())), DeviceState::Started) << "the same device again";
    EXPECT_EQ(Driver(), loaded) << "the same driver, not a new load";
    EXPECT_TRUE(K().Pnp().EnabledInterfaces(ZENTOR_INTERFACE_GUID).empty());
    GUID customGuid;
    ASSERT_TRUE(platform::base::ParseGuid(custom, &customGuid));
    EXPECT_EQ(K().Pnp().EnabledInterfaces(customGuid).size(), 1u);
    EXPECT_EQ(std::u16string(Driver()->ControlGuidString()), custom);
    done = true;
    keeper->WaitForExit(); // it reads `done` until it leaves
}

TEST_F(SettingsTest, PersistedValuesHoldAfterARestart) {
    InstallDriver();
    Plug(ApplicationDevice(2));
    Plug(ApplicationDevice(1));
    const ULONGLONG second = DeviceList().Devices[1].DeviceId;
    ASSERT_EQ(SetRate(96000), STATUS_SUCCESS);
    ASSERT_EQ(SetBufferSize(2, 3), STATUS_SUCCESS);
    ASSERT_EQ(SetStreamingMode(0, second), STATUS_SUCCESS);
    const ULONG policy = 0x5;
    const ULONG idleRate = 44100; // not persisted
    ASSERT_EQ(Request(ZENTOR_IOCTL_SET_KS_POLICY_FLAGS, &policy, sizeof policy), STATUS_SUCCESS);
    ASSERT_EQ(Request(ZENTOR_IOCTL_SET_IDLE_SAMPLE_RATE, &idleRate, sizeof idleRate),
              STATUS_SUCCESS);
    EXPECT_EQ(Driver()->IdleSampleRate(), 44100u);

    Restart();
    Plug(ApplicationDevice(1));
    Plug(ApplicationDevice(2));
    EXPECT_EQ(SampleRates().CurrentRate, 96000u);
    const ZENTOR_BUFFER_INFO info = BufferInfo();
    EXPECT_EQ(info.BufferIndex, 2u);
    EXPECT_EQ(info.AsioMode, 3u);
    EXPECT_EQ(info.TransferMicroseconds, 4000u);
    ULONG policyAfter = 0;
    EXPECT_EQ(
        Request(ZENTOR_IOCTL_GET_KS_POLICY_FLAGS, nullptr, 0, &policyAfter, sizeof policyAfter),
        STATUS_SUCCESS);
    EXPECT_EQ(policyAfter, 0x5u);
    EXPECT_EQ(Driver()->IdleSampleRate(), 48000u);
    EXPECT_EQ(Driver()->StreamingMode(), 0u);
    // The remembered device streams again, though it has the higher serial.
    const ZENTOR_DEVICE_LIST list = DeviceList();
    ASSERT_EQ(list.Count, 2u);
    EXPECT_EQ(list.Devices[0].Flags & ZENTOR_DEVICE_FLAG_STREAMING, 0u);
    EXPECT_NE(list.Devices[1].Flags & ZENTOR_DEVICE_FLAG_STREAMING, 0u);
}

} // namespace
} // namespace driver_test
