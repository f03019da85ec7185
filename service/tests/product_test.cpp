// The control panel's product requests and the device's settings: the status of each request
// (sizes, unknown devices, values out of range), the layout and names the device gives the
// driver, and the settings kept in the device key across a restart.
#include <atomic>
#include <cstring>

#include "lib/wn/wn_reg_key.h"
#include "lib/wn/wn_string.h"
#include "lib/zentor/zentor_client.h"
#include "platform/kernel/faults.h"
#include "service/mixer_state.h"
#include "service/service_image.h"
#include "service/tests/service_fixture.h"

namespace {

using service_test::ProductAnswer;
using service_test::ServiceTest;

constexpr ULONG kReady = ZENTOR_STREAMING_STATE_READY;
constexpr ULONG kRunning = ZENTOR_STREAMING_STATE_RUNNING;
const char16_t kDeviceKey[] = u"Software\\Korvane\\QuintaraUSB\\Devices\\";

class ProductTest : public ServiceTest {
protected:
    // The service installed and started, one interface plugged: with a quiet mixer it idles
    // at Ready; with the built-in mixer the routed inputs keep streaming running.
    void StartWithDevice(bool quietMixer = true) {
        ASSERT_TRUE(InstallAndStart());
        port_ = quietMixer ? PlugQuiet() : Plug(driver_test::ApplicationDevice(1));
        ASSERT_TRUE(WaitForState(quietMixer ? kReady : kRunning));
        deviceId_ = DeviceList().Devices[0].DeviceId;
    }
    // Request 1004: exactly one byte; PCM is always accepted, DSD only by a device with DSD
    // ports.
    void ExpectDsdModeAnswers(bool hasDsdPorts) {
        struct Case {
            std::vector<BYTE> payload;
            DWORD status;
        };
        const Case cases[] = {
            {{0}, 0},
            {{1}, hasDsdPorts ? 0u : static_cast<DWORD>(ZENTOR_STATUS_NOT_SUPPORTED)},
            {{2}, ZENTOR_STATUS_INVALID_PARAMETER},
            {{}, ZENTOR_STATUS_INVALID_MSG_SIZE},
            {{1, 0}, ZENTOR_STATUS_INVALID_LENGTH},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.payload));
            EXPECT_EQ(Request(ZENTOR_MSG_SET_DSD_MODE, c.payload).status, c.status);
        }
    }
    std::u16string KeyPath() { return std::u16string(kDeviceKey) + DeviceList().Devices[0].Serial; }

    unsigned port_ = 0;
    ULONGLONG deviceId_ = 0;
};

