// Every wrapper issues its control code with the exact input and output lengths, fills the
// records it sends as the driver expects them, copies results out only on success, and
// hands every status code back unchanged.
#include <cstring>
#include <functional>
#include <string>

#include "lib/zentor/tests/wrapper_table.h"
#include "lib/zentor/tests/zentor_fixture.h"
#include "lib/zentor/zentor_device.h"
#include "lib/zentor/zentor_status_text.h"

namespace {

using recording::Call;
using zentor_test::kName;
using zentor_test::Words;
using zentor_test::WrapperBuffers;
using zentor_test::WrapperRow;
using zentor_test::WrapperRows;
using zentor_test::ZentorTest;

constexpr ULONGLONG kDeviceId = 0x1122334455667788ull;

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
    WrapperBuffers buffers;
    const std::vector<WrapperRow> rows = WrapperRows(buffers);

    WithDevice([&](ZentorDevice& device) {
        for (const WrapperRow& row : rows) {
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
