// The server's control of streaming and of its own connection: buffer-size and streaming-mode
// requests, a second server, the device list told to subscribers, a codec that cannot be set
// up, and the connection kept by a device that comes right after a start without one.
#include <cstring>

#include "lib/zentor/zentor_client.h"
#include "peers/quintara/device_message.h"
#include "peers/quintara/message_engine.h"
#include "platform/kernel/faults.h"
#include "service/tests/service_fixture.h"

namespace {

using service_test::Notifications;
using service_test::Only;
using service_test::ServiceTest;

constexpr ULONG kReady = ZENTOR_STREAMING_STATE_READY;
constexpr ULONG kPrepared = ZENTOR_STREAMING_STATE_PREPARED;
constexpr ULONG kRunning = ZENTOR_STREAMING_STATE_RUNNING;

template <typename Record>
std::vector<BYTE> Bytes(const Record& record, size_t size = sizeof(Record)) {
    std::vector<BYTE> bytes(size, 0);
    std::memcpy(bytes.data(), &record, std::min(size, sizeof record));
    return bytes;
}

using ServerControlTest = ServiceTest;

// Requests 1002 and 1003 from an ASIO client: the service stops streaming (the driver takes
// either setting only while Down), forwards the payload unchanged, starts streaming again for
// the client, and tells it 3010 alone. Values out of range and payloads of the wrong size are
// refused before the stream is touched; an open KS stream makes the sound devices busy.
TEST_F(ServerControlTest, BufferSizeAndStreamingModeRequestsRestartStreaming) {
    ASSERT_TRUE(InstallAndStart());
    const unsigned port = PlugQuiet();
    ASSERT_TRUE(WaitForState(kReady));
    ASSERT_TRUE(RunUntil([&] { return Ks() != nullptr; }));
    struct Case {
        const char* what;
        DWORD code;
        std::vector<BYTE> payload;
        DWORD status;
        ULONG bufferIndex, asioMode, streamingMode; // what the driver holds afterwards
        // Filled by the client.
        DWORD answered = 0xFFFF;
        std::vector<ULONG> heard;
        ZENTOR_STREAMING_STATE state{};
        ZENTOR_BUFFER_INFO buffers{};
    };
    const ZENTOR_STREAMING_MODE_SETTING all{ZENTOR_STREAMING_MODE_ALL, 0};
    const ZENTOR_STREAMING_MODE_SETTING single{ZENTOR_STREAMING_MODE_SINGLE, 0};
    Case cases[] = {
        {"buffer size 2, ASIO mode 3", 1002, Bytes(ZENTOR_BUFFER_SIZE_SETTING{2, 3, 0}), 0, 2, 3,
         0},
        {"buffer size 0, ASIO mode 0", 1002, Bytes(ZENTOR_BUFFER_SIZE_SETTING{0, 0, 0}), 0, 0, 0,
         0},
        {"buffer index 6", 1002, Bytes(ZENTOR_BUFFER_SIZE_SETTING{6, 0, 0}),
         ZENTOR_STATUS_INVALID_PARAMETER, 0, 0, 0},
        {"ASIO mode 4", 1002, Bytes(ZENTOR_BUFFER_SIZE_SETTING{1, 4, 0}),
         ZENTOR_STATUS_INVALID_PARAMETER, 0, 0, 0},
        {"11-byte buffer size", 1002, Bytes(ZENTOR_BUFFER_SIZE_SETTING{1, 1, 0}, 11),
         ZENTOR_STATUS_INVALID_MSG_SIZE, 0, 0, 0},
        {"every device streams", 1003, Bytes(all), 0, 0, 0, 1},
        {"13-byte streaming mode", 1003, Bytes(single, 13), ZENTOR_STATUS_INVALID_LENGTH, 0, 0, 1},
        {"streaming mode 2", 1003, Bytes(ZENTOR_STREAMING_MODE_SETTING{2, 0}),
         ZENTOR_STATUS_INVALID_PARAMETER, 0, 0, 1},
        {"one streaming device", 1003, Bytes(single), 0, 0, 0, 0},
    };
    std::atomic<int> step{0};
    auto asio = Start(u"asiohost.exe", [&] {
        ZentorClient client;
        EXPECT_EQ(client.Open(ZENTOR_INTERFACE_GUID_STRING, true, true), 0u);
        EXPECT_EQ(client.RegisterClient(ZENTOR_CLIENT_ASIO), 0u);
        while (step < 1)
            Sleep(10);
        for (Case& c : cases) {
            client.FlushNotifications();
            ZentorMessage request;
            request.Init(ZENTOR_MSG_TYPE_REQUEST, c.code);
            EXPECT_EQ(request.SetPayload(c.payload.data(), static_cast<DWORD>(c.payload.size())),
                      0u);
            ZentorMessage reply;
            if (client.Transact(&request, &reply, kZentorReplyTimeoutMs) == 0)
                c.answered = reply.Header.Status;
            Sleep(10);
            c.heard = Notifications(client);
            client.GetStreamingState(&c.state);
            client.IoControl(ZENTOR_IOCTL_GET_BUFFER_INFO, nullptr, 0, &c.buffers,
                             sizeof c.buffers);
        }
        step = 2;
        return 0u;
    });
    ASSERT_TRUE(WaitForState(kRunning)) << "the ASIO client uses the stream";
    step = 1;
    ASSERT_TRUE(RunUntil([&] { return step == 2; }, 120000));
    asio->WaitForExit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.answered, c.status);
        EXPECT_EQ(c.state.State, kRunning) << "running again for the client";
        EXPECT_EQ(c.buffers.BufferIndex, c.bufferIndex);
        EXPECT_EQ(c.buffers.AsioMode, c.asioMode);
        EXPECT_EQ(c.state.StreamingMode, c.streamingMode);
        EXPECT_EQ(Only(c.heard, {3010, 3011}),
                  c.status == 0 ? std::vector<ULONG>{3010} : std::vector<ULONG>{})
            << "3010 alone, and only after a change";
    }

    const auto stream = Ks()->OpenCapture(Ks()->FindEndpoint(ZENTOR_KS_ENDPOINT_CAPTURE).Handle,
                                          StreamingState().CurrentRate, ZENTOR_KS_FORMAT_32BIT);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Request(1002, Bytes(ZENTOR_BUFFER_SIZE_SETTING{3, 1, 0})).status,
              static_cast<DWORD>(ZENTOR_STATUS_SOUND_DEVICE_IN_USE));
    EXPECT_EQ(Request(1003, Bytes(all)).status,
              static_cast<DWORD>(ZENTOR_STATUS_SOUND_DEVICE_IN_USE));
    EXPECT_EQ(StreamingState().StreamingMode, 0u) << "nothing changed";
    stream->Close();
    Unplug(port);
}