TEST_F(ProductTest, EveryRequestsStatus) {
    StartWithDevice();
    const ULONGLONG id = deviceId_;
    const ULONGLONG other = id + 1000;
    constexpr DWORD kBadParameter = ZENTOR_STATUS_INVALID_PARAMETER;
    struct Case {
        const char* what;
        DWORD code;
        QUINTARA_DEVICE_REQUEST request;
        DWORD length;
        DWORD status;
        DWORD replyCode;
    };
    const Case cases[] = {
        {"15 bytes", 11005, {id, 40, 0}, 15, ZENTOR_STATUS_INVALID_MSG_SIZE, 2001},
        {"17 bytes", 11005, {id, 40, 0}, 17, ZENTOR_STATUS_INVALID_LENGTH, 2001},
        {"unknown device", 11001, {other, 0, 0}, 16, ZENTOR_STATUS_OBJECT_NOT_FOUND, 2001},
        {"unknown device, bad values",
         11001,
         {other, 2, 1},
         16,
         ZENTOR_STATUS_OBJECT_NOT_FOUND,
         2001},
        {"render 2", 11001, {id, 2, 0}, 16, kBadParameter, 2001},
        {"capture 1", 11001, {id, 0, 1}, 16, kBadParameter, 2001},
        {"gpio line 1", 11003, {id, 1, 1}, 16, kBadParameter, 2001},
        {"gpio value 2", 11003, {id, 2, 2}, 16, kBadParameter, 2001},
        {"volume 128", 11005, {id, 128, 0}, 16, kBadParameter, 2001},
        {"mute 2", 11005, {id, 10, 2}, 16, kBadParameter, 2001},
        {"unknown code", 11008, {id, 0, 0}, 16, ZENTOR_STATUS_INVALID_COMMAND, 2001},
        {"phono on", 11003, {id, 2, 1}, 16, 0, 2001},
        {"gpio line 1 read", 11004, {id, 1, 77}, 16, 0, 12002},
        {"volume", 11005, {id, 40, 1}, 16, 0, 2001},
        {"layout 0", 11001, {id, 0, 0}, 16, 0, 2001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProductAnswer answer = Ask(c.code, c.request, c.length);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.code, c.replyCode);
    }
    ProductAnswer answer = Ask(11004, {id, 1, 77});
    EXPECT_EQ(answer.data.A, 1u);
    EXPECT_EQ(answer.data.B, 77u) << "a line the service does not keep: as sent";
    answer = Ask(11004, {id, 2, 0});
    EXPECT_EQ(answer.data.B, 1u) << "phono on";
    answer = Ask(11006, {id, 0, 0});
    EXPECT_EQ(answer.code, 12003u);
    EXPECT_EQ(answer.data.DeviceId, id);
    EXPECT_EQ(answer.data.A, 40u);
    EXPECT_EQ(answer.data.B, 1u);
    answer = Ask(11002, {id, 9, 9});
    EXPECT_EQ(answer.code, 12001u);
    EXPECT_EQ(answer.data.A, 0u) << "layout 0 kept";
    EXPECT_EQ(answer.data.B, 0u);
    EXPECT_EQ(StreamingState().State, kReady) << "streaming restarted after the layout change";

    // A layout change while the KS audio driver has a stream open is refused.
    ASSERT_TRUE(RunUntil([&] { return Ks() != nullptr; }));
    auto stream = Ks()->OpenCapture(Ks()->FindEndpoint(ZENTOR_KS_ENDPOINT_CAPTURE).Handle, 48000,
                                    ZENTOR_KS_FORMAT_32BIT);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Ask(11001, {id, 1, 0}).status, static_cast<DWORD>(ZENTOR_STATUS_SOUND_DEVICE_IN_USE));
    EXPECT_EQ(Ask(11002, {id, 0, 0}).data.A, 0u) << "the layout is unchanged";
    EXPECT_EQ(StreamingState().State, kRunning) << "the stream keeps running";
    stream->Close();
    Unplug(port_);
}

