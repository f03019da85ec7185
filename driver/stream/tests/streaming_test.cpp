// The driver-wide streaming state machine through the control device, as the service drives it:
// every command in every state, the state-change notifications, the pended run-and-wait
// request and each way it ends, the idle notification and the server's teardown.
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/control/tests/control_machine.h"
#include "driver/stream/tests/streaming_service.h"
#include "driver/tests/lower_filter.h"
#include "peers/plugin_filter/plugin_filter.h"
#include "peers/quintara/stream_format.h"
#include "platform/kernel/workitem.h"
#include "platform/usb/hub_driver.h"
#include "zentor_message.h"

namespace stream_test {
namespace {

struct CommandCase {
    ULONG from;
    ULONG command;
    DWORD status; // ERROR_IO_PENDING: the request was pended
    ULONG to;
};

class StreamingTest : public control_test::ControlTest {
protected:
    // Runs `body` as the service's program on a machine with one interface plugged.
    void AsService(const std::function<void(Service&)>& body,
                   platform::usb::Speed speed = platform::usb::Speed::High) {
        driver_test::QuintaraConfig config = driver_test::ApplicationDevice();
        config.speed = speed;
        port_ = Plug(config);
        ASSERT_EQ(StateOf(port_), driver_test::DeviceState::Started);
        EXPECT_EQ(Run(u"service.exe",
                      [&] {
                          Service service;
                          body(service);
                          return 0u;
                      }),
                  0u);
    }

    // Each case from a fresh Down: the command's result, the state after it and exactly one
    // state-change notification when (and only when) the state changed.
    void RunCases(Service& service, const std::vector<CommandCase>& cases) {
        for (const CommandCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "from " << c.from << " command " << c.command);
            service.BringTo(c.from);
            ASSERT_EQ(service.State(), c.from);
            service.StateChanges();
            std::unique_ptr<PendingRun> run;
            DWORD status;
            if (c.command == kRun) {
                run = service.Run();
                status = run->issued;
            } else {
                status = service.Command(c.command);
            }
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(service.State(), c.to);
            EXPECT_EQ(service.StateChanges(), c.from != c.to ? 1u : 0u);
            service.BringDown();
            if (run && run->issued == kPending) {
                EXPECT_EQ(run->Result(), DWORD(ZENTOR_STATUS_ABORTED));
            }
        }
    }

