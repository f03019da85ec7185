// The control device's life with its devices and handles: the wait when the last device
// goes while a program keeps a handle, a device arriving during that wait, the worker that
// delivers deferred notifications racing the shutdown, and the cleanup of a program's
// handles at its exit.
#include <atomic>

#include "driver/control/tests/control_machine.h"
#include "platform/kernel/driver_scope.h"

namespace control_test {
namespace {

using LifetimeTest = ControlTest;

TEST_F(LifetimeTest, TheLastDeviceGoingWaitsForOpenHandlesThenRemovesTheNames) {
    const unsigned port = Plug(driver_test::ApplicationDevice());
    std::atomic<int> step{0};
    Start(u"keeper.exe", [&] {
        HANDLE h = Open();
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        step = 1;
        while (step < 2)
            Sleep(1);
        ZENTOR_DRIVER_INFO info{};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_DRIVER_INFO, nullptr, 0, &info, sizeof info), 0u)
            << "the old handle keeps working";
        ZENTOR_DEVICE_LIST list{};
        list.Count = 7;
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_DEVICE_LIST, nullptr, 0, &list, sizeof list), 0u);
        EXPECT_EQ(list.Count, 0u);
        while (step < 3)
            Sleep(1);
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return step == 1; }));
    const LONGLONG before = NowMs();
    Unplug(port);
    const LONGLONG waited = NowMs() - before;
    EXPECT_GE(waited, 1000) << "the handle was waited for";
    EXPECT_LT(waited, 1200) << "at most 1000 ms";
    EXPECT_TRUE(ControlDeviceExists()) << "kept for its handle";
    EXPECT_TRUE(DriverLoaded());
    const DWORD refused = Run(u"late.exe", [] {
        HANDLE h = Open();
        return h == INVALID_HANDLE_VALUE ? GetLastError() : 0u;
    });
    EXPECT_EQ(refused, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "the names are gone";
    step = 2;
    ASSERT_TRUE(RunUntil([&] { return Connections() == 1 && step == 2; }));
    step = 3;
    ASSERT_TRUE(RunUntil([&] { return !ControlDeviceExists(); })) << "deleted with the handle";
    EXPECT_FALSE(DriverLoaded()) << "unloaded with its last device object";
    // The next device loads the driver again and brings the names back.
    const unsigned again = Plug(driver_test::ApplicationDevice());
    EXPECT_EQ(Run(u"again.exe",
                  [] {
                      HANDLE h = Open();
                      if (h == INVALID_HANDLE_VALUE)
                          return GetLastError();
                      CloseHandle(h);
                      return 0u;
                  }),
              0u);
    Unplug(again);
    EXPECT_FALSE(ControlDeviceExists());
}

// The shutdown waits with the mutex released, so a device may start meanwhile: finding the
// device list filled again, it keeps the control device as it is.
TEST_F(LifetimeTest, AShutdownThatFindsADeviceAgainKeepsTheControlDevice) {
    Plug(driver_test::ApplicationDevice());
    std::atomic<bool> opened{false}, done{false};
    auto keeper = Start(u"keeper.exe", [&] {
        HANDLE h = Open();
        opened = true;
        while (!done)
            Sleep(1);
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return opened.load(); }));
    const LONGLONG before = NowMs();
    {
        platform::kernel::DriverScope scope(Driver()->DriverObject());
        Driver()->LockMutex();
        Driver()->Control().Shutdown();
        EXPECT_TRUE(Driver()->Control().Created());
        Driver()->UnlockMutex();
    }
    EXPECT_LT(NowMs() - before, 100) << "abandoned after the first wait";
    const DWORD opens = Run(u"next.exe", [] {
        HANDLE h = Open();
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        CloseHandle(h);
        return 0u;
    });
    EXPECT_EQ(opens, 0u) << "the names stay";
    done = true;
    keeper->WaitForExit(); // the keeper reads `done` until it leaves: it must not outlive it
}