// A request whose write fails answers that failure and keeps the value it had: the switch,
// the master volume (either of its two codec writes), the layout (the driver refusing it: the
// old one is given back and streaming restarted). The failure is the driver's own, out of
// memory for the device command or for the new sound devices.
TEST_F(ProductTest, AFailedWriteKeepsTheValueItHad) {
    using platform::kernel::FaultSite;
    StartWithDevice();
    const ULONGLONG id = deviceId_;
    struct Case {
        const char* what;
        DWORD code;
        QUINTARA_DEVICE_REQUEST request;
        const char* poolTag; // the allocation that fails
        unsigned skip;       // matching allocations that still succeed
        DWORD readCode;
        QUINTARA_DEVICE_REQUEST read;
        QUINTARA_DEVICE_REQUEST kept; // what the read still answers
    };
    const Case cases[] = {
        {"phono switch", 11003, {id, 2, 1}, "KnKn", 0, 11004, {id, 2, 0}, {id, 2, 0}},
        {"master volume, register 15",
         11005,
         {id, 40, 1},
         "KnKn",
         0,
         11006,
         {id, 0, 0},
         {id, 0, 0}},
        {"master volume, register 14",
         11005,
         {id, 40, 1},
         "KnKn",
         1,
         11006,
         {id, 0, 0},
         {id, 0, 0}},
        {"layout", 11001, {id, 0, 0}, "SoDe", 0, 11002, {id, 0, 0}, {id, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fault = 0;
        const ProductAnswer answer = Ask(c.code, c.request, 16, [&] {
            fault = platform::kernel::ArmFault({FaultSite::PoolAllocation, c.poolTag, c.skip, 1});
        });
        EXPECT_EQ(platform::kernel::FaultsProduced(fault), 1u);
        platform::kernel::DisarmFault(fault);
        EXPECT_NE(answer.status, 0u) << "the failure is answered";
        EXPECT_NE(answer.status, 0xFFFFu) << "an answer came";
        const ProductAnswer read = Ask(c.readCode, c.read);
        EXPECT_EQ(read.data.A, c.kept.A);
        EXPECT_EQ(read.data.B, c.kept.B);
    }
    EXPECT_TRUE(WaitForState(kReady)) << "streaming restarted after the refused layout";
    EXPECT_EQ(Ask(11001, {id, 0, 0}).status, 0u) << "and the driver takes it later";
    Unplug(port_);
}

TEST_F(ProductTest, DsdModeIsAcceptedWhenTheDeviceHasDsdPorts) {
    StartWithDevice();
    ExpectDsdModeAnswers(true);
    Unplug(port_);
}

class ProductWithoutDsd : public ProductTest {
protected:
    InstallSettings Installation() override { return WithoutDsdPorts(); }
};

TEST_F(ProductWithoutDsd, DsdModeIsRefused) {
    StartWithDevice();
    ExpectDsdModeAnswers(false);
    Unplug(port_);
}

// A fresh device gets the defaults and an empty key; saved settings come back after a restart;
// a value of the wrong size is ignored.
TEST_F(ProductTest, SettingsAreSavedAndRestoredAcrossARestart) {
    StartWithDevice(false);
    const std::u16string path = KeyPath();
    Run(u"check.exe", [&] {
        WnRegKey key;
        EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ), 0u) << "created empty";
        DWORD value = 0;
        EXPECT_NE(key.QueryDword(u"MasterVolume", &value), 0u);
        return 0u;
    });
    ProductAnswer answer = Ask(11002, {deviceId_, 0, 0});
    EXPECT_EQ(answer.data.A, 1u) << "render configuration 1 by default";
    EXPECT_EQ(Ask(11003, {deviceId_, 0, 1}).status, 0u);
    EXPECT_EQ(Ask(11005, {deviceId_, 25, 1}).status, 0u);
    EXPECT_EQ(Ask(11001, {deviceId_, 0, 0}).status, 0u);
    EXPECT_EQ(Ask(11007, {deviceId_, 0, 0}).status, 0u);
    Run(u"check.exe", [&] {
        WnRegKey key;
        EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS), 0u);
        struct Value {
            const char16_t* name;
            DWORD value;
        };
        for (const Value& v :
             {Value{u"WdmRenderSoundDeviceConfiguration", 0},
              Value{u"WdmCaptureSoundDeviceConfiguration", 0}, Value{u"GPIOPhonoLine", 0},
              Value{u"GPIOCoaxOpt", 1}, Value{u"MasterVolume", 25}, Value{u"MasterMute", 1}}) {
            DWORD value = 0xFFFF;
            EXPECT_EQ(key.QueryDword(v.name, &value), 0u);
            EXPECT_EQ(value, v.value) << platform::base::ToUtf8(v.name);
        }
        for (int n = 0; n < 56; ++n) {
            BYTE value[16];
            DWORD size = sizeof value;
            WCHAR name[32];
            WnFormatString(name, 32, u"MixerConnection %d", n);
            EXPECT_EQ(key.QueryValue(name, value, &size), 0u);
            EXPECT_EQ(size, 8u);
        }
        // A value of the wrong size is ignored when loading: the default entry applies. A
        // value of the right size is taken (connection 4: input (0, 1) to output (0, 1),
        // routed, -6 dB).
        const BYTE seven[7] = {1, 2, 3, 4, 5, 6, 7};
        EXPECT_EQ(key.SetBinary(u"MixerConnection 3", seven, 7), 0u);
        const BYTE minus6dB[8] = {1, 0, 1, 0, 9, 0, 0xA8, 0xFD};
        EXPECT_EQ(key.SetBinary(u"MixerConnection 4", minus6dB, 8), 0u);
        return 0u;
    });
    RunService(u"-stop");
    Unplug(port_);
    Restart();
    machine_->RegisterProgramImage(ServiceImage());
    machine_->RegisterProgramImage(ServiceImage(service_test::kControlCopy));
    ASSERT_EQ(RunService(u"-start").exitCode, 0u) << "still installed after the restart";
    port_ = Plug(driver_test::ApplicationDevice(1));
    ASSERT_TRUE(WaitForState(kRunning)) << "the saved mixer routes the inputs";
    deviceId_ = DeviceList().Devices[0].DeviceId;
    answer = Ask(11006, {deviceId_, 0, 0});
    EXPECT_EQ(answer.data.A, 25u);
    EXPECT_EQ(answer.data.B, 1u);
    EXPECT_EQ(Ask(11004, {deviceId_, 0, 0}).data.B, 1u) << "coaxial/optical restored";
    EXPECT_EQ(Ask(11002, {deviceId_, 0, 0}).data.A, 0u) << "layout restored";
    const auto crosspoints = DriverCrosspoints(service_test::kFirstSerial);
    ASSERT_EQ(crosspoints.size(), kMixerConnections);
    ZENTOR_MIXER_CROSSPOINT defaults[kMixerConnections];
    ToCrosspoints(DefaultMixerTable(), defaults);
    EXPECT_EQ(crosspoints[3].Weight, defaults[3].Weight);
    EXPECT_EQ(crosspoints[3].Flags, defaults[3].Flags) << "the wrong-size value was ignored";
    EXPECT_EQ(crosspoints[4].Weight, -600) << "the value of the right size was taken";
    EXPECT_EQ(crosspoints[4].Flags & ZENTOR_CROSSPOINT_FLAG_ROUTED, ZENTOR_CROSSPOINT_FLAG_ROUTED);
    Unplug(port_);
}