    unsigned port_ = 0;
};

TEST_F(StreamingTest, EveryCommandInEveryState) {
    const std::vector<CommandCase> cases = {
        {kDown, kReset, 0, kDown},
        {kDown, kPrepare, 0, kReady},
        {kDown, kUnprepare, 0, kDown},
        {kDown, kStart, kNotPossible, kDown},
        {kDown, kRun, kNotPossible, kDown},
        {kDown, kStop, 0, kDown},
        {kDown, 0, ZENTOR_STATUS_INVALID_PARAMETER, kDown},
        {kDown, 7, ZENTOR_STATUS_INVALID_PARAMETER, kDown},
        {kReady, kReset, kNotPossible, kReady},
        {kReady, kPrepare, kNotPossible, kReady},
        {kReady, kUnprepare, 0, kDown},
        {kReady, kStart, 0, kPrepared},
        {kReady, kRun, kNotPossible, kReady},
        {kReady, kStop, 0, kReady},
        {kPrepared, kReset, kNotPossible, kPrepared},
        {kPrepared, kPrepare, kNotPossible, kPrepared},
        {kPrepared, kUnprepare, kNotPossible, kPrepared},
        {kPrepared, kStart, kNotPossible, kPrepared},
        {kPrepared, kRun, kPending, kPrepared},
        {kPrepared, kStop, 0, kReady},
        {kRunning, kReset, kNotPossible, kRunning},
        {kRunning, kPrepare, kNotPossible, kRunning},
        {kRunning, kUnprepare, kNotPossible, kRunning},
        {kRunning, kStart, kNotPossible, kRunning},
        {kRunning, kRun, kNotPossible, kRunning},
        {kRunning, kStop, 0, kReady},
        {kRunning, 9, ZENTOR_STATUS_INVALID_PARAMETER, kRunning},
    };
    AsService([&](Service& service) { RunCases(service, cases); });
}

TEST_F(StreamingTest, AFullSpeedDeviceLeavesStreamingUnsupportedUntilReset) {
    AsService(
        [&](Service& service) {
            service.StateChanges();
            EXPECT_EQ(service.Command(kPrepare), DWORD(ZENTOR_STATUS_NOT_IN_HIGH_SPEED_MODE));
            EXPECT_EQ(service.State(), kUnsupported);
            EXPECT_EQ(service.StateChanges(), 1u);
            const struct {
                ULONG command;
                DWORD status;
            } inUnsupported[] = {
                {kPrepare, kNotPossible}, {kUnprepare, 0}, {kStart, kNotPossible},
                {kRun, kNotPossible},     {kStop, 0},      {0, ZENTOR_STATUS_INVALID_PARAMETER}};
            for (const auto& c : inUnsupported) {
                EXPECT_EQ(service.Command(c.command), c.status) << c.command;
                EXPECT_EQ(service.State(), kUnsupported) << c.command;
            }
            EXPECT_EQ(service.StateChanges(), 0u);
            EXPECT_EQ(service.Command(kReset), 0u);
            EXPECT_EQ(service.State(), kDown);
            EXPECT_EQ(service.StateChanges(), 1u);
        },
        platform::usb::Speed::Full);
}

TEST_F(StreamingTest, StartSelectsTheStreamingSettingAndAStopAfterARunLeavesIt) {
    AsService([&](Service& service) {
        service.BringTo(kPrepared);
        EXPECT_EQ(Device(port_).State().alternateSetting, 1u); // 48 kHz family
        auto run = service.Run();
        ASSERT_EQ(run->issued, kPending);
        EXPECT_EQ(run->Result(), 0u);
        EXPECT_EQ(service.Record().CurrentRate, 48000u);
        EXPECT_EQ(service.Command(kStop), 0u);
        EXPECT_EQ(Device(port_).State().alternateSetting, 0u);
        EXPECT_EQ(service.State(), kReady);
    });
}

// At every rate of the installation: start selects the alternate setting of the rate's family
// and programs registers from which the interface derives that rate and the data blocks the
// driver lays out; the run turns the streaming bit on; a stop clears it and goes back to
// alternate setting 0; unprepare releases the streams' transfers.
TEST_F(StreamingTest, EveryRateIsSelectedProgrammedStoppedAndReleased) {
    AsService([&](Service& service) {
        ULONG ran = 0;
        for (const ZENTOR_RATE_ENTRY& entry : kZentorRateTable) {
            SCOPED_TRACE(entry.Rate);
            ULONG rate = entry.Rate;
            if (Call(service.Server(), ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate) != 0)
                continue; // not in the set-up
            ++ran;
            service.BringTo(kPrepared);
            UsbFunctionDevice* device = FunctionDevice(port_);
            Driver()->LockMutex();
            const ULONG inBlock = device->IsoIn().BlockQuadlets();
            const ULONG outBlock = device->IsoOut().BlockQuadlets();
            Driver()->UnlockMutex();
            auto control = [&] {
                return Device(port_).Plane().Lock()->registers.Read(peers::quintara::reg::kControl);
            };
            {
                auto parts = Device(port_).Plane().Lock();
                const peers::quintara::StreamFormat format = parts->audio.Format();
                EXPECT_EQ(parts->alternateSetting, entry.AlternateSetting);
                EXPECT_EQ(format.rate, rate);
                EXPECT_EQ(format.inBlockQuadlets, inBlock);
                EXPECT_EQ(format.outBlockQuadlets, outBlock);
            }
            EXPECT_EQ(control() & peers::quintara::reg::kControlStreaming, 0u) << "before the run";
            auto run = service.Run();
            ASSERT_EQ(run->issued, kPending);
            ASSERT_EQ(run->Result(), 0u);
            EXPECT_NE(control() & peers::quintara::reg::kControlStreaming, 0u) << "running";
            EXPECT_EQ(service.Command(kStop), 0u);
            EXPECT_EQ(control() & peers::quintara::reg::kControlStreaming, 0u) << "stopped";
            EXPECT_EQ(Device(port_).State().alternateSetting, 0u);
            EXPECT_EQ(service.Command(kUnprepare), 0u);
            Driver()->LockMutex();
            EXPECT_FALSE(device->IsoIn().Allocated());
            EXPECT_FALSE(device->IsoOut().Allocated());
            Driver()->UnlockMutex();
            service.BringDown();
        }
        EXPECT_GE(ran, 4u);
    });
}

// Each way a pended run-and-wait ends: the stream clock brings the streams up, the next
// streaming command aborts it, its thread cancels it, or the server's handle goes (whose
// teardown stops streaming first).
TEST_F(StreamingTest, APendedRunEndsExactlyOnce) {
    AsService([&](Service& service) {
        service.BringTo(kPrepared);

        // Completed by the clock, a few of its 40 ms ticks later.
        const LONGLONG issued = NowMs();
        auto run = service.Run();
        ASSERT_EQ(run->issued, kPending);
        EXPECT_FALSE(run->Done());
        EXPECT_EQ(run->Result(), 0u);
        EXPECT_GT(NowMs(), issued);
        EXPECT_LE(NowMs(), issued + 4000);
        EXPECT_EQ(service.State(), kRunning);

        // Aborted by the next command, whatever it is.
        EXPECT_EQ(service.Command(kStop), 0u);
        EXPECT_EQ(service.Command(kStart), 0u);
        run = service.Run();
        ASSERT_EQ(run->issued, kPending);
        EXPECT_EQ(service.Command(kReset), kNotPossible);
        EXPECT_EQ(run->Result(), DWORD(ZENTOR_STATUS_ABORTED));
        EXPECT_EQ(service.State(), kPrepared);
        EXPECT_EQ(service.Command(kStop), 0u);
        EXPECT_EQ(service.State(), kReady);
        EXPECT_EQ(service.Command(kStart), 0u);

        // Cancelled by its thread.
        run = service.Run();
        ASSERT_EQ(run->issued, kPending);
        EXPECT_TRUE(CancelIo(service.Server()));
        EXPECT_EQ(run->Result(), DWORD(ERROR_OPERATION_ABORTED));
        // The clock still runs its start-up: a second run meanwhile is refused without
        // touching the streams, and the clock then completes nothing twice.
        auto second = service.Run();
        EXPECT_EQ(second->issued, DWORD(ZENTOR_STATUS_REJECTED));
        for (int i = 0; i < 100 && service.State() != kRunning; ++i)
            Sleep(40);
        EXPECT_EQ(service.State(), kRunning);
        // Running with the streams the start selected, not stopped by the refused run.
        EXPECT_EQ(Device(port_).State().alternateSetting, 1u);
        EXPECT_EQ(service.Command(kStop), 0u);
        EXPECT_EQ(service.Command(kStart), 0u);

        // Ended by the server's handle going: teardown stops and unprepares.
        run = service.Run();
        ASSERT_EQ(run->issued, kPending);
        service.CloseServer();
        EXPECT_EQ(run->Result(), DWORD(ZENTOR_STATUS_ABORTED));
        EXPECT_EQ(service.State(), kDown);
        EXPECT_EQ(Device(port_).State().alternateSetting, 0u);
    });
}

TEST_F(StreamingTest, AStopWhileTheClockStartsWaitsForItsWorkItemAndLeavesNothingRunning) {
    AsService([&](Service& service) {
        service.BringTo(kPrepared);
        service.StateChanges();
        for (DWORD delayMs : {0u, 40u, 120u, 200u, 400u}) {
            SCOPED_TRACE(delayMs);
            auto run = service.Run();
            ASSERT_EQ(run->issued, kPending);
            Sleep(delayMs);
            EXPECT_EQ(service.Command(kStop), 0u);
            const DWORD result = run->Result();
            EXPECT_TRUE(result == DWORD(ZENTOR_STATUS_ABORTED) || result == 0u) << result;
            EXPECT_EQ(service.State(), kReady);
            // Nothing the stopped clock had started completes later.
            Sleep(1000);
            EXPECT_EQ(service.State(), kReady);
            EXPECT_EQ(service.StateChanges(), result == 0u ? 2u : 1u);
            EXPECT_EQ(service.Command(kStart), 0u);
            service.StateChanges();
        }
    });
}

// The clock's work item has started and waits for the driver's mutex when a stop (here the
// driver's own, as a device start or removal calls it) holds it: the stop waits for the item
// with the mutex free, and the item then finds the clock stopped and reports nothing.
TEST_F(StreamingTest, AStopWaitsForTheClocksRunningWorkItemWithTheMutexFree) {
    port_ = Plug(driver_test::ApplicationDevice());
    std::atomic<int> step{0};
    auto service = Start(u"service.exe", [&] {
        Service s;
        s.BringTo(kPrepared);
        s.StateChanges();
        auto run = s.Run();
        EXPECT_EQ(run->issued, kPending);
        step = 1;
        EXPECT_EQ(run->Result(), DWORD(ZENTOR_STATUS_ABORTED));
        while (step.load() < 2)
            Sleep(10);
        EXPECT_EQ(s.State(), kReady);
        EXPECT_EQ(s.StateChanges(), 1u) << "Prepared to Ready, never Running";
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return step.load() == 1; }));
    // The clock's work item of the running phase is the one held.
    ASSERT_TRUE(RunUntil([&] { return Driver()->Clock().Phase() == kClockContinuity; }));
    const char* hold = platform::kernel::kWorkItemDequeuedHold;
    S().ArmHold(hold);
    ASSERT_TRUE(RunUntil([&] { return S().HeldCount(hold) > 0; }));
    EXPECT_EQ(Driver()->Clock().Phase(), kClockRunning);
    KernelDriver* driver = Driver();
    driver->LockMutex();
    S().ReleaseHold(hold);
    machine_->RunFor(10); // the item's callback now waits for the mutex
    EXPECT_EQ(driver->Stop(), STATUS_SUCCESS);
    EXPECT_EQ(driver->StreamingState(), kReady);
    driver->UnlockMutex();
    machine_->RunFor(1000);
    EXPECT_EQ(Driver()->StreamingState(), kReady);
    step = 2;
    service->WaitForExit();
    EXPECT_EQ(service->ExitCode(), 0u);
}

