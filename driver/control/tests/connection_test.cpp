// Opening the control device from programs of the machine: names, driver information,
// roles, events and the binding to a device.
#include <atomic>
#include <cstring>

#include "driver/control/tests/control_machine.h"

namespace control_test {
namespace {

class ConnectionTest : public ControlTest {};

// The three programs are launched with Start, which does not wait, so their connections may be
// open at the same moment. Their bodies capture nothing from the test, so they can still run after
// this function returns; TearDown waits for them.
TEST_F(ConnectionTest, ProgramsOpenTheControlDeviceAndReadTheDriverInformation) {
    Plug(driver_test::ApplicationDevice());
    for (const char16_t* program : {u"first.exe", u"second.exe", u"third.exe"}) {
        Start(program, [] {
            HANDLE h = Open();
            EXPECT_NE(h, INVALID_HANDLE_VALUE);
            UCHAR out[32] = {};
            // The buffer has 32 bytes but 24 are announced, because the driver goes by the stated
            // length and accepts exactly 24 for this code.
            IoResult r = Ioctl(h, ZENTOR_IOCTL_GET_DRIVER_INFO, nullptr, 0, out, 24);
            EXPECT_EQ(r.error, 0u);
            EXPECT_EQ(r.bytes, 24u);
            // The bytes are copied into real ULONG objects, since a UCHAR array need not be
            // aligned for reading them in place.
            ULONG words[6];
            std::memcpy(words, out, sizeof words);
            EXPECT_EQ(std::vector<ULONG>(words, words + 6),
                      (std::vector<ULONG>{2, 0, 1, 35, 16, 0}));
            // One byte below and one above 24 show that the length must match exactly and is no
            // minimum. Both still fit in the 32-byte buffer, so the refusal comes from the stated
            // length alone.
            for (DWORD length : {23u, 25u}) {
                r = Ioctl(h, ZENTOR_IOCTL_GET_DRIVER_INFO, nullptr, 0, out, length);
                EXPECT_EQ(r.error, ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE) << length;
                EXPECT_EQ(r.bytes, 0u) << length;
            }
            CloseHandle(h);
            return 0u;
        });
    }
}

} // namespace
} // namespace control_test

namespace control_test {
namespace {

// The control device's names follow the driver's Parameters, read when the first device
// arrives; without a device nothing answers to them.
TEST_F(ConnectionTest, NamesFollowTheParameters) {
    const std::u16string parameters =
        std::u16string(peers::installer::kServiceKey) + u"\\Parameters";
    const std::u16string custom = u"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";
    const std::u16string defaultPath = kControlPath;
    const std::u16string customPath = u"\\\\.\\" + custom;
    struct Case {
        const char* what;
        ULONG enableDefault;
        std::u16string customValue;
        bool defaultOpens, customOpens;
    };
    // The cases cover both switches on, each one alone, and both off. The last one shows that a
    // malformed GUID publishes no custom name and leaves the default name working.
    const Case cases[] = {
        {"defaults", 1, u"", true, false},
        {"a custom GUID as well", 1, custom, true, true},
        {"only the custom GUID", 0, custom, false, true},
        {"neither", 0, u"", false, false},
        {"a custom value that is no GUID", 1, u"{not-a-guid}", true, false},
    };
    // This runs before the first Plug, so even the default path must fail. The program reads its
    // own last error and hands it to the test as its exit code, because the last error belongs to
    // the thread that made the call.
    DWORD before = Run(u"early.exe", [&] {
        HANDLE h = Open(defaultPath);
        return h == INVALID_HANDLE_VALUE ? GetLastError() : 0u;
    });
    EXPECT_EQ(before, static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no device, no name";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both values must be in the registry before Plug, because the driver reads them when the
        // first device arrives. Written later, they would not affect this case.
        auto& registry = K().Registry();
        registry.SetDword(platform::kernel::RegistryRoot::LocalMachine, parameters,
                          u"EnableDefaultInterface", c.enableDefault);
        registry.SetString(platform::kernel::RegistryRoot::LocalMachine, parameters,
                           u"CustomInterfaceGuid", c.customValue);
        const unsigned port = Plug(driver_test::ApplicationDevice());
        // Run, unlike Start, returns only after the program has ended, so the body may refer to
        // the loop's case and paths.
        Run(u"opener.exe", [&] {
            for (const auto& [path, opens] :
                 {std::pair{defaultPath, c.defaultOpens}, std::pair{customPath, c.customOpens}}) {
                HANDLE h = Open(path);
                EXPECT_EQ(h != INVALID_HANDLE_VALUE, opens);
                if (h != INVALID_HANDLE_VALUE) {
                    // An open handle alone does not show where the name leads, so a request is
                    // answered through it as well.
                    ZENTOR_DRIVER_INFO info{};
                    EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_DRIVER_INFO, nullptr, 0, &info, sizeof info),
                              0u);
                    CloseHandle(h);
                } else {
                    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
                }
            }
            return 0u;
        });
        // Removing the only device makes the next round's Plug a first arrival again, which is
        // what gets the changed parameters read.
        Unplug(port);
    }
}