// A saved mixer value that names other nodes than the built-in table has at its index (a node
// the driver lacks, another crosspoint's nodes) or a gain stage the driver lacks is ignored
// when loading: 11007 then saves everything, and the value is replaced by the table's entry.
TEST_F(ProductTest, ABadSavedMixerValueIsIgnoredAndSavesGoOn) {
    ASSERT_TRUE(InstallAndStart());
    struct Case {
        const char16_t* value;
        int n;
        std::vector<BYTE> bytes;
    };
    const MixerTable defaults = DefaultMixerTable();
    const Case cases[] = {
        {u"MixerConnection 5", 5, {0, 7, 0, 0, 9, 0, 0, 0}}, // input kind 7: no such node
        {u"MixerConnection 6", 6, {0, 0, 0, 0, 9, 0, 0, 0}}, // the nodes of connection 0
        {u"OutputVolume 2", 2, {0, 7, 0, 0, 0, 0}},          // output kind 7
        {u"OutputVolume 3", 3, {3, 0, 0, 5, 0, 0}},          // stage 5
    };
    const std::u16string path = std::u16string(kDeviceKey) + service_test::kFirstSerial;
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::base::ToUtf8(c.value));
        SeedQuietMixer(service_test::kFirstSerial);
        Run(u"seed.exe", [&] {
            WnRegKey key;
            EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS), 0u);
            EXPECT_EQ(key.SetBinary(c.value, c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
                      0u);
            RegDeleteValueW(key.GetKey(), u"MasterVolume");
            return 0u;
        });
        port_ = Plug(driver_test::ApplicationDevice(1));
        ASSERT_TRUE(WaitForState(kReady));
        deviceId_ = DeviceList().Devices[0].DeviceId;
        EXPECT_EQ(Ask(11005, {deviceId_, 30, 0}).status, 0u);
        EXPECT_EQ(Ask(11007, {deviceId_, 0, 0}).status, 0u);
        Run(u"check.exe", [&] {
            WnRegKey key;
            EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ), 0u);
            DWORD volume = 0;
            EXPECT_EQ(key.QueryDword(u"MasterVolume", &volume), 0u);
            EXPECT_EQ(volume, 30u);
            BYTE bytes[16] = {};
            DWORD size = sizeof bytes;
            EXPECT_EQ(key.QueryValue(c.value, bytes, &size), 0u);
            EXPECT_EQ(size, c.bytes.size());
            const BYTE* expected = size == 8 ? defaults.connections[c.n] : defaults.gains[c.n];
            EXPECT_EQ(std::memcmp(bytes, expected, size == 8 ? 4 : 2), 0)
                << "the built-in nodes written back";
            if (size == 6) {
                EXPECT_EQ(bytes[3], 0) << "stage";
            }
            return 0u;
        });
        Unplug(port_);
        ASSERT_TRUE(RunUntil([&] { return !HasServer(); }));
    }
}