TEST_F(StreamingTest, TheIdleNotificationFollowsTheLastUser3000msLater) {
    AsService([&](Service& service) {
        Drain(service.Server(), true);
        HANDLE users[2];
        for (HANDLE& user : users) {
            user = control_test::Open();
            EXPECT_EQ(control_test::Register(user, ZENTOR_CLIENT_STREAMING_USER), 0u);
        }
        EXPECT_EQ(Count(Drain(service.Server(), true), ZENTOR_MSG_STREAMING_REQUIRED), 2u);
        CloseHandle(users[0]);
        Sleep(1000);
        CloseHandle(users[1]); // re-arms: the count starts again
        const LONGLONG lastLeft = NowMs();
        std::vector<ULONG> heard;
        while (heard.empty() &&
               WaitForSingleObject(service.ServerNotified(), 10000) == WAIT_OBJECT_0)
            heard = Drain(service.Server(), true);
        EXPECT_EQ(NowMs() - lastLeft, 3000);
        EXPECT_EQ(heard, std::vector<ULONG>{ZENTOR_MSG_STREAMING_RELEASED});
        Sleep(5000);
        EXPECT_TRUE(Drain(service.Server(), true).empty());
    });
}

TEST_F(StreamingTest, TheStateRecordCarriesTheCountsAndTheRate) {
    AsService([&](Service& service) {
        HANDLE user = control_test::Open();
        EXPECT_EQ(control_test::Register(user, ZENTOR_CLIENT_STREAMING_USER), 0u);
        EXPECT_EQ(control_test::Register(user, ZENTOR_CLIENT_SUBSCRIBER), 0u);
        service.BringTo(kRunning);
        const ZENTOR_STREAMING_STATE r = service.Record();
        const std::vector<ULONG> got = {r.State,
                                        r.CurrentRate,
                                        ULONG(r.AsioClients),
                                        ULONG(r.KsStreams),
                                        ULONG(r.StreamingUsers),
                                        r.InputMonitoring,
                                        ULONG(r.Subscribers)};
        EXPECT_EQ(got, (std::vector<ULONG>{kRunning, 48000, 0, 0, 1, 0, 1}));
        ZENTOR_STREAM_ERROR_COUNTERS counters;
        std::memset(&counters, 0xCC, sizeof counters);
        EXPECT_EQ(Call(user, ZENTOR_IOCTL_GET_STREAM_ERROR_COUNTERS, nullptr, 0, &counters,
                       sizeof counters),
                  0u);
        const ZENTOR_STREAM_ERROR_COUNTERS zero{};
        EXPECT_EQ(std::memcmp(&counters, &zero, sizeof counters), 0);
        // Only the server commands streaming.
        ZENTOR_STREAMING_COMMAND stop{kStop, 0};
        EXPECT_EQ(Call(user, ZENTOR_IOCTL_STREAMING_COMMAND, &stop, sizeof stop),
                  DWORD(ZENTOR_STATUS_NOT_ALLOWED));
        EXPECT_EQ(service.State(), kRunning);
        CloseHandle(user);
    });
}