// Another program holds the server role: the service's worker ends at once and the service
// reports that it stopped, without an error, as at a normal stop.
TEST_F(ServerControlTest, ASecondServerIsRefusedAndTheServiceStopsNormally) {
    const unsigned port = PlugQuiet();
    ASSERT_TRUE(RunUntil([&] { return DriverLoaded() && DeviceList().Count == 1; }));
    std::atomic<bool> leave{false};
    auto other = HoldRole(ZENTOR_CLIENT_SERVER, &leave);
    ASSERT_TRUE(RunUntil([&] { return HasServer(); }));
    ASSERT_EQ(RunService(u"-install", true).exitCode, 0u);
    ASSERT_EQ(RunService(u"-start").exitCode, 0u);
    ASSERT_TRUE(WaitForServiceState(SERVICE_STOPPED));
    const SERVICE_STATUS_PROCESS status = ServiceStatus();
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    EXPECT_EQ(status.dwServiceSpecificExitCode, 0u);
    EXPECT_TRUE(WaitForServiceProcessEnd());
    const auto log = ServiceLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), u"qxquintarasvc terminating.");
    EXPECT_TRUE(HasServer()) << "the other program keeps its role";
    leave = true;
    other->WaitForExit();
    Unplug(port);
}

// A connection registering as device-list subscriber makes the driver tell the service
// (3020), and the service tells every client the device list changed (3030).
TEST_F(ServerControlTest, ANewSubscriberHearsTheDeviceListChanged) {
    ASSERT_TRUE(InstallAndStart());
    const unsigned port = PlugQuiet();
    ASSERT_TRUE(WaitForState(kReady));
    struct Heard {
        std::vector<ULONG> before, after;
    } heard;
    Run(u"panel.exe", [&] {
        ZentorDriver client;
        EXPECT_EQ(client.Open(ZENTOR_INTERFACE_GUID_STRING, true, true), 0u);
        Sleep(500);
        heard.before = Notifications(client);
        EXPECT_EQ(client.RegisterClient(ZENTOR_CLIENT_SUBSCRIBER), 0u);
        Sleep(500);
        heard.after = Notifications(client);
        return 0u;
    });
    EXPECT_TRUE(Only(heard.before, {3030}).empty()) << "nothing changed yet";
    EXPECT_EQ(Only(heard.after, {3030}), std::vector<ULONG>{3030});
    Unplug(port);
}