// A deferred delivery whose worker has taken its callback but waits for the driver's mutex
// while a shutdown holds it: the shutdown empties the delivery and waits for it with the
// mutex released, so the worker finishes and the shutdown goes on.
TEST_F(LifetimeTest, ShutdownWaitsForADeferredDeliveryWithoutTheMutex) {
    const unsigned port = Plug(driver_test::ApplicationDevice());
    KernelDriver* driver = Driver();
    {
        platform::kernel::DriverScope scope(driver->DriverObject());
        driver->LockMutex();
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        EXPECT_EQ(driver->PostNotification(ZENTOR_MSG_CUSTOM_EVENT, nullptr, 0), 0);
        KeLowerIrql(irql);
        machine_->RunFor(50); // the worker runs the delivery up to the mutex
        // As when a device start ends the shutdown's wait: the list is not empty afterwards.
        driver->Control().Shutdown();
        EXPECT_TRUE(driver->Control().Created());
        driver->UnlockMutex();
    }
    // Deliveries go on after the abandoned shutdown.
    std::atomic<bool> ready{false}, posted{false};
    std::vector<ULONG> heard;
    Start(u"listener.exe", [&] {
        HANDLE h = Open();
        HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(SetEvents(h, nullptr, b), 0u);
        ready = true;
        EXPECT_EQ(WaitForSingleObject(b, 60000), WAIT_OBJECT_0);
        while (!posted)
            Sleep(1);
        heard = Drain(h, true);
        CloseHandle(b);
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return ready.load(); }));
    {
        platform::kernel::DriverScope scope(driver->DriverObject());
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        EXPECT_EQ(driver->PostNotification(ZENTOR_MSG_CHANNEL_LAYOUT_CHANGED, nullptr, 0), 0);
        KeLowerIrql(irql);
    }
    posted = true;
    for (auto& p : started_)
        p->WaitForExit();
    EXPECT_EQ(heard, std::vector<ULONG>{ZENTOR_MSG_CHANNEL_LAYOUT_CHANGED})
        << "the one taken over by the shutdown stays dropped";
    Unplug(port);
}

// A program's exit closes its handles: roles, counts and bindings go with them.
TEST_F(LifetimeTest, AProgramsExitReleasesItsConnections) {
    Plug(driver_test::ApplicationDevice());
    const ULONGLONG id = DeviceList().Devices[0].DeviceId;
    std::atomic<bool> registered{false}, leave{false};
    auto program = Start(u"leaver.exe", [&] {
        for (DWORD role : {ZENTOR_CLIENT_ASIO, ZENTOR_CLIENT_SUBSCRIBER,
                           ZENTOR_CLIENT_STREAMING_USER, ZENTOR_CLIENT_LEVEL_METERS}) {
            HANDLE h = Open();
            EXPECT_EQ(Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &id, sizeof id), 0u);
            HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            EXPECT_EQ(SetEvents(h, e, e), 0u);
            EXPECT_EQ(Register(h, role), 0u);
        }
        registered = true;
        while (!leave)
            Sleep(1);
        return 0u; // exits with every handle open
    });
    ASSERT_TRUE(RunUntil([&] { return registered.load(); }));
    UsageCounts usage = Usage();
    EXPECT_EQ(usage.asioClients, 1);
    EXPECT_EQ(usage.subscribers, 1);
    EXPECT_EQ(usage.streamingUsers, 1);
    EXPECT_EQ(usage.levelMeterUsers, 1);
    EXPECT_EQ(Connections(), 4u);
    leave = true;
    program->WaitForExit();
    ASSERT_TRUE(RunUntil([&] { return Connections() == 0; }));
    usage = Usage();
    EXPECT_EQ(usage.asioClients, 0);
    EXPECT_EQ(usage.subscribers, 0);
    EXPECT_EQ(usage.streamingUsers, 0);
    EXPECT_EQ(usage.levelMeterUsers, 0);
}

} // namespace
} // namespace control_test