// Through the streaming commands, at every rate the installed set-up has: streaming reaches
// Running in its phases and the interface gets back as many frames as it sent.
TEST_F(StreamingTest, ReachesRunningAtEveryRateAndSendsWhatArrived) {
    AsService([&](Service& service) {
        ULONG ran = 0;
        for (const ZENTOR_RATE_ENTRY& entry : kZentorRateTable) {
            SCOPED_TRACE(entry.Rate);
            ULONG rate = entry.Rate;
            if (Call(service.Server(), ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate) != 0)
                continue; // not in the set-up
            ++ran;
            const DWORD start = GetTickCount();
            service.BringTo(kRunning);
            const DWORD upAfter = GetTickCount() - start;
            EXPECT_GE(upAfter, 120u) << "four ticks at least: IN, run bit, OUT, continuity";
            EXPECT_LE(upAfter, 400u);
            Sleep(200); // the packets sent before audio passed have left the pipe
            const peers::quintara::AudioStats before = Device(port_).Plane().Lock()->audio.Stats();
            Sleep(1000);
            const peers::quintara::AudioStats after = Device(port_).Plane().Lock()->audio.Stats();
            const ULONGLONG in = after.inDataBlocks - before.inDataBlocks;
            const ULONGLONG out = after.outDataBlocks - before.outDataBlocks;
            EXPECT_NEAR(double(in), double(ZentorFrameRate(rate)), ZentorFrameRate(rate) / 100.0);
            EXPECT_NEAR(double(out), double(in), double(entry.MaxFramesPerMicroframe) * 32);
            service.BringDown();
        }
        EXPECT_GE(ran, 2u);
    });
}