// A codec that refuses its set-up vetoes the run: streaming started for the user stays
// Prepared, the run command is never sent.
TEST_F(ServerControlTest, AFailingCodecSetUpVetoesTheRun) {
    ASSERT_TRUE(InstallAndStart());
    const unsigned port = PlugQuiet();
    ASSERT_TRUE(WaitForState(kReady));
    ClearBusLogs(port);
    Device(port).Plane().Lock()->messages.ArmCommandFault(
        {peers::quintara::CommandFaultKind::Refuse, 5, peers::quintara::kCmdSpi, 1});
    std::atomic<bool> leave{false};
    auto user = HoldRole(ZENTOR_CLIENT_STREAMING_USER, &leave);
    ASSERT_TRUE(WaitForState(kPrepared));
    ASSERT_TRUE(Poll([&] { return CodecWrites(port).size() >= 9; }, 5000))
        << "every write of the set-up is attempted";
    machine_->RunFor(5000);
    EXPECT_EQ(StreamingState().State, kPrepared) << "no run after the refused set-up";
    leave = true;
    user->WaitForExit();
    Unplug(port);
}

// The service starts while the control device exists but lists no device it could open (the
// driver refuses the device's endpoints once); the device that then arrives keeps the server
// connection open instead of having it closed by the start-up's empty list.
TEST_F(ServerControlTest, ADeviceArrivingRightAfterAnEmptyStartKeepsTheConnection) {
    const unsigned first = PlugQuiet();
    ASSERT_TRUE(RunUntil([&] { return DriverLoaded() && DeviceList().Count == 1; }));
    SeedQuietMixer(u"51A0000000000002");
    {
        platform::kernel::ScopedFault noEndpoints(
            {platform::kernel::FaultSite::PoolAllocation, "SoDe", 0, 1});
        ASSERT_TRUE(InstallAndStart());
        ASSERT_TRUE(RunUntil([&] { return noEndpoints.Produced() == 1; }));
        machine_->RunFor(100);
    }
    EXPECT_TRUE(HasServer()) << "open until the next wake-up";
    const unsigned second = Plug(driver_test::ApplicationDevice(2));
    ASSERT_TRUE(WaitForState(kReady)) << "the service prepares for the devices it now lists";
    machine_->RunFor(2000);
    EXPECT_TRUE(HasServer()) << "the connection stays open";
    EXPECT_EQ(StreamingState().State, kReady);
    Unplug(second);
    Unplug(first);
}

} // namespace