// Each role's registration: the first, a repeated one and the notification it posts to the
// server (which hears what the other program registers).
TEST_F(ConnectionTest, RolesAreRegisteredOnceWithTheirNotifications) {
    Plug(driver_test::ApplicationDevice());
    // The two flags order the programs: the client starts after the server is registered, and the
    // server drains its queue after the client has closed. The plain vector needs no lock because
    // the test reads it only once the server program has ended.
    std::atomic<bool> serverReady{false}, clientDone{false};
    std::vector<ULONG> serverHeard;
    Start(u"service.exe", [&] {
        HANDLE h = Open();
        // Nobody waits on this event. It is registered as event B because notifications are kept
        // only for a connection that has one, as the bad-handle test below shows by its empty
        // queue.
        HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(SetEvents(h, nullptr, b), 0u);
        EXPECT_EQ(Register(h, ZENTOR_CLIENT_SERVER), 0u);
        EXPECT_EQ(Register(h, ZENTOR_CLIENT_SERVER), ZENTOR_STATUS_ALREADY_DONE) << "again";
        serverReady = true;
        // The server's connection has to stay open until the client is gone, or the message about
        // the removed subscriber would find no receiver.
        while (!clientDone)
            Sleep(1);
        serverHeard = Drain(h, true);
        CloseHandle(b);
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return serverReady.load(); }));
    Run(u"idle.exe", [] {
        CloseHandle(Open()); // no request at all: nothing counted, nothing posted
        return 0u;
    });
    Run(u"client.exe", [&] {
        HANDLE h = Open();
        struct Step {
            DWORD role;
            DWORD status;
        };
        // The server role is taken by another program, so it is refused here although this
        // connection never asked before. A second ASIO registration is refused too, while the
        // other three roles accept a repetition with 0. The last two values name no role.
        const Step steps[] = {
            {ZENTOR_CLIENT_SERVER, ZENTOR_STATUS_ALREADY_DONE},
            {ZENTOR_CLIENT_ASIO, 0},
            {ZENTOR_CLIENT_ASIO, ZENTOR_STATUS_ALREADY_DONE},
            {ZENTOR_CLIENT_SUBSCRIBER, 0},
            {ZENTOR_CLIENT_SUBSCRIBER, 0},
            {ZENTOR_CLIENT_STREAMING_USER, 0},
            {ZENTOR_CLIENT_STREAMING_USER, 0},
            {ZENTOR_CLIENT_LEVEL_METERS, 0},
            {ZENTOR_CLIENT_LEVEL_METERS, 0},
            {5, ZENTOR_STATUS_INVALID_PARAMETER},
            {0xFFFFFFFFu, ZENTOR_STATUS_INVALID_PARAMETER},
        };
        for (const Step& s : steps)
            EXPECT_EQ(Register(h, s.role), s.status) << "role " << s.role;
        ZENTOR_STREAMING_STATE state{};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_STREAMING_STATE, nullptr, 0, &state, sizeof state), 0u);
        // Each role was requested twice on this connection and still counts once, whether the
        // repetition was refused or accepted.
        EXPECT_EQ(state.AsioClients, 1);
        EXPECT_EQ(state.Subscribers, 1);
        EXPECT_EQ(state.StreamingUsers, 1);
        EXPECT_EQ(Usage().levelMeterUsers, 1) << "a repeated registration changes nothing";
        CloseHandle(h);
        // The flag is set after CloseHandle, so the notification caused by closing is already
        // posted when the server starts to drain.
        clientDone = true;
        return 0u;
    });
    // The server program must have ended before its vector is compared. Programs that have already
    // finished return from this wait at once.
    for (auto& p : started_)
        p->WaitForExit();
    // Four messages come from eleven registrations and one close. Refused requests, repetitions
    // and the level meter role add none, and neither does the idle program that opened and closed
    // a handle.
    EXPECT_EQ(serverHeard,
              (std::vector<ULONG>{ZENTOR_MSG_STREAMING_REQUIRED, ZENTOR_MSG_SUBSCRIBER_ADDED,
                                  ZENTOR_MSG_STREAMING_REQUIRED, ZENTOR_MSG_SUBSCRIBER_REMOVED}))
        << "3003 for the ASIO client, 3020 once, 3003 for the streaming user, 3021 at close";
    // The client closed its handle without giving up any role itself, so these zeros show that
    // closing takes a connection's roles out of the counts.
    const UsageCounts usage = Usage();
    EXPECT_EQ(usage.asioClients, 0);
    EXPECT_EQ(usage.subscribers, 0);
    EXPECT_EQ(usage.streamingUsers, 0);
    EXPECT_EQ(usage.levelMeterUsers, 0);
}

