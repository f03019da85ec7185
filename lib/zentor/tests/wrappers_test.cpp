// Every wrapper issues its control code with the exact input and output lengths, fills the
// records it sends as the driver expects them, copies results out only on success, and
// hands every status code back unchanged.
#include <cstring>
#include <functional>
#include <string>

#include "lib/zentor/tests/zentor_fixture.h"
#include "lib/zentor/zentor_device.h"
#include "lib/zentor/zentor_status_text.h"

namespace {

using recording::Call;
using zentor_test::kName;
using zentor_test::ZentorTest;

constexpr ULONGLONG kDeviceId = 0x1122334455667788ull;

// The little-endian bytes of a few 32-bit words.
std::vector<UCHAR> Words(std::initializer_list<ULONG> words) {
    std::vector<UCHAR> bytes;
    for (ULONG w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<UCHAR>(w >> (8 * i)));
    return bytes;
}

template <class T>
std::vector<UCHAR> BytesOf(const T& value) {
    const auto* p = reinterpret_cast<const UCHAR*>(&value);
    return std::vector<UCHAR>(p, p + sizeof value);
}

class WrappersTest : public ZentorTest {
protected:
    void SetUp() override {
        ZentorTest::SetUp();
        R().SetDevices({recording::Descriptor(kDeviceId, 0x3A51, 0x0510, u"QX0001")});
    }
    // Runs `body` in a program with a device object bound to the listed device.
    void WithDevice(const std::function<void(ZentorDevice&)>& body) {
        Run(u"wrappers.exe", [&] {
            ZentorDevice device;
            EXPECT_EQ(
                device.Open(kName, recording::Descriptor(kDeviceId, 0x3A51, 0x0510, u"QX0001")),
                0u);
            body(device);
            return 0u;
        });
    }
};

TEST_F(WrappersTest, EveryWrapperIssuesItsCodeWithTheExactLengths) {
    // Records the wrappers read and write, alive for the whole program.
    ZENTOR_DRIVER_INFO info{};
    ZENTOR_DEVICE_LIST list{};
    ZENTOR_SAMPLE_RATES rates{};
    ZENTOR_STREAMING_STATE state{};
    ZentorMessage message;
    ZENTOR_SPDIF_IN_STATUS spdif{};
    bool through = false;
    ZENTOR_METER_ENTRY meters[5] = {};
    ZENTOR_MIXER_OUTPUT_GAIN gains[3] = {};
    ZENTOR_MIXER_CROSSPOINT crosspoints[4] = {};
    ULONG nodes[6] = {};
    DWORD count = 0, value = 0;
    ZENTOR_SPI_TRANSFER spi{};
    ZENTOR_HW_SETUP_BLOCK setup{};
    ZENTOR_SOUND_DEVICE_VOLUME volume{};
    const ULONGLONG channel = ZentorMakeChannelId(2, ZENTOR_PORT_TYPE_I2S);

    struct Row {
        const char* wrapper;
        std::function<DWORD(ZentorDevice&)> call;
        ULONG code;
        ULONG in, out;
        std::vector<UCHAR> input; // checked when not empty
        DWORD result = 0;
    };
    const std::vector<Row> rows = {
        {"GetDriverInfo",
         [&](ZentorDevice& d) { return d.GetDriverInfo(&info); },
         ZENTOR_IOCTL_GET_DRIVER_INFO,
         0,
         24,
         {}},
        {"GetDeviceList",
         [&](ZentorDevice& d) { return d.GetDeviceList(&list); },
         ZENTOR_IOCTL_GET_DEVICE_LIST,
         0,
         1124,
         {}},
        {"WriteMessage",
         [&](ZentorDevice& d) {
             message.Init(ZENTOR_MSG_TYPE_NOTIFICATION, ZENTOR_MSG_CUSTOM_EVENT);
             const UCHAR byte = 0x5A;
             message.SetPayload(&byte, 1);
             return d.WriteMessage(message);
         },
         ZENTOR_IOCTL_WRITE_MESSAGE, 33, 0,
         [] {
             // The header and exactly its one payload byte.
             std::vector<UCHAR> bytes =
                 Words({32, 1, ZENTOR_MSG_TYPE_NOTIFICATION, ZENTOR_MSG_CUSTOM_EVENT, 0, 0, 0, 0});
             bytes.push_back(0x5A);
             return bytes;
         }()},
        {"ReadMessage",
         [&](ZentorDevice& d) { return d.ReadMessage(&message); },
         ZENTOR_IOCTL_READ_MESSAGE,
         0,
         544,
         {},
         ZENTOR_STATUS_NO_MORE_ITEMS},
        {"ReadNotification",
         [&](ZentorDevice& d) { return d.ReadNotification(&message); },
         ZENTOR_IOCTL_READ_NOTIFICATION,
         0,
         544,
         {},
         ZENTOR_STATUS_NO_MORE_ITEMS},
        {"WriteNotification",
         [&](ZentorDevice& d) { return d.WriteNotification(ZENTOR_MSG_SAMPLE_RATE_CHANGED); },
         ZENTOR_IOCTL_WRITE_MESSAGE, 32, 0,
         Words({32, 0, ZENTOR_MSG_TYPE_NOTIFICATION, ZENTOR_MSG_SAMPLE_RATE_CHANGED, 0, 0, 0, 0})},
        {"SetEventHandles", [&](ZentorDevice& d) { return d.SetEventHandles(nullptr, nullptr); },
         ZENTOR_IOCTL_SET_EVENT_HANDLES, 16, 0, std::vector<UCHAR>(16, 0)},
        {"RegisterClient",
         [&](ZentorDevice& d) { return d.RegisterClient(ZENTOR_CLIENT_LEVEL_METERS); },
         ZENTOR_IOCTL_REGISTER_CLIENT, 4, 0, Words({4})},
        {"GetSampleRates",
         [&](ZentorDevice& d) { return d.GetSampleRates(&rates); },
         ZENTOR_IOCTL_GET_SAMPLE_RATES,
         0,
         48,
         {}},
        {"GetStreamingState",
         [&](ZentorDevice& d) { return d.GetStreamingState(&state); },
         ZENTOR_IOCTL_GET_STREAMING_STATE,
         0,
         36,
         {}},
        {"GetDigitalInputState",
         [&](ZentorDevice& d) {
             spdif = {9, 9, 9, 9};
             return d.GetDigitalInputState(1, &spdif);
         },
         ZENTOR_IOCTL_GET_SPDIF_IN_STATUS, 16, 16, Words({1, 0, 0, 0})},
        {"SetDigitalThru", [&](ZentorDevice& d) { return d.SetDigitalThru(7, 8, true); },
         ZENTOR_IOCTL_SET_SPDIF_THROUGH, 12, 0, Words({7, 8, 1})},
        {"GetDigitalThru", [&](ZentorDevice& d) { return d.GetDigitalThru(7, 8, &through); },
         ZENTOR_IOCTL_GET_SPDIF_THROUGH, 12, 12, Words({7, 8, 0})},
        {"GetMixerInputMeters",
         [&](ZentorDevice& d) { return d.GetMixerInputMeters(meters, 5); },
         ZENTOR_IOCTL_GET_MIXER_INPUT_METERS,
         40,
         40,
         {}},
        {"GetMixerOutputMeters",
         [&](ZentorDevice& d) { return d.GetMixerOutputMeters(meters, 2); },
         ZENTOR_IOCTL_GET_MIXER_OUTPUT_METERS,
         16,
         16,
         {}},
        {"GetMixerNodes", [&](ZentorDevice& d) { return d.GetMixerNodes(2, nodes, 6, &count); },
         ZENTOR_IOCTL_GET_MIXER_NODES, 4, 24, Words({2})},
        {"GetOutputVolumes",
         [&](ZentorDevice& d) { return d.GetOutputVolumes(gains, 3); },
         ZENTOR_IOCTL_GET_MIXER_OUTPUT_GAINS,
         24,
         24,
         {}},
        {"SetOutputVolumes",
         [&](ZentorDevice& d) { return d.SetOutputVolumes(gains, 3); },
         ZENTOR_IOCTL_SET_MIXER_OUTPUT_GAINS,
         24,
         24,
         {}},
        {"GetMixerConnections",
         [&](ZentorDevice& d) { return d.GetMixerConnections(crosspoints, 4); },
         ZENTOR_IOCTL_GET_MIXER_CROSSPOINTS,
         48,
         48,
         {}},
        {"SetMixerConnections",
         [&](ZentorDevice& d) { return d.SetMixerConnections(crosspoints, 1); },
         ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS,
         12,
         12,
         {}},
        {"SetChannelMappingMode",
         [&](ZentorDevice& d) { return d.SetChannelMappingMode(channel, 3); },
         ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE, 12, 0, Words({ZENTOR_PORT_TYPE_I2S, 2, 3})},
        {"GetChannelMappingMode",
         [&](ZentorDevice& d) { return d.GetChannelMappingMode(channel, &value); },
         ZENTOR_IOCTL_GET_CHANNEL_MAPPING_MODE, 12, 12, Words({ZENTOR_PORT_TYPE_I2S, 2, 0})},
        {"TransferSerialBus",
         [&](ZentorDevice& d) { return d.TransferSerialBus(&spi); },
         ZENTOR_IOCTL_SPI_TRANSFER,
         152,
         152,
         {}},
        {"SetGpioMode", [&](ZentorDevice& d) { return d.SetGpioMode(4, 1); },
         ZENTOR_IOCTL_SET_GPIO_MODE, 8, 0, Words({4, 1})},
        {"GetGpio", [&](ZentorDevice& d) { return d.GetGpio(4, &value); }, ZENTOR_IOCTL_GET_GPIO, 8,
         8, Words({4, 0})},
        {"SetGpio", [&](ZentorDevice& d) { return d.SetGpio(4, 0); }, ZENTOR_IOCTL_SET_GPIO, 8, 0,
         Words({4, 0})},
        {"GetHwSetup",
         [&](ZentorDevice& d) { return d.GetHwSetup(&setup); },
         ZENTOR_IOCTL_GET_HW_SETUP,
         0,
         4056,
         {}},
        {"GetEndpointVolume",
         [&](ZentorDevice& d) {
             std::memset(&volume, 0x77, sizeof volume);
             return d.GetEndpointVolume(ZENTOR_SOUND_DEVICE_RENDER, 3, &volume);
         },
         ZENTOR_IOCTL_GET_SOUND_DEVICE_VOLUME, 136, 136,
         [] {
             std::vector<UCHAR> bytes = Words({ZENTOR_SOUND_DEVICE_RENDER, 3});
             bytes.resize(136, 0);
             return bytes;
         }()},
        {"SetEndpointVolume",
         [&](ZentorDevice& d) {
             volume = {};
             volume.Direction = ZENTOR_SOUND_DEVICE_CAPTURE;
             volume.Level[15] = -5;
             return d.SetEndpointVolume(volume);
         },
         ZENTOR_IOCTL_SET_SOUND_DEVICE_VOLUME,
         136,
         0,
         {}},
    };

    WithDevice([&](ZentorDevice& device) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.wrapper);
            R().ClearCalls();
            EXPECT_EQ(row.call(device), row.result);
            const std::vector<Call> calls = R().Calls();
            ASSERT_EQ(calls.size(), 1u) << "one request per wrapper";
            EXPECT_STREQ(ZentorIoctlName(calls[0].code), ZentorIoctlName(row.code));
            EXPECT_EQ(calls[0].inputLength, row.in);
            EXPECT_EQ(calls[0].outputLength, row.out);
            EXPECT_EQ(calls[0].boundDevice, kDeviceId) << "issued on the bound handle";
            if (!row.input.empty()) {
                EXPECT_EQ(calls[0].input, row.input);
            }
        }
    });
}