// Two interfaces stream together and one vanishes while the audio flows: its removal brings
// streaming down (the other device's streams with it) without a verifier stop or a pool
// error, the server hears 3005, nothing more is sent to the vanished interface, and the other
// device streams again on its own.
TEST_F(StreamingTest, OneOfTwoStreamingDevicesVanishesUnderLoad) {
    const unsigned first = Plug(driver_test::ApplicationDevice(1));
    const unsigned second = Plug(driver_test::ApplicationDevice(2));
    const platform::usb::BusDevice* vanished =
        platform::usb::BusDeviceOf(Host().Status(second).pdo);
    ASSERT_NE(vanished, nullptr);
    EXPECT_EQ(Run(u"service.exe",
                  [&] {
                      Service service;
                      ZENTOR_STREAMING_MODE_SETTING every{};
                      every.Mode = ZENTOR_STREAMING_MODE_ALL;
                      EXPECT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_STREAMING_MODE, &every,
                                     sizeof every),
                                0u);
                      service.BringTo(kRunning);
                      Sleep(300);
                      Drain(service.Server(), true);
                      Device(second).Vanish();
                      for (int i = 0; i < 200 && service.State() != kDown; ++i)
                          Sleep(10);
                      EXPECT_EQ(service.State(), kDown) << "streaming went down with the device";
                      EXPECT_EQ(Count(Drain(service.Server(), true), ZENTOR_MSG_DEVICE_REMOVED),
                                1u);
                      EXPECT_EQ(vanished->requestsAfterGone.load(), 0u);
                      EXPECT_EQ(DeviceList().Count, 1u);

                      service.BringTo(kRunning);
                      const auto before = Device(first).Plane().Lock()->audio.Stats();
                      Sleep(500);
                      const auto after = Device(first).Plane().Lock()->audio.Stats();
                      EXPECT_GT(after.outDataBlocks - before.outDataBlocks, 20000u);
                      service.BringDown();
                      return 0u;
                  }),
              0u);
    EXPECT_EQ(vanished->requestsAfterGone.load(), 0u);
}