// Every write of 11007 is attempted; the first that fails is the answer, so the control panel
// saves again. The settings are written even when the driver cannot report the mixer (its
// request runs out of memory), which then is the answer and leaves the mixer values as they
// were.
TEST_F(ProductTest, ASaveAnswersTheFirstFailure) {
    using platform::kernel::FaultSite;
    StartWithDevice();
    const std::u16string path = KeyPath();
    struct Case {
        const char* what;
        FaultSite site;
        const char* key;
        unsigned skip;
        bool mixerWritten;
    };
    // The request's system buffers after the fault is armed: the panel's request, the service
    // reading it, then the service's read of the crosspoints.
    const Case cases[] = {
        {"master volume", FaultSite::RegistrySet, "MasterVolume", 0, true},
        {"an output gain", FaultSite::RegistrySet, "OutputVolume 3", 0, true},
        {"the mixer read", FaultSite::PoolAllocation, "SyBf", 2, false},
    };
    DWORD volume = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run(u"clear.exe", [&] {
            WnRegKey key;
            EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS), 0u);
            for (const char16_t* name :
                 {u"MasterVolume", u"MasterMute", u"MixerConnection 9", u"OutputVolume 3"})
                RegDeleteValueW(key.GetKey(), name);
            return 0u;
        });
        EXPECT_EQ(Ask(11005, {deviceId_, ++volume, 0}).status, 0u);
        int fault = 0;
        const ProductAnswer answer = Ask(11007, {deviceId_, 0, 0}, 16, [&] {
            fault = platform::kernel::ArmFault({c.site, c.key, c.skip, 1});
        });
        EXPECT_EQ(platform::kernel::FaultsProduced(fault), 1u);
        platform::kernel::DisarmFault(fault);
        EXPECT_NE(answer.status, 0u) << "the failure is answered";
        EXPECT_NE(answer.status, 0xFFFFu) << "an answer came";
        Run(u"check.exe", [&] {
            WnRegKey key;
            EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ), 0u);
            DWORD value = 0;
            EXPECT_EQ(key.QueryDword(u"MasterMute", &value), 0u) << "written after the failure";
            if (c.site == FaultSite::PoolAllocation) {
                EXPECT_EQ(key.QueryDword(u"MasterVolume", &value), 0u);
                EXPECT_EQ(value, volume);
            }
            BYTE bytes[16];
            DWORD size = sizeof bytes;
            EXPECT_EQ(key.QueryValue(u"MixerConnection 9", bytes, &size) == 0, c.mixerWritten);
            return 0u;
        });
    }
    EXPECT_EQ(Ask(11007, {deviceId_, 0, 0}).status, 0u) << "and the next save succeeds";
    Unplug(port_);
}

// The mixer of a device whose key holds none is the built-in one, whatever another device's
// key held before it in the same run.
TEST_F(ProductTest, EachDeviceStartsFromTheBuiltInMixer) {
    ASSERT_TRUE(InstallAndStart());
    port_ = PlugQuiet(); // its key: no hardware input routed
    ASSERT_TRUE(WaitForState(kReady));
    const unsigned second = Plug(driver_test::ApplicationDevice(2));
    ASSERT_TRUE(RunUntil([&] { return DeviceList().Count == 2; }));
    machine_->RunFor(1000); // the service sets the new device up
    ZENTOR_MIXER_CROSSPOINT defaults[kMixerConnections];
    ToCrosspoints(DefaultMixerTable(), defaults);
    const auto first = DriverCrosspoints(service_test::kFirstSerial);
    const auto fresh = DriverCrosspoints(u"51A0000000000002");
    ASSERT_EQ(first.size(), kMixerConnections);
    ASSERT_EQ(fresh.size(), kMixerConnections);
    for (DWORD n = 0; n < kMixerConnections; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(fresh[n].Flags, defaults[n].Flags);
        EXPECT_EQ(fresh[n].Weight, defaults[n].Weight);
    }
    EXPECT_EQ(first[0].Flags & ZENTOR_CROSSPOINT_FLAG_ROUTED, 0) << "the first keeps its own";
    Unplug(second);
    Unplug(port_);
}

} // namespace