// Event handles are the caller's: a bad one leaves no event; a 32-bit program's handles
// count by their low 32 bits.
TEST_F(ConnectionTest, EventHandlesAreTakenFromTheCallersProcess) {
    Plug(driver_test::ApplicationDevice());
    // Each width runs under its own program name, because Start registers an image only when the
    // name is new. With a shared name the second round would keep the width of the first.
    for (bool is32Bit : {false, true}) {
        SCOPED_TRACE(is32Bit ? "32-bit program" : "64-bit program");
        Run(
            is32Bit ? u"events32.exe" : u"events64.exe",
            [&] {
                HANDLE h = Open();
                HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
                const ULONGLONG value = reinterpret_cast<ULONG_PTR>(e);
                ZENTOR_EVENT_HANDLES handles{};
                // EventA stays 0, and the request succeeds, so a single event may be registered
                // without the other.
                handles.EventB = value;
                EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_EVENT_HANDLES, &handles, sizeof handles), 0u);
                // Garbage in the high half: a 32-bit program's value is its low half.
                handles.EventB = value | 0xABCD000000000000ull;
                // If the event's handle were 0x24, the request would now carry 0xABCD000000000024.
                // Cut to its low 32 bits that is 0x24 again, so the 32-bit program succeeds, while
                // the 64-bit program names a handle it does not have.
                const DWORD expected = is32Bit ? 0u : static_cast<DWORD>(ERROR_INVALID_HANDLE);
                EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_EVENT_HANDLES, &handles, sizeof handles),
                          expected);
                // A bad handle for B also drops a good A.
                handles.EventA = value;
                // This value has no high bits, so it is equally bad for both widths and the call
                // must fail in both rounds.
                handles.EventB = 0x7FFC;
                EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_EVENT_HANDLES, &handles, sizeof handles),
                          static_cast<DWORD>(ERROR_INVALID_HANDLE));
                return 0u;
            },
            is32Bit);
    }
    // What the driver kept is checked through what it delivers.
    std::atomic<bool> ready{false}, written{false};
    // The list starts with a marker, so finding it empty at the end proves that the program
    // reached its Drain and that the queue held nothing.
    std::vector<ULONG> heard = {0xDEAD};
    Start(u"badevent.exe", [&] {
        HANDLE h = Open();
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ZENTOR_EVENT_HANDLES handles{};
        handles.EventA = reinterpret_cast<ULONG_PTR>(e);
        handles.EventB = 0x7FFC;
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_SET_EVENT_HANDLES, &handles, sizeof handles),
                  static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // The flag goes up only after the failed registration, so the notification is written
        // while this connection is open and has been refused its events.
        ready = true;
        while (!written)
            Sleep(1);
        heard = Drain(h, true);
        CloseHandle(e);
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return ready.load(); }));
    // The writer registers no role; a plain connection may post a notification. Run returns after
    // the write is done, so the flag set next cannot overtake it.
    Run(u"notifier.exe", [] {
        HANDLE h = Open();
        EXPECT_EQ(Write(h, Message(ZENTOR_MSG_TYPE_NOTIFICATION, ZENTOR_MSG_CUSTOM_EVENT)), 0u);
        CloseHandle(h);
        return 0u;
    });
    written = true;
    for (auto& p : started_)
        p->WaitForExit();
    EXPECT_TRUE(heard.empty()) << "no event was kept";
}

