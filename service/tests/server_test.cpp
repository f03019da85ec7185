// The service as the driver's server: it follows the interface (arrival, removal, re-plug),
// brings streaming up while something uses it and down when idle, changes the rate for a
// requester, and programs the codec and the general-purpose lines around each start and stop.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "lib/zentor/zentor_client.h"
#include "service/mixer_state.h"
#include "service/tests/service_fixture.h"

namespace {

using control_test::Call;
using service_test::Notifications;
using service_test::Only;
using service_test::Process;
using service_test::ServiceTest;
using GpioOp = peers::quintara::GpioBlock::Op;

constexpr ULONG kReady = ZENTOR_STREAMING_STATE_READY;
constexpr ULONG kRunning = ZENTOR_STREAMING_STATE_RUNNING;

class ServerTest : public ServiceTest {
protected:
    // A program sets the routes of the built-in mixer from the hardware inputs (node kinds 0
    // and 1) on or off through the driver, as the control panel's mixer page does.
    DWORD RouteHardwareInputs(bool on) {
        std::vector<ZENTOR_MIXER_CROSSPOINT> crosspoints;
        ZENTOR_MIXER_CROSSPOINT all[kMixerConnections];
        ToCrosspoints(DefaultMixerTable(), all);
        for (const auto& c : all)
            if ((c.InputNode & 0xFF) <= 1 && (c.Flags & ZENTOR_CROSSPOINT_FLAG_ROUTED) != 0) {
                crosspoints.push_back(c);
                if (!on)
                    crosspoints.back().Flags &= ~ZENTOR_CROSSPOINT_FLAG_ROUTED;
            }
        DWORD result = 0xFFFF;
        Run(u"mixer.exe", [&] {
            ZentorDriver driver;
            bool changed = false;
            EXPECT_EQ(driver.Open(ZENTOR_INTERFACE_GUID_STRING, false, false), 0u);
            EXPECT_EQ(driver.RefreshDevices(&changed), 0u);
            if (driver.Devices().Count() > 0)
                result = driver.Devices().GetAt(0)->SetMixerConnections(
                    crosspoints.data(), static_cast<DWORD>(crosspoints.size()));
            return 0u;
        });
        return result;
    }
    // A rate request from a program of its own; the reply's status.
    DWORD AskRate(DWORD rate) {
        std::vector<BYTE> payload(sizeof rate);
        std::memcpy(payload.data(), &rate, sizeof rate);
        return Request(ZENTOR_MSG_SET_SAMPLE_RATE, payload).status;
    }
};

TEST_F(ServerTest, FollowsTheInterfaceAndItsStreamingUsers) {
    ASSERT_TRUE(InstallAndStart());
    machine_->RunFor(100);
    EXPECT_FALSE(HasServer()) << "no interface, no control device";

    const unsigned port = PlugQuiet();
    ASSERT_TRUE(WaitForState(kReady)) << "an arrival opens the server connection and prepares";
    EXPECT_TRUE(HasServer());
    ASSERT_TRUE(RunUntil([&] { return Ks() != nullptr; })) << "the KS audio driver is bound";

    // Each kind of user brings streaming up; once it has gone, the driver's idle notification
    // 3000 ms later brings it down to Ready (prepared), not Down.
    struct User {
        const char* what;
        std::function<std::function<void()>()> come; // returns how it goes
    };
    const User users[] = {
        {"a KS playback stream",
         [&]() -> std::function<void()> {
             const ZENTOR_KS_ENDPOINT render = Ks()->FindEndpoint(ZENTOR_KS_ENDPOINT_RENDER);
             auto stream = Ks()->OpenRender(render.Handle, 48000, ZENTOR_KS_FORMAT_32BIT,
                                            [](std::uint8_t* bytes, size_t count, std::uint64_t) {
                                                std::fill(bytes, bytes + count, 0);
                                            });
             EXPECT_NE(stream, nullptr);
             return [stream] {
                 if (stream)
                     stream->Close();
             };
         }},
        {"a streaming-user connection",
         [&]() -> std::function<void()> {
             auto leave = std::make_shared<std::atomic<bool>>(false);
             auto user = HoldRole(ZENTOR_CLIENT_STREAMING_USER, leave.get());
             return [leave, user] {
                 *leave = true;
                 user->WaitForExit();
             };
         }},
    };
    for (const User& u : users) {
        SCOPED_TRACE(u.what);
        const auto go = u.come();
        EXPECT_TRUE(WaitForState(kRunning)) << "a user brings streaming up";
        go();
        const LONGLONG left = NowMs();
        EXPECT_TRUE(WaitForState(kReady)) << "the idle notification brings it down to Ready";
        EXPECT_GE(NowMs() - left, 3000) << "after the driver's idle time";
    }

    Unplug(port);
    EXPECT_TRUE(RunUntil([&] { return !HasServer(); }))
        << "the last device gone, the service closes its connection";
    PlugQuiet();
    EXPECT_TRUE(WaitForState(kReady)) << "a re-plug reopens it";
    EXPECT_TRUE(HasServer());
    EXPECT_EQ(ServiceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

// The built-in mixer routes the hardware inputs to the outputs: the driver reports input
// monitoring and streaming runs with no other user; without those routes it idles at Ready.
TEST_F(ServerTest, InputMonitoringKeepsStreamingRunning) {
    ASSERT_TRUE(InstallAndStart());
    const unsigned port = Plug(driver_test::ApplicationDevice(1));
    ASSERT_TRUE(WaitForState(kRunning)) << "a fresh device key: the built-in routes monitor";
    EXPECT_EQ(StreamingState().InputMonitoring, 1u);
    EXPECT_EQ(RouteHardwareInputs(false), 0u);
    EXPECT_TRUE(WaitForState(kReady)) << "monitoring off: the service stops to Ready";
    EXPECT_EQ(RouteHardwareInputs(true), 0u);
    EXPECT_TRUE(WaitForState(kRunning)) << "monitoring on again";
    Unplug(port);
}

TEST_F(ServerTest, TheConsoleModeFollowsTheInterfaceUntilCtrlC) {
    auto console = StartService(u"-console");
    const unsigned port = PlugQuiet();
    ASSERT_TRUE(WaitForState(kReady)) << "the hidden window's arrival wakes the worker";
    EXPECT_TRUE(HasServer());
    EXPECT_EQ(platform::win32::SendConsoleControl(console, CTRL_C_EVENT), 0u);
    console->WaitForExit();
    EXPECT_EQ(console->ExitCode(), 0u);
    EXPECT_TRUE(RunUntil([&] { return !HasServer(); }));
    Unplug(port);
}

// A rate request from an ASIO client: the same rate changes nothing; a new rate goes through
// stop, unprepare, rate, prepare, start and run, and the client hears 3010 then 3011. An open
// KS stream or MIDI pin makes the sound devices busy; the ASIO client itself does not.
TEST_F(ServerTest, RateRequests) {
    ASSERT_TRUE(InstallAndStart());
    const unsigned port = PlugQuiet();
    ASSERT_TRUE(WaitForState(kReady));
    ASSERT_TRUE(RunUntil([&] { return Ks() != nullptr; }));
    std::atomic<int> step{0};
    std::atomic<bool> leave{false};
    struct Results {
        DWORD same = 0xFFFF, changed = 0xFFFF;
        std::vector<ULONG> afterSame, afterChange;
    } results;
    auto asio = Start(u"asiohost.exe", [&] {
        ZentorClient client;
        EXPECT_EQ(client.Open(ZENTOR_INTERFACE_GUID_STRING, true, true), 0u);
        EXPECT_EQ(client.RegisterClient(ZENTOR_CLIENT_ASIO), 0u);
        while (step < 1)
            Sleep(10);
        client.FlushNotifications();
        ZENTOR_STREAMING_STATE state{};
        client.GetStreamingState(&state);
        results.same = client.SetSampleRate(state.CurrentRate, kZentorReplyTimeoutMs);
        results.afterSame = Notifications(client);
        results.changed = client.SetSampleRate(96000, kZentorReplyTimeoutMs);
        Sleep(10);
        results.afterChange = Notifications(client);
        step = 2;
        while (!leave)
            Sleep(10);
        return 0u;
    });
    ASSERT_TRUE(WaitForState(kRunning)) << "an ASIO client uses the stream";
    step = 1;
    ASSERT_TRUE(RunUntil([&] { return step == 2; }, 60000));
    EXPECT_EQ(results.same, 0u);
    EXPECT_TRUE(Only(results.afterSame, {3010, 3011}).empty()) << "the same rate: nothing";
    EXPECT_EQ(results.changed, 0u) << "an ASIO client does not make the sound devices busy";
    EXPECT_EQ(Only(results.afterChange, {3010, 3011}), (std::vector<ULONG>{3010, 3011}));
    const auto state = StreamingState();
    EXPECT_EQ(state.State, kRunning);
    EXPECT_EQ(state.CurrentRate, 96000u);

    EXPECT_EQ(AskRate(12345), static_cast<DWORD>(ZENTOR_STATUS_INVALID_SAMPLE_RATE))
        << "a rate the driver does not offer is refused before streaming stops";
    struct Busy {
        const char* what;
        std::function<std::function<void()>()> open; // returns how it closes
    };
    const Busy busy[] = {
        {"a KS capture stream",
         [&]() -> std::function<void()> {
             auto stream = Ks()->OpenCapture(Ks()->FindEndpoint(ZENTOR_KS_ENDPOINT_CAPTURE).Handle,
                                             96000, ZENTOR_KS_FORMAT_32BIT);
             EXPECT_NE(stream, nullptr);
             return [stream] {
                 if (stream)
                     stream->Close();
             };
         }},
        {"a KS MIDI pin",
         [&]() -> std::function<void()> {
             auto pin = Ks()->OpenMidi(Ks()->FindEndpoint(ZENTOR_KS_ENDPOINT_RENDER_KIND2).Handle);
             EXPECT_NE(pin, nullptr);
             return [pin] {
                 if (pin)
                     pin->Close();
             };
         }},
    };
    for (const Busy& b : busy) {
        SCOPED_TRACE(b.what);
        const auto close = b.open();
        EXPECT_EQ(AskRate(48000), static_cast<DWORD>(ZENTOR_STATUS_SOUND_DEVICE_IN_USE));
        EXPECT_EQ(StreamingState().CurrentRate, 96000u);
        close();
    }
    EXPECT_EQ(AskRate(48000), 0u) << "free again";
    leave = true;
    asio->WaitForExit();
    Unplug(port);
}

// The codec and the general-purpose lines around a start at each rate class, and the
// power-down at each stop.
TEST_F(ServerTest, TheCodecIsProgrammedForEachRateAndPoweredDownAtTheStop) {
    ASSERT_TRUE(InstallAndStart());
    const unsigned port = PlugQuiet();
    ASSERT_TRUE(WaitForState(kReady));
    using Writes = std::vector<std::pair<int, int>>;
    const Writes common = {{4, 0}, {5, 0}, {13, 0x78}, {33, 0x82}, {34, 0x80}, {35, 0}};
    struct Case {
        DWORD rate;
        Writes byRate;
    };
    const Case cases[] = {
        {44100, {{6, 2}, {3, 0}}},
        {96000, {{6, 2}, {3, 0x50}}},
        {192000, {{6, 0x22}, {3, 0xA0}}},
        {384000, {}},
        {2822400, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // At Ready, a rate change needs no start; the streaming user then brings it up.
        ASSERT_EQ(AskRate(c.rate), 0u);
        ClearBusLogs(port);
        std::atomic<bool> leave{false};
        auto user = HoldRole(ZENTOR_CLIENT_STREAMING_USER, &leave);
        ASSERT_TRUE(WaitForState(kRunning));
        Writes expected = {};
        Writes codec = CodecWrites(port);
        ASSERT_GE(codec.size(), common.size() + c.byRate.size() + 1);
        expected = common;
        expected.insert(expected.end(), c.byRate.begin(), c.byRate.end());
        expected.push_back({2, 0});
        EXPECT_EQ(Writes(codec.begin(), codec.begin() + expected.size()), expected);
        EXPECT_EQ(Writes(codec.begin() + expected.size(), codec.end()), (Writes{{15, 0}, {14, 0}}))
            << "the settings applied after the pause: master volume and mute";
        const auto gpio = GpioLog(port);
        ASSERT_GE(gpio.size(), 2u);
        EXPECT_EQ(gpio[0].op, GpioOp::Write);
        EXPECT_EQ(gpio[0].line, 4);
        EXPECT_EQ(gpio[0].value, 1) << "line 4 set before the codec writes";
        const auto power = std::find_if(gpio.begin(), gpio.end(), [](const auto& e) {
            return e.op == GpioOp::Write && e.line == 3;
        });
        ASSERT_NE(power, gpio.end());
        EXPECT_EQ(power->value, 1) << "line 3 set after them";
        {
            auto plane = Device(port).Plane().Lock();
            const auto& frames = plane->spi.Log();
            const auto volume = std::find_if(frames.begin(), frames.end(), [](const auto& f) {
                return f.out.size() == 3 && f.out[1] == 15;
            });
            ASSERT_NE(volume, frames.end());
            EXPECT_GE(volume->time - power->time, 1200 * 8) << "1200 ms after the set-up";
        }

        ClearBusLogs(port);
        leave = true;
        user->WaitForExit();
        ASSERT_TRUE(WaitForState(kReady));
        EXPECT_EQ(CodecWrites(port), (Writes{{2, 1}})) << "power-down";
        std::vector<std::pair<int, int>> lines;
        for (const auto& e : GpioLog(port))
            if (e.op == GpioOp::Write)
                lines.emplace_back(e.line, e.value);
        EXPECT_EQ(lines, (Writes{{3, 0}, {4, 0}}));
    }
    Unplug(port);
}

} // namespace

// The service stopped while streaming runs: kept Running by input monitoring, or just after
// its last user left (before the driver's idle notification). It stops the stream and ends its
// program cleanly; the machine's shutdown finds no thread left in it.
TEST_F(ServerTest, StoppingTheServiceWhileStreamingRunsEndsItsProgramCleanly) {
    for (const bool monitoring : {true, false}) {
        SCOPED_TRACE(monitoring ? "input monitoring" : "a user just left");
        ASSERT_TRUE(InstallAndStart());
        const unsigned port = monitoring ? Plug(driver_test::ApplicationDevice(1)) : PlugQuiet();
        if (!monitoring) {
            ASSERT_TRUE(WaitForState(kReady));
            std::atomic<bool> leave = false;
            auto user = HoldRole(ZENTOR_CLIENT_STREAMING_USER, &leave);
            ASSERT_TRUE(WaitForState(kRunning));
            leave = true;
            user->WaitForExit();
        }
        ASSERT_TRUE(WaitForState(kRunning));
        const auto run = RunService(u"-stop");
        EXPECT_EQ(run.output, u"Service stopped successfully.\n");
        EXPECT_EQ(ServiceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_TRUE(RunUntil([&] { return !HasServer(); })) << "its server connection is closed";
        EXPECT_NE(StreamingState().State, kRunning) << "nothing keeps streaming up without it";
        Unplug(port);
        EXPECT_EQ(RunService(u"-uninstall").exitCode, 0u);
    }
}