// The device binding: the id comes from the descriptor's first 8 bytes; an id the driver
// does not know leaves the object closed with the driver's status.
TEST_F(WrappersTest, OpenBindsTheDescriptorsId) {
    struct Sub : ZentorDevice {
        DWORD result = 0;
        int calls = 0;
        DWORD OnOpened() override {
            ++calls;
            return result;
        }
    };
    Run(u"bind.exe", [this] {
        Sub bound;
        EXPECT_EQ(bound.Open(kName, recording::Descriptor(kDeviceId, 1, 2, u"A")), 0u);
        EXPECT_EQ(bound.calls, 1);
        EXPECT_TRUE(bound.IsOpen());

        Sub unknown;
        EXPECT_EQ(unknown.Open(kName, recording::Descriptor(kDeviceId + 1, 1, 2, u"A")),
                  ZENTOR_STATUS_OBJECT_NOT_FOUND);
        EXPECT_EQ(unknown.calls, 0) << "OnOpened only after the binding";
        EXPECT_FALSE(unknown.IsOpen());

        Sub refusing;
        refusing.result = ZENTOR_STATUS_NOT_SUPPORTED;
        EXPECT_EQ(refusing.Open(kName, recording::Descriptor(kDeviceId, 1, 2, u"A")),
                  ZENTOR_STATUS_NOT_SUPPORTED);
        EXPECT_FALSE(refusing.IsOpen()) << "a failing OnOpened leaves the object closed";
        return 0u;
    });
    const auto binds = R().CallsOf(ZENTOR_IOCTL_OPEN_DEVICE);
    ASSERT_EQ(binds.size(), 3u);
    EXPECT_EQ(binds[0].input, BytesOf(kDeviceId));
    EXPECT_EQ(binds[1].input, BytesOf(kDeviceId + 1));
    std::lock_guard lock(R().mutex);
    EXPECT_EQ(R().closes, 3u) << "the failed ones were closed at once, the bound one at its end";
}