// Two devices are present so that the loss of one can be told apart from the loss of all. The
// binding belongs to the handle: it is set by id, dropped by a failed attempt, and stops answering
// once its device is unplugged.
TEST_F(ConnectionTest, AConnectionIsBoundToAListedDeviceUntilItGoes) {
    const unsigned first = Plug(driver_test::ApplicationDevice(1));
    Plug(driver_test::ApplicationDevice(2));
    const ZENTOR_DEVICE_LIST list = DeviceList();
    ASSERT_EQ(list.Count, 2u);
    const ULONGLONG a = list.Devices[0].DeviceId, b = list.Devices[1].DeviceId;
    // The steps are 0 while the program checks its bindings, 1 once it is bound to the first
    // device, and 2 once that device has been unplugged.
    std::atomic<int> step{0};
    auto binder = Start(u"binder.exe", [&] {
        HANDLE h = Open();
        ZENTOR_DEVICE_LIST seen{};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_DEVICE_LIST, nullptr, 0, &seen, sizeof seen), 0u);
        EXPECT_EQ(seen.Count, 2u);
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_CHECK_DEVICE), ZENTOR_STATUS_NO_DEVICE) << "unbound";
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &b, sizeof b), 0u);
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_CHECK_DEVICE), 0u);
        // The sum lies beyond both listed ids, for example 103 for the ids 1 and 2, so no device
        // answers to it.
        const ULONGLONG unknown = a + b + 100;
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &unknown, sizeof unknown),
                  ZENTOR_STATUS_OBJECT_NOT_FOUND);
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_CHECK_DEVICE), ZENTOR_STATUS_NO_DEVICE)
            << "a failed binding leaves none";
        // The handle is bound to the device that is about to leave, otherwise the checks after
        // step 2 would show nothing.
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &a, sizeof a), 0u);
        step = 1;
        while (step < 2)
            Sleep(1);
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_CHECK_DEVICE), ZENTOR_STATUS_NO_DEVICE) << "it went";
        UCHAR option = 0;
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_DEVICE_OPTION_A, nullptr, 0, &option, 1),
                  ZENTOR_STATUS_NO_DEVICE);
        // The two errors differ: a request on the stale binding reports that there is no device,
        // while binding to the departed id reports that no such object exists. The same handle can
        // then be bound to the remaining device.
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &a, sizeof a), ZENTOR_STATUS_OBJECT_NOT_FOUND);
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &b, sizeof b), 0u) << "the other stays";
        CloseHandle(h);
        return 0u;
    });
    ASSERT_TRUE(RunUntil([&] { return step == 1; }));
    // The list is sorted by serial and not by port, so this confirms that the port to be unplugged
    // carries the id the program is bound to.
    ASSERT_EQ(FunctionDevice(first)->DeviceId(), a) << "serials sort the list";
    Unplug(first);
    step = 2;
    binder->WaitForExit(); // the binder reads `step`, `a` and `b` until it leaves
}

} // namespace
} // namespace control_test