// The server hears a device go (3005) when it stops, is removed or vanishes (its removal
// follows then and says it once more), and come back (3006) when it is powered up after a
// sleep.
TEST_F(StreamingTest, TheServerHearsDevicesGoAndComeBack) {
    const unsigned first = Plug(driver_test::ApplicationDevice(1));
    const unsigned second = Plug(driver_test::ApplicationDevice(2));
    auto perform = [&](unsigned port, platform::kernel::PnpAction action) {
        EXPECT_EQ(K().Pnp().Perform(K().Pnp().InstancePathOf(Host().Status(port).pdo), action),
                  STATUS_SUCCESS);
    };
    EXPECT_EQ(Run(u"service.exe",
                  [&] {
                      Service service;
                      Drain(service.Server(), true);
                      auto heard = [&] {
                          const std::vector<ULONG> codes = Drain(service.Server(), true);
                          return std::pair<size_t, size_t>{Count(codes, ZENTOR_MSG_DEVICE_REMOVED),
                                                           Count(codes, ZENTOR_MSG_DEVICE_STARTED)};
                      };
                      perform(first, platform::kernel::PnpAction::Rebalance);
                      EXPECT_EQ(heard(), (std::pair<size_t, size_t>{1, 0})) << "stop";
                      EXPECT_EQ(K().Pnp().SetSystemPowerState(PowerSystemSleeping3),
                                STATUS_SUCCESS);
                      EXPECT_EQ(K().Pnp().SetSystemPowerState(PowerSystemWorking), STATUS_SUCCESS);
                      EXPECT_EQ(heard(), (std::pair<size_t, size_t>{0, 2})) << "power-up";
                      perform(first, platform::kernel::PnpAction::Remove);
                      EXPECT_EQ(heard(), (std::pair<size_t, size_t>{1, 0})) << "removal";
                      Device(second).Vanish();
                      for (int i = 0; i < 200 && DeviceList().Count != 0; ++i)
                          Sleep(10);
                      Sleep(100);
                      EXPECT_EQ(heard(), (std::pair<size_t, size_t>{2, 0}))
                          << "surprise removal and removal";
                      return 0u;
                  }),
              0u);
}

// IN transfers that never arrive: the run ends after its 4000 ms with
// STREAMS_STARTUP_FAILED, streaming stays Prepared with the device's run bit clear and the
// interface back at alternate setting 0; a stop then brings it to Ready.
TEST_F(StreamingTest, AStartUpThatFailsLeavesStreamingPrepared) {
    AsService([&](Service& service) {
        service.BringTo(kPrepared);
        Device(port_).Plane().Lock()->audio.ArmFault(
            {peers::quintara::IsoFaultKind::DropPacket, 0, ~0u});
        auto run = service.Run();
        ASSERT_EQ(run->issued, kPending);
        const DWORD issuedAt = GetTickCount();
        EXPECT_EQ(run->Result(), DWORD(ZENTOR_STATUS_STREAMS_STARTUP_FAILED));
        EXPECT_GE(GetTickCount() - issuedAt, 4000u);
        EXPECT_EQ(service.State(), kPrepared);
        {
            auto parts = Device(port_).Plane().Lock();
            EXPECT_EQ(parts->registers.Read(peers::quintara::reg::kControl) & 1, 0u) << "run bit";
            EXPECT_EQ(parts->alternateSetting, 0);
        }
        EXPECT_EQ(service.Command(kStop), 0u);
        EXPECT_EQ(service.State(), kReady);
        service.BringDown();
    });
}

// A run whose pipe reset fails stops the channels and the plug-in it started (no stop would:
// the device never ran); the next run starts them again, and its stop stops them.
TEST_F(StreamingTest, ARunThatFailsStopsWhatItStarted) {
    using driver_test::lower_filter::Arm;
    using driver_test::lower_filter::Refuse;
    peers::plugin_filter::Filter().Reset(peers::plugin_filter::Mode::Working);
    ASSERT_EQ(driver_test::lower_filter::CreateDriver(K()), STATUS_SUCCESS);
    Arm(Refuse::Nothing);
    InstallSettings settings;
    settings.pluginFilter = true;
    settings.lowerFilters = {driver_test::lower_filter::kDriverName};
    InstallDriver(settings);
    const auto startsAndStops = [] {
        std::vector<std::string> seen;
        for (const std::string& call : peers::plugin_filter::Filter().Calls())
            if (call == "start" || call == "stop")
                seen.push_back(call);
        return seen;
    };
    AsService([&](Service& service) {
        service.BringTo(kPrepared);
        Arm(Refuse::PipeReset, 0, 1);
        auto run = service.Run();
        EXPECT_NE(run->issued, kPending);
        EXPECT_NE(run->issued, 0u);
        EXPECT_EQ(driver_test::lower_filter::Refused(), 1u);
        EXPECT_EQ(service.State(), kPrepared);
        EXPECT_EQ(startsAndStops(), (std::vector<std::string>{"start", "stop"}));
        auto again = service.Run();
        ASSERT_EQ(again->issued, kPending);
        EXPECT_EQ(again->Result(), 0u);
        EXPECT_EQ(service.State(), kRunning);
        service.BringDown();
    });
    Arm(Refuse::Nothing);
    EXPECT_EQ(startsAndStops(), (std::vector<std::string>{"start", "stop", "start", "stop"}));
}