// Wrappers that copy results out: what they return on success, and the caller's variable
// left untouched when the request fails.
TEST_F(WrappersTest, ResultsAreCopiedOutOnlyOnSuccess) {
    struct Case {
        const char* what;
        ULONG code;
        recording::Answer answer;
        std::function<DWORD(ZentorDevice&, DWORD* out)> call;
        DWORD result;
        DWORD out;
        DWORD initial = 0xDEAD; // the caller's variable before the call
    };
    const NTSTATUS noDevice = QX_NTSTATUS(ZENTOR_STATUS_NO_DEVICE);
    // The through switch as 1 or 0; the caller's flag starts as `*out` says.
    const auto thru = [](ZentorDevice& d, DWORD* out) {
        bool on = *out != 0;
        const DWORD r = d.GetDigitalThru(0, 0, &on);
        *out = on ? 1 : 0;
        return r;
    };
    const Case cases[] = {
        {"any non-zero enable word is on",
         ZENTOR_IOCTL_GET_SPDIF_THROUGH,
         {STATUS_SUCCESS, Words({0, 0, 7}), 12},
         thru,
         0,
         1,
         0},
        {"through off",
         ZENTOR_IOCTL_GET_SPDIF_THROUGH,
         {STATUS_SUCCESS, Words({0, 0, 0}), 12},
         thru,
         0,
         0,
         1},
        {"through on a removed device",
         ZENTOR_IOCTL_GET_SPDIF_THROUGH,
         {noDevice, Words({0, 0, 1}), 12},
         thru,
         ZENTOR_STATUS_NO_DEVICE,
         1,
         1},
        {"GPIO value",
         ZENTOR_IOCTL_GET_GPIO,
         {STATUS_SUCCESS, Words({4, 0xA5}), 8},
         [](ZentorDevice& d, DWORD* out) { return d.GetGpio(4, out); },
         0,
         0xA5},
        {"GPIO on a removed device",
         ZENTOR_IOCTL_GET_GPIO,
         {noDevice, Words({4, 0xA5}), 8},
         [](ZentorDevice& d, DWORD* out) { return d.GetGpio(4, out); },
         ZENTOR_STATUS_NO_DEVICE,
         0xDEAD},
        {"mapping mode",
         ZENTOR_IOCTL_GET_CHANNEL_MAPPING_MODE,
         {STATUS_SUCCESS, Words({1, 0, 2}), 12},
         [](ZentorDevice& d, DWORD* out) {
             return d.GetChannelMappingMode(ZentorMakeChannelId(0, 1), out);
         },
         0,
         2},
        {"mapping mode refused",
         ZENTOR_IOCTL_GET_CHANNEL_MAPPING_MODE,
         {QX_NTSTATUS(ZENTOR_STATUS_INVALID_PARAMETER), Words({1, 0, 2}), 12},
         [](ZentorDevice& d, DWORD* out) {
             return d.GetChannelMappingMode(ZentorMakeChannelId(0, 10), out);
         },
         ZENTOR_STATUS_INVALID_PARAMETER,
         0xDEAD},
        {"node count is the whole entries returned, not the capacity",
         ZENTOR_IOCTL_GET_MIXER_NODES,
         {STATUS_SUCCESS, Words({0x100, 0x200, 0x300, 9}), 14},
         [](ZentorDevice& d, DWORD* out) {
             ULONG nodes[8] = {};
             return d.GetMixerNodes(1, nodes, 8, out);
         },
         0,
         3},
        {"no nodes on failure",
         ZENTOR_IOCTL_GET_MIXER_NODES,
         {noDevice, {}, 0},
         [](ZentorDevice& d, DWORD* out) {
             ULONG nodes[8] = {};
             return d.GetMixerNodes(1, nodes, 8, out);
         },
         ZENTOR_STATUS_NO_DEVICE,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        R().SetAnswer(c.code, c.answer);
        WithDevice([&](ZentorDevice& device) {
            DWORD out = c.initial;
            EXPECT_EQ(c.call(device, &out), c.result);
            EXPECT_EQ(out, c.out);
        });
    }
}

// Array wrappers check their count before it becomes a byte length.
TEST_F(WrappersTest, ArrayCountsThatDoNotFitARequestAreRefused) {
    WithDevice([this](ZentorDevice& device) {
        R().ClearCalls();
        ZENTOR_MIXER_CROSSPOINT one{};
        ULONG node = 0;
        DWORD count = 5;
        // 0x15555556 x 12 wraps to 8 bytes in 32 bits.
        EXPECT_EQ(device.SetMixerConnections(&one, 0x15555556u), ZENTOR_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(device.GetMixerInputMeters(nullptr, 0x20000001u),
                  ZENTOR_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(device.GetOutputVolumes(nullptr, 1), ZENTOR_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(device.GetMixerNodes(0, &node, 0x40000000u, &count),
                  ZENTOR_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(count, 0u);
        EXPECT_TRUE(R().Calls().empty()) << "nothing was sent";
        // The largest count that fits still goes out with its exact length.
        EXPECT_EQ(device.GetMixerInputMeters(nullptr, 0), 0u);
        const auto calls = R().Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].inputLength, 0u);
    });
}

// Every status code the driver completes a request with comes back from the wrapper as it
// is and prints its name.
TEST_F(WrappersTest, EveryStatusCodeArrivesUnchangedAndPrintsItsName) {
    WithDevice([this](ZentorDevice& device) {
        for (const auto& entry : kZentorStatusNames) {
            SCOPED_TRACE(entry.name);
            R().SetAnswer(ZENTOR_IOCTL_SET_GPIO, {QX_NTSTATUS(entry.status), {}, 0});
            const DWORD result = device.SetGpio(1, 1);
            EXPECT_EQ(result, entry.status);
            EXPECT_STREQ(ZentorStatusText(result), entry.name);
            EXPECT_STREQ(ZentorStatusName(result), entry.name);
        }
        for (ULONG unnamed : {0xE0000019u, 0xE1000004u, 0xE10000FFu}) {
            R().SetAnswer(ZENTOR_IOCTL_SET_GPIO, {QX_NTSTATUS(unnamed), {}, 0});
            const DWORD result = device.SetGpio(1, 1);
            EXPECT_EQ(result, unnamed);
            EXPECT_STREQ(ZentorStatusText(result), "???");
        }
    });
}

} // namespace
