#include "driver/control/tests/ks_fixture.h"

#include <cstring>

#include "driver/tests/lower_filter.h"
#include "peers/quintara/quintara_config.h"
#include "peers/quintara/signal_source.h"

namespace ks_test {
namespace {

using control_test::Call;

using control_test::BringStreamingUp;
using control_test::StreamingCommand;
using control_test::StreamingStateOf;

void Serve(ServiceScript& script, ULONGLONG deviceId) {
    HANDLE server = CreateFileW(control_test::kControlPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(control_test::Register(server, ZENTOR_CLIENT_SERVER), 0u);
    EXPECT_EQ(control_test::SetEvents(server, events[0], events[1]), 0u);
    EXPECT_EQ(Call(server, ZENTOR_IOCTL_OPEN_DEVICE, &deviceId, sizeof deviceId), 0u);
    EXPECT_EQ(Call(server, ZENTOR_IOCTL_SET_SOUND_DEVICES, &script.devices, sizeof script.devices),
              0u);
    const ZENTOR_ASIO_CHANNEL_CONFIG& asio = script.asioChannels;
    if (asio.InputCount + asio.OutputCount > 0) {
        EXPECT_EQ(Call(server, ZENTOR_IOCTL_SET_ASIO_CHANNELS, &asio, sizeof asio), 0u);
    }
    EXPECT_EQ(StreamingCommand(server, ZENTOR_STREAMING_CMD_PREPARE), 0u);
    script.ready = true;
    while (!script.stop) {
        WaitForMultipleObjects(2, events, FALSE, 20);
        if (script.restart) {
            const bool running = StreamingStateOf(server) == ZENTOR_STREAMING_STATE_RUNNING;
            StreamingCommand(server, ZENTOR_STREAMING_CMD_STOP);
            StreamingCommand(server, ZENTOR_STREAMING_CMD_UNPREPARE);
            StreamingCommand(server, ZENTOR_STREAMING_CMD_PREPARE);
            if (running)
                BringStreamingUp(server);
            script.restart = false;
        }
        for (;;) {
            const control_test::Read note = control_test::ReadQueue(server, true);
            if (note.error != 0)
                break;
            {
                std::lock_guard lock(script.mutex);
                script.notes.push_back({note.header.Code, LONGLONG(GetTickCount())});
                if (note.header.Code == ZENTOR_MSG_SOUND_DEVICE_VOLUME_CHANGED)
                    script.volumeNotices.push_back(note.payload);
            }
            if (!script.react)
                continue;
            if (note.header.Code == ZENTOR_MSG_STREAMING_REQUIRED)
                BringStreamingUp(server);
            else if (note.header.Code == ZENTOR_MSG_STREAMING_RELEASED)
                StreamingCommand(server, ZENTOR_STREAMING_CMD_STOP);
        }
        for (;;) {
            const control_test::Read request = control_test::ReadQueue(server, false);
            if (request.error != 0)
                break;
            {
                std::lock_guard lock(script.mutex);
                script.requests.push_back(request.header.Code);
            }
            if (!script.react || request.header.Code != ZENTOR_MSG_SET_SAMPLE_RATE ||
                request.payload.size() != 4)
                continue;
            ULONG rate = 0;
            std::memcpy(&rate, request.payload.data(), 4);
            const bool running = StreamingStateOf(server) == ZENTOR_STREAMING_STATE_RUNNING;
            StreamingCommand(server, ZENTOR_STREAMING_CMD_STOP);
            // Unprepared towards the new rate: a new port layout makes the KS child again.
            Call(server, ZENTOR_IOCTL_SET_IDLE_SAMPLE_RATE, &rate, sizeof rate);
            StreamingCommand(server, ZENTOR_STREAMING_CMD_UNPREPARE);
            Call(server, ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate);
            StreamingCommand(server, ZENTOR_STREAMING_CMD_PREPARE);
            if (running)
                BringStreamingUp(server);
        }
    }
    StreamingCommand(server, ZENTOR_STREAMING_CMD_STOP);
    StreamingCommand(server, ZENTOR_STREAMING_CMD_UNPREPARE);
    StreamingCommand(server, ZENTOR_STREAMING_CMD_RESET);
    CloseHandle(server);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

} // namespace

ZENTOR_SOUND_DEVICE_CONFIG SoundDevices() {
    ZENTOR_SOUND_DEVICE_CONFIG devices{};
    auto entry = [](ZENTOR_SOUND_DEVICE_ENTRY& e, ULONG type, ULONG index, ULONG kind,
                    const char16_t* name) {
        e.PortType = type;
        e.PairCount = 1;
        e.PortIndex[0] = index;
        e.Kind = kind;
        for (ULONG i = 0; name[i] != 0 && i + 1 < ZENTOR_CHANNEL_NAME_CHARS; ++i)
            e.Name[i] = name[i];
    };
    devices.CaptureCount = 2;
    entry(devices.Capture[0], ZENTOR_PORT_TYPE_I2S, 1, 0, u"Line In 3/4");
    devices.Capture[0].EndpointId = kCaptureEndpointId;
    devices.Capture[0].Flags = 0x7; // bits 0 and 1 reach the KS audio driver
    devices.Capture[0].KsValue1 = 0x11;
    devices.Capture[0].KsValue2 = 0x22;
    entry(devices.Capture[1], ZENTOR_PORT_TYPE_MIDI, 0, 2, u"MIDI In");
    devices.Capture[1].MidiDirection = kMidiInPinLimit; // the pin limit
    devices.RenderCount = 2;
    entry(devices.Render[0], ZENTOR_PORT_TYPE_I2S, 0, 1, u"Out 1/2");
    devices.Render[0].EndpointId = kRenderEndpointId;
    entry(devices.Render[1], ZENTOR_PORT_TYPE_MIDI, 0, 2, u"MIDI Out");
    devices.Render[1].MidiDirection = kMidiOutPinLimit;
    return devices;
}

void KsTest::SetUp() {
    ControlTest::SetUp();
    InstallSettings settings;
    if (lowerFilter_) {
        ASSERT_EQ(driver_test::lower_filter::CreateDriver(K()), STATUS_SUCCESS);
        driver_test::lower_filter::Arm(driver_test::lower_filter::Refuse::Nothing);
        settings.lowerFilters = {driver_test::lower_filter::kDriverName};
    }
    InstallDriver(settings);
    ASSERT_EQ(peers::ks_audio::CreateDriver(K()), STATUS_SUCCESS);
    // The child is named with the enumerator name the installation gives the driver.
    K().Pnp().AddDriverPackage(peers::ks_audio::Package(
        peers::quintara::kQuintaraVendorId, peers::quintara::kQuintaraProductId,
        peers::installer::InstallOptions{}.ksEnumeratorName.c_str()));
}

void KsTest::TearDown() {
    StopService();
    if (lowerFilter_)
        driver_test::lower_filter::Arm(driver_test::lower_filter::Refuse::Nothing);
    ControlTest::TearDown();
}

void KsTest::PlugAndServe(const std::function<void(driver_test::QuintaraConfig&)>& configure) {
    driver_test::QuintaraConfig config = driver_test::ApplicationDevice();
    using peers::quintara::CounterSource;
    config.signals.inputs.push_back({2, std::make_shared<CounterSource>(0x21)});
    config.signals.inputs.push_back({3, std::make_shared<CounterSource>(0x31)});
    if (configure)
        configure(config);
    port_ = Plug(config);
    ASSERT_EQ(StateOf(port_), driver_test::DeviceState::Started);
    const ULONGLONG id = DeviceList().Devices[0].DeviceId;
    service_ = Start(u"service.exe", [this, id] {
        Serve(script_, id);
        return 0u;
    });
    const bool bound = RunUntil([&] { return script_.ready.load() && Ks() != nullptr; });
    ASSERT_TRUE(bound) << "the KS audio driver was not bound to the child";
}

void KsTest::StopService() {
    if (service_ == nullptr)
        return;
    script_.stop = true;
    EXPECT_TRUE(RunUntil([&] { return service_->Exited(); }));
    service_.reset();
}

ULONG KsTest::StreamingState() {
    ZENTOR_STREAMING_STATE state{};
    Driver()->LockMutex();
    Driver()->GetStreamingState(&state);
    Driver()->UnlockMutex();
    return state.State;
}

void KsTest::ExpectLedgerClean() {
    for (const auto& device : peers::ks_audio::Devices()) {
        device->Ledger().CheckUntouched();
        EXPECT_EQ(device->Ledger().Faults(), std::vector<std::string>{});
        EXPECT_EQ(device->Ledger().Lent(), 0u) << "buffers still with the driver";
        EXPECT_EQ(device->CallbackFaults(), std::vector<std::string>{});
    }
}

} // namespace ks_test