// Rate, buffer size and streaming mode are set only while streaming is Down (or
// Unsupported): in Ready, Prepared and Running each is refused and nothing changes.
TEST_F(StreamingTest, SettersAreRefusedOnceStreamingIsPrepared) {
    AsService([&](Service& service) {
        HANDLE server = service.Server();
        ZENTOR_BUFFER_INFO before{};
        ASSERT_EQ(Call(server, ZENTOR_IOCTL_GET_BUFFER_INFO, nullptr, 0, &before, sizeof before),
                  0u);
        const ZENTOR_STREAMING_STATE record = service.Record();
        for (ULONG state : {kReady, kPrepared, kRunning}) {
            SCOPED_TRACE(state);
            service.BringTo(state);
            ULONG rate = 44100;
            EXPECT_EQ(Call(server, ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate), kNotPossible);
            const ZENTOR_BUFFER_SIZE_SETTING size{2, 0, 0};
            EXPECT_EQ(Call(server, ZENTOR_IOCTL_SET_BUFFER_SIZE, &size, sizeof size), kNotPossible);
            ZENTOR_STREAMING_MODE_SETTING mode{};
            mode.Mode = ZENTOR_STREAMING_MODE_ALL;
            EXPECT_EQ(Call(server, ZENTOR_IOCTL_SET_STREAMING_MODE, &mode, sizeof mode),
                      kNotPossible);
            ZENTOR_BUFFER_INFO after{};
            ASSERT_EQ(Call(server, ZENTOR_IOCTL_GET_BUFFER_INFO, nullptr, 0, &after, sizeof after),
                      0u);
            EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
            EXPECT_EQ(service.Record().CurrentRate, record.CurrentRate);
            EXPECT_EQ(service.Record().StreamingMode, record.StreamingMode);
            service.BringDown();
        }
    });
}

// Prepare, start and run that find no streaming device, or no device at all, refuse with
// their status and leave the state as it was.
TEST_F(StreamingTest, CommandsWithoutAStreamingDeviceAreRefused) {
    AsService([&](Service& service) {
        auto streams = [&](bool on) {
            Driver()->LockMutex();
            FunctionDevice(port_)->SetStreamingDevice(on, on);
            Driver()->UnlockMutex();
        };
        streams(false);
        EXPECT_EQ(service.Command(kPrepare), DWORD(ZENTOR_STATUS_NO_STREAMING_DEVICE));
        EXPECT_EQ(service.State(), kDown);
        streams(true);
        ASSERT_EQ(service.Command(kPrepare), 0u);
        streams(false);
        EXPECT_EQ(service.Command(kStart), DWORD(ZENTOR_STATUS_OBJECT_NOT_FOUND));
        EXPECT_EQ(service.State(), kReady);
        streams(true);
        ASSERT_EQ(service.Command(kStart), 0u);
        streams(false);
        EXPECT_EQ(service.Run()->issued, DWORD(ZENTOR_STATUS_OBJECT_NOT_FOUND));
        EXPECT_EQ(service.State(), kPrepared);
        streams(true);
        service.BringDown();

        Host().Unplug(port_);
        for (int i = 0; i < 300 && DeviceList().Count != 0; ++i)
            Sleep(10);
        ASSERT_EQ(DeviceList().Count, 0u);
        EXPECT_EQ(service.Command(kPrepare), DWORD(ZENTOR_STATUS_NO_DEVICES));
        EXPECT_EQ(service.State(), kDown);
    });
}

} // namespace
} // namespace stream_test
