// What the service lays out in the driver for a device: the ASIO channels with their names
// (with and without DSD ports) and the sound endpoints of both render layouts, read back from
// the driver.
#include <cstddef>
#include <cstring>

#include "lib/zentor/zentor_client.h"
#include "platform/base/wide_string.h"
#include "service/tests/service_fixture.h"

namespace {

using control_test::Call;
using service_test::ServiceTest;

constexpr ULONG kReady = ZENTOR_STREAMING_STATE_READY;

struct Endpoint {
    ULONG type;
    std::vector<ULONG> pairs;
    ULONG kind;
    bool marked;
    std::u16string name;
    ULONG midiDirection;
    bool operator==(const Endpoint&) const = default;
};

// One entry of the KS audio driver's endpoint list.
struct KsEndpoint {
    ULONG type;
    ULONG channels;
    ULONG flags;
    std::u16string name;
    bool operator==(const KsEndpoint&) const = default;
};

void PrintTo(const Endpoint& e, std::ostream* out) {
    *out << "{type " << e.type << ", pairs " << testing::PrintToString(e.pairs) << ", kind "
         << e.kind << (e.marked ? ", marked, " : ", ") << platform::base::ToUtf8(e.name)
         << ", midi " << e.midiDirection << "}";
}

void PrintTo(const KsEndpoint& e, std::ostream* out) {
    *out << "{type " << e.type << ", channels " << e.channels << ", flags " << e.flags << ", "
         << platform::base::ToUtf8(e.name) << "}";
}

class LayoutTest : public ServiceTest {
protected:
    // The endpoint list the KS audio driver gets from the driver.
    std::vector<KsEndpoint> KsEndpoints() {
        std::vector<KsEndpoint> endpoints;
        if (Ks() == nullptr)
            return endpoints;
        const ZENTOR_KS_ENDPOINT_LIST list = Ks()->Endpoints();
        for (ULONG i = 0; i < list.Count && i < ZENTOR_KS_MAX_ENDPOINTS; ++i) {
            const ZENTOR_KS_ENDPOINT& e = list.Entries[i];
            endpoints.push_back({e.Type, e.Channels, e.Flags, e.Name});
            EXPECT_EQ(e.KsValue1, e.Flags == 3 ? 0xFF800000u : 0u)
                << platform::base::ToUtf8(e.Name);
            EXPECT_EQ(e.KsValue2, 0u);
        }
        return endpoints;
    }
    // The names of the device's channels in the driver's order, inputs then outputs.
    std::pair<std::vector<std::u16string>, std::vector<std::u16string>> ChannelNames() {
        std::pair<std::vector<std::u16string>, std::vector<std::u16string>> names;
        Run(u"names.exe", [&] {
            HANDLE handle = control_test::Open();
            for (int output = 0; output < 2; ++output) {
                ZENTOR_CHANNEL_ID_LIST list{};
                EXPECT_EQ(Call(handle,
                               output ? ZENTOR_IOCTL_GET_OUTPUT_CHANNEL_IDS
                                      : ZENTOR_IOCTL_GET_INPUT_CHANNEL_IDS,
                               nullptr, 0, &list, sizeof list),
                          0u);
                for (ULONG i = 0; i < list.Count && i < ZENTOR_MAX_CHANNEL_IDS; ++i) {
                    ULONGLONG id = 0;
                    std::memcpy(&id, reinterpret_cast<const BYTE*>(&list.Ids) + 8 * i, 8);
                    ZENTOR_CHANNEL_INFO info{};
                    EXPECT_EQ(Call(handle, ZENTOR_IOCTL_ASIO_GET_CHANNEL_INFO, &id, sizeof id,
                                   &info, sizeof info),
                              0u);
                    (output ? names.second : names.first).push_back(info.Name);
                }
            }
            CloseHandle(handle);
            return 0u;
        });
        return names;
    }
    // The sound endpoints the driver keeps for the device on `port`.
    std::vector<Endpoint> Endpoints(unsigned port, bool capture) {
        std::vector<Endpoint> endpoints;
        KernelDriver* driver = Driver();
        driver->LockMutex();
        auto& set = FunctionDevice(port)->ChannelSet();
        for (ULONG i = 0; i < set.SoundDeviceCount(capture); ++i) {
            // A packed record: fields are read by value, the name as bytes.
            const ZENTOR_SOUND_DEVICE_ENTRY& e = set.SoundDeviceAt(capture, i)->entry;
            const ULONG endpointId = e.EndpointId;
            EXPECT_EQ(endpointId, i);
            char16_t name[ZENTOR_CHANNEL_NAME_CHARS + 1] = {};
            std::memcpy(
                name, reinterpret_cast<const BYTE*>(&e) + offsetof(ZENTOR_SOUND_DEVICE_ENTRY, Name),
                sizeof e.Name);
            Endpoint endpoint{e.PortType, {},
                              e.Kind,     e.Flags == 3 && e.KsValue1 == 0xFF800000u,
                              name,       e.MidiDirection};
            for (ULONG p = 0; p < e.PairCount && p < ZENTOR_SOUND_DEVICE_MAX_PAIRS; ++p)
                endpoint.pairs.push_back(ULONG{e.PortIndex[p]});
            endpoints.push_back(endpoint);
        }
        driver->UnlockMutex();
        return endpoints;
    }
    unsigned StartWithDevice() {
        EXPECT_TRUE(InstallAndStart());
        const unsigned port = PlugQuiet();
        EXPECT_TRUE(WaitForState(kReady));
        return port;
    }
    DWORD SetLayout(ULONGLONG id, DWORD render) {
        return Ask(QUINTARA_MSG_SET_SOUND_DEVICE_CONFIG, {id, render, 0}).status;
    }
};

// The sound devices the driver keeps (MIDI entries become the MIDI ports' endpoints instead).
const std::vector<Endpoint> kCapture = {
    {ZENTOR_PORT_TYPE_I2S, {0}, 0, true, u"Quintara Input 1/2", 0},
    {ZENTOR_PORT_TYPE_I2S, {1}, 0, true, u"Quintara Input 3/4", 0},
    {ZENTOR_PORT_TYPE_SPDIF, {0}, 0, false, u"Quintara Digital In", 0},
    {ZENTOR_PORT_TYPE_VIRTUAL, {0}, 0, false, u"Quintara Loopback", 0},
};

// What the KS audio driver lists: capture endpoints, render endpoints, then the MIDI ports.
const std::vector<KsEndpoint> kKsCapture = {
    {ZENTOR_KS_ENDPOINT_CAPTURE, 2, 3, u"Quintara Input 1/2"},
    {ZENTOR_KS_ENDPOINT_CAPTURE, 2, 3, u"Quintara Input 3/4"},
    {ZENTOR_KS_ENDPOINT_CAPTURE, 2, 0, u"Quintara Digital In"},
    {ZENTOR_KS_ENDPOINT_CAPTURE, 2, 0, u"Quintara Loopback"},
};
const std::vector<KsEndpoint> kKsMidi = {
    {ZENTOR_KS_ENDPOINT_CAPTURE_KIND2, 0, 0, u"Quintara MIDI In"},
    {ZENTOR_KS_ENDPOINT_RENDER_KIND2, 0, 0, u"Quintara MIDI Out"},
};

std::vector<KsEndpoint> Join(std::initializer_list<std::vector<KsEndpoint>> parts) {
    std::vector<KsEndpoint> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(LayoutTest, SoundEndpointsOfBothRenderLayouts) {
    const unsigned port = StartWithDevice();
    EXPECT_EQ(Endpoints(port, true), kCapture);
    EXPECT_EQ(Endpoints(port, false),
              (std::vector<Endpoint>{
                  {ZENTOR_PORT_TYPE_I2S, {0, 1, 2}, 0, true, u"Quintara MC Out", 0},
                  {ZENTOR_PORT_TYPE_SPDIF, {0}, 1, false, u"Quintara Digital Play", 0}}))
        << "one six-channel endpoint by default";
    EXPECT_EQ(KsEndpoints(),
              Join({kKsCapture,
                    {{ZENTOR_KS_ENDPOINT_RENDER, 6, 3, u"Quintara MC Out"},
                     {ZENTOR_KS_ENDPOINT_RENDER_KIND1, 2, 0, u"Quintara Digital Play"}},
                    kKsMidi}));

    ASSERT_EQ(SetLayout(DeviceList().Devices[0].DeviceId, 0), 0u);
    EXPECT_EQ(Endpoints(port, false),
              (std::vector<Endpoint>{
                  {ZENTOR_PORT_TYPE_I2S, {0}, 0, true, u"Quintara Waveplay 1/2", 0},
                  {ZENTOR_PORT_TYPE_I2S, {1}, 0, false, u"Quintara Waveplay 3/4", 0},
                  {ZENTOR_PORT_TYPE_I2S, {2}, 0, false, u"Quintara Waveplay 5/6", 0},
                  {ZENTOR_PORT_TYPE_SPDIF, {0}, 1, false, u"Quintara Digital Play", 0}}));
    EXPECT_EQ(Endpoints(port, true), kCapture);
    EXPECT_EQ(KsEndpoints(),
              Join({kKsCapture,
                    {{ZENTOR_KS_ENDPOINT_RENDER, 2, 3, u"Quintara Waveplay 1/2"},
                     {ZENTOR_KS_ENDPOINT_RENDER, 2, 0, u"Quintara Waveplay 3/4"},
                     {ZENTOR_KS_ENDPOINT_RENDER, 2, 0, u"Quintara Waveplay 5/6"},
                     {ZENTOR_KS_ENDPOINT_RENDER_KIND1, 2, 0, u"Quintara Digital Play"}},
                    kKsMidi}));
    Unplug(port);
}

TEST_F(LayoutTest, AsioChannelsWithDsdPorts) {
    const unsigned port = StartWithDevice();
    const auto [inputs, outputs] = ChannelNames();
    EXPECT_EQ(inputs, (std::vector<std::u16string>{
                          u"Quintara DSDIn 01", u"Quintara DSDIn 02", u"Quintara DigIn L",
                          u"Quintara DigIn R", u"Quintara Loopback 00", u"Quintara Loopback 01"}));
    EXPECT_EQ(outputs, (std::vector<std::u16string>{u"Quintara Out 01", u"Quintara Out 02",
                                                    u"Quintara DSDOut 02", u"Quintara DSDOut 03",
                                                    u"Quintara DigOut L", u"Quintara DigOut R"}));
    Unplug(port);
}

// An installation whose set-up has no DSD ports.
class LayoutWithoutDsd : public LayoutTest {
protected:
    InstallSettings Installation() override { return WithoutDsdPorts(); }
};

TEST_F(LayoutWithoutDsd, AsioChannels) {
    const unsigned port = StartWithDevice();
    const auto [inputs, outputs] = ChannelNames();
    EXPECT_EQ(inputs, (std::vector<std::u16string>{
                          u"Quintara In 01", u"Quintara In 02", u"Quintara In 03",
                          u"Quintara In 04", u"Quintara DigIn L", u"Quintara DigIn R",
                          u"Quintara Loopback 00", u"Quintara Loopback 01"}));
    EXPECT_EQ(outputs, (std::vector<std::u16string>{u"Quintara Out 01", u"Quintara Out 02",
                                                    u"Quintara Out 03", u"Quintara Out 04",
                                                    u"Quintara Out 05", u"Quintara Out 06",
                                                    u"Quintara DigOut L", u"Quintara DigOut R"}));
    Unplug(port);
}

} // namespace
