// The kernel support classes: bounded strings, registry values, work items and one-shot
// timers on the virtual clock, event references, locked user buffers, whole-file reads and
// event-log entries.
#include <atomic>
#include <cstring>
#include <vector>

#include "driver/core/event_reference.h"
#include "driver/core/file_buffer.h"
#include "driver/core/kernel_string.h"
#include "driver/core/log_event.h"
#include "driver/core/pool.h"
#include "driver/core/registry_key.h"
#include "driver/core/symbolic_link.h"
#include "driver/core/user_buffer_lock.h"
#include "driver/core/work_item.h"
#include "driver/tests/kernel_machine.h"
#include "platform/kernel/ob_native.h"

namespace driver_test {
namespace {

using platform::kernel::FaultSite;
using platform::kernel::RegistryRoot;
using platform::kernel::ScopedFault;

// The character count includes the terminator. A null expected text means that the buffer must not
// be read as a string.
struct FormatCase {
    const char* name;
    SIZE_T characters;
    const WCHAR* expected;
    NTSTATUS status;
};
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatBoundedTest : public testing::TestWithParam<FormatCase> {};

// The format yields ABCDEFGHIJ42, 12 characters, so 13 hold it whole. With 12 there is room for 11
// and the terminator, and the 2 is lost; with 1 only the terminator fits.
TEST_P(FormatBoundedTest, WritesWhatFitsAndAlwaysTerminates) {
    const FormatCase& c = GetParam();
    WCHAR buffer[32];
    // The marker shows which elements were written. The array is larger than the biggest case, so
    // the element just past the stated size can be inspected.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(FormatBounded(buffer, c.characters, u"%s%u", u"ABCDEFGHIJ", 42u), c.status);
    // With no room at all not even a terminator is written, so building a string from the buffer
    // would run past its end.
    if (c.expected != nullptr) {
        EXPECT_EQ(std::u16string(buffer), c.expected);
        EXPECT_EQ(buffer[c.characters], u'#') << "nothing is written past the buffer";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatBoundedTest,
    testing::Values(FormatCase{"Fits", 13, u"ABCDEFGHIJ42", STATUS_SUCCESS},
                    FormatCase{"OneShort", 12, u"ABCDEFGHIJ4", STATUS_BUFFER_OVERFLOW},
                    FormatCase{"OnlyTerminator", 1, u"", STATUS_BUFFER_OVERFLOW},
                    FormatCase{"NoRoom", 0, nullptr, STATUS_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

class SupportTest : public KernelMachineTest {};

// Follows one string object through no buffer, a cut format, a failed copy and a copy from a
// counted string. Each step starts from what the one before left.
TEST_F(SupportTest, KernelStringFormatsIntoItsOwnBuffer) {
    KernelString text;
    EXPECT_EQ(text.Format(u"%u", 1u), STATUS_INVALID_PARAMETER) << "no buffer yet";
    ASSERT_NE(text.Allocate(PagedPool, 12, true), nullptr);
    // Size counts bytes and includes the terminator: 12 characters of 2 bytes each.
    EXPECT_EQ(text.Size(), 24u);
    EXPECT_EQ(text.Format(u"%s%u", u"ABCDEFGHIJ", 42u), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(text.Buffer()), u"ABCDEFGHIJ4");
    // The counted length is in bytes without the terminator: 11 characters kept, so 22.
    EXPECT_EQ(text.Counted().Length, 22u);
    {
        // The old text is still held when the allocation fails, so the check that follows shows it
        // is dropped and not kept as if the copy had worked.
        ScopedFault fault({FaultSite::PoolAllocation, "KnSB"});
        EXPECT_FALSE(text.Assign(u"lost"));
        EXPECT_TRUE(text.Empty()) << "a failed copy leaves nothing behind";
    }
    UNICODE_STRING counted = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\X");
    // Shortening by one character leaves the X in memory right after the counted end. A copy that
    // looked for a terminator would take it along.
    counted.Length -= 2; // a counted string need not be terminated
    ASSERT_TRUE(text.AssignCounted(&counted));
    EXPECT_EQ(std::u16string(text.Buffer()), u"\\Registry\\Machine\\");
    // The buffer is the counted bytes plus one terminator: 36 + 2 = 38.
    EXPECT_EQ(text.Size(), counted.Length + 2u);
}

// The size of 8 includes the terminator, so 7 of the 10 digits are kept. The result is the number
// of characters copied, not the length of the source.
TEST_F(SupportTest, CopyBoundedCutsAndTerminates) {
    WCHAR buffer[8];
    EXPECT_EQ(CopyBounded(buffer, u"0123456789", 8), 7u);
    EXPECT_EQ(std::u16string(buffer), u"0123456");
    EXPECT_EQ(CopyBounded(buffer, u"ab", 8), 2u);
    EXPECT_EQ(std::u16string(buffer), u"ab");
    // A null source counts as an empty string. The buffer still holds ab from the call before, so
    // a terminator must really be written.
    EXPECT_EQ(CopyBounded(buffer, nullptr, 8), 0u);
    EXPECT_EQ(buffer[0], 0);
}

// Logs once at each severity and once without a device, then reads the entries back in the order
// they were written.
TEST_F(SupportTest, LogEventWritesTheTextWithItsSeverity) {
    // Longer than an entry's text may be, with changing letters so that the comparison covers the
    // content as well as the length.
    std::u16string longText;
    for (int i = 0; i < 150; ++i)
        longText.push_back(static_cast<char16_t>(u'a' + i % 26));
    LogEvent(Device(), LogError, longText.c_str(), STATUS_INSUFFICIENT_RESOURCES, 7);
    LogEvent(Device(), LogWarning, log_text::kFullSpeedPort, STATUS_SUCCESS);
    LogEvent(Device(), LogInformation, u"Hello.", STATUS_SUCCESS);
    // Without a device to log against the call writes nothing, which is why three entries are
    // expected after four calls.
    LogEvent(nullptr, LogError, u"never", STATUS_SUCCESS);
    const auto entries = K().Events().Entries();
    ASSERT_EQ(entries.size(), 3u);
    // The three ids differ in their top two bits, which are the severity, and in their low digit:
    // 3 for error, 2 for warning, 1 for information.
    EXPECT_EQ(entries[0].eventId, 0xE0070003u);
    ASSERT_EQ(entries[0].strings.size(), 1u);
    EXPECT_EQ(entries[0].strings[0], longText.substr(0, 99)) << "cut to 99 characters";
    EXPECT_EQ(entries[0].finalStatus, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(entries[0].uniqueValue, 7u);
    EXPECT_EQ(entries[1].eventId, 0xA0070002u);
    EXPECT_EQ(entries[1].level, platform::kernel::EventLevel::Warning);
    EXPECT_EQ(entries[1].strings[0], u"Running on full speed port, functionality reduced.");
    EXPECT_EQ(entries[2].eventId, 0x60070001u);
}

// Registry values as a driver reads them.
class RegistryKeyTest : public SupportTest {
protected:
    static constexpr char16_t kPath[] = u"SYSTEM\\Test";
    // Fills the registry through the machine's own interface, so that RegistryKey is tested
    // against values it did not write itself.
    void SetUp() override {
        auto& r = K().Registry();
        r.SetDword(RegistryRoot::LocalMachine, kPath, u"Dword", 0x1234);
        r.SetString(RegistryRoot::LocalMachine, kPath, u"Text", u"Quintara");
        r.SetString(RegistryRoot::LocalMachine, kPath, u"Expand", u"%Root%", REG_EXPAND_SZ);
        const char16_t raw[] = {u'a', u'b', u'c'}; // stored without a terminator
        r.SetValue(RegistryRoot::LocalMachine, kPath, u"Raw", REG_SZ, raw, sizeof raw);
        const BYTE two[2] = {1, 2};
        // Typed as a DWORD but only 2 bytes long, to show that the stored size is checked as well
        // as the type.
        r.SetValue(RegistryRoot::LocalMachine, kPath, u"Short", REG_DWORD, two, sizeof two);
        r.SetValue(RegistryRoot::LocalMachine, kPath, u"Empty", REG_SZ, nullptr, 0);
        // The kernel path names the same key as LocalMachine with kPath. The last argument is
        // false, so the key must exist already; a failure here keeps the test body from running.
        ASSERT_EQ(key.Open(nullptr, u"\\Registry\\Machine\\SYSTEM\\Test", kKeyReadWrite, false),
                  STATUS_SUCCESS);
    }
    RegistryKey key;
};

// The value is what the out variable must hold afterwards, where 99 stands for untouched.
struct DwordCase {
    const char16_t* name;
    NTSTATUS status;
    ULONG value;
};

TEST_F(RegistryKeyTest, DwordsMustBeWholeDwords) {
    const DwordCase cases[] = {
        {u"Dword", STATUS_SUCCESS, 0x1234},
        {u"Missing", STATUS_OBJECT_NAME_NOT_FOUND, 99},
        {u"Text", STATUS_OBJECT_TYPE_MISMATCH, 99},
        {u"Short", STATUS_UNSUCCESSFUL, 99},
    };
    for (const DwordCase& c : cases) {
        // Set again for every case, so that a result left by an earlier one cannot pass for an
        // untouched value.
        ULONG value = 99;
        // The label copies five characters, so a name needs at least four and its terminator. Text
        // just meets this, and Missing is cut to Missi.
        EXPECT_EQ(key.QueryDword(c.name, &value), c.status) << std::string(c.name, c.name + 5);
        EXPECT_EQ(value, c.value) << "the out value changes only on success";
    }
}

// The character count is the room offered, terminator included.
struct StringCase {
    const char16_t* name;
    ULONG characters;
    NTSTATUS status;
    const char16_t* text; // null: buffer untouched
};

// Quintara has 8 characters and so needs room for 9; with 8 the call fails instead of cutting the
// text. A REG_EXPAND_SZ value is accepted but comes back unexpanded.
TEST_F(RegistryKeyTest, StringsAreTerminatedAndBounded) {
    const StringCase cases[] = {
        {u"Text", 9, STATUS_SUCCESS, u"Quintara"},
        {u"Text", 8, STATUS_BUFFER_TOO_SMALL, nullptr},
        {u"Expand", 7, STATUS_SUCCESS, u"%Root%"},
        {u"Raw", 4, STATUS_SUCCESS, u"abc"},           // a terminator is added
        {u"Raw", 3, STATUS_BUFFER_TOO_SMALL, nullptr}, // ... when there is room for it
        {u"Empty", 1, STATUS_SUCCESS, u""},
        {u"Dword", 8, STATUS_OBJECT_TYPE_MISMATCH, nullptr},
        {u"Missing", 8, STATUS_OBJECT_NAME_NOT_FOUND, nullptr},
    };
    for (const StringCase& c : cases) {
        WCHAR buffer[16];
        // The marker lets a failed query be recognised as one that wrote nothing, not even a
        // terminator.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(key.QueryString(c.name, buffer, c.characters), c.status);
        if (c.text != nullptr)
            EXPECT_EQ(std::u16string(buffer), c.text);
        else
            EXPECT_EQ(buffer[0], u'#');
    }
    EXPECT_EQ(K().Pool().UsageOf(kTagRegistry).blocks, 0u) << "read buffers are freed";
}

TEST_F(RegistryKeyTest, WritesAndSubkeys) {
    // The same object moves on to the subkey: the Counter written next is found under Sub. The
    // last argument is true, so Sub is created if absent.
    ASSERT_EQ(key.OpenSubkey(u"Sub", kKeyReadWrite, true), STATUS_SUCCESS);
    EXPECT_EQ(key.SetDword(u"Counter", 5), STATUS_SUCCESS);
    platform::kernel::RegistryValue value;
    // Read back through the machine's registry, so that an error shared by the key's reads and
    // writes cannot hide.
    ASSERT_EQ(K().Registry().QueryValue(RegistryRoot::LocalMachine, u"SYSTEM\\Test\\Sub",
                                        u"Counter", &value),
              STATUS_SUCCESS);
    EXPECT_EQ(value.type, ULONG(REG_DWORD));
    RegistryKey missing;
    EXPECT_EQ(missing.Open(nullptr, u"\\Registry\\Machine\\SYSTEM\\Nowhere", kKeyRead, false),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(missing.IsOpen());
    ULONG dword = 0;
    // A key whose open failed can still be queried; it reports an invalid handle.
    EXPECT_EQ(missing.QueryDword(u"Dword", &dword), STATUS_INVALID_HANDLE);
}

// Work items and timers record what their callbacks saw.
struct Calls {
    // The members are atomic because a worker writes them while the test thread reads them.
    std::atomic<int> count{0};
    std::atomic<PVOID> context{nullptr};
    std::atomic<PVOID> argument{nullptr};
    // Stays at -1 until a callback has run, which keeps no run distinct from a run at time 0.
    std::atomic<LONGLONG> atMs{-1};
    // Must be set before anything is queued or armed, since Record reads the clock through it.
    platform::sched::Scheduler* scheduler = nullptr;
};

// The callback shared by the work item and timer tests; its context must be a Calls that outlives
// the run.
VOID Record(PDEVICE_OBJECT, PVOID context, PVOID argument) {
    auto* calls = static_cast<Calls*>(context);
    ++calls->count;
    calls->argument = argument;
    // The clock counts ticks, so the division gives milliseconds, the unit in which the timers are
    // armed.
    calls->atMs = calls->scheduler->Now() / kTicksPerMs;
}

// Queueing an item that is already pending does not add a run but replaces the values of the
// pending one.
TEST_F(SupportTest, WorkItemQueuedTwiceRunsOnceWithTheLastValues) {
    Calls calls;
    calls.scheduler = &S();
    WorkItem item;
    // The worker holds the work item between taking it off the queue and running it.
    S().ArmHold(platform::kernel::kWorkItemDequeuedHold);
    // Both calls report success. With the worker held, the second is sure to arrive before the
    // first has run, so argument 1 is replaced by 2.
    EXPECT_TRUE(item.Queue(Device(), Record, &calls, reinterpret_cast<PVOID>(1)));
    EXPECT_TRUE(item.Queue(Device(), Record, &calls, reinterpret_cast<PVOID>(2)));
    // An item counts as busy from Queue until its run has finished, not only while the callback
    // executes.
    EXPECT_FALSE(item.Idle());
    S().ReleaseHold(platform::kernel::kWorkItemDequeuedHold);
    ASSERT_TRUE(S().RunUntil([&] { return item.Idle(); }, 1000));
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.argument.load(), reinterpret_cast<PVOID>(2));
    EXPECT_TRUE(item.Idle());
}

// The worker has already taken the item off the queue, so removing it from there is no longer
// possible; the worker must find out for itself that there is nothing left to call.
TEST_F(SupportTest, CancelAndWaitWithdrawsACallbackThatHasNotRun) {
    Calls calls;
    calls.scheduler = &S();
    WorkItem item;
    S().ArmHold(platform::kernel::kWorkItemDequeuedHold);
    ASSERT_TRUE(item.Queue(Device(), Record, &calls, nullptr));
    // Needs its own thread: CancelAndWait blocks until the worker is done with the item, and the
    // worker moves on only when the test releases the hold.
    platform::sched::Thread canceller(S(), "canceller", [&] { item.CancelAndWait(); });
    S().RunFor(1); // the canceller has withdrawn the callback and waits
    S().ReleaseHold(platform::kernel::kWorkItemDequeuedHold);
    canceller.Join();
    EXPECT_EQ(calls.count, 0);
    EXPECT_TRUE(item.Idle());
}

// A callback that says it has begun and then waits for its go.
struct Gate {
    // Has to be initialised before the item is queued, since the callback waits on it at once.
    KEVENT go;
    // Tells the test that the callback is running and can no longer be withdrawn.
    std::atomic<bool> entered{false};
};
// Sets the flag before it waits, so whoever sees the flag knows the run is under way. The wait has
// no timeout; only setting the event ends it.
VOID WaitAtGate(PDEVICE_OBJECT, PVOID context, PVOID) {
    auto* gate = static_cast<Gate*>(context);
    gate->entered = true;
    KeWaitForSingleObject(&gate->go, Executive, KernelMode, FALSE, nullptr);
}

// A CancelAndWait caller may free the work item as soon as it returns, so it returns only
// once the run has let go of the item: here the worker is held inside Run, in the region it
// locked after the callback, and the caller is still waiting.
TEST_F(SupportTest, CancelAndWaitReturnsOnlyWhenTheRunHasLetGoOfTheItem) {
    using platform::kernel::kSpinLockReleaseHold;
    WorkItem item;
    Gate gate;
    KeInitializeEvent(&gate.go, NotificationEvent, FALSE);
    ASSERT_TRUE(item.Queue(Device(), WaitAtGate, &gate, nullptr));
    ASSERT_TRUE(S().RunUntil([&] { return gate.entered.load(); }, 1000));
    std::atomic<bool> returned{false};
    platform::sched::Thread canceller(S(), "canceller", [&] {
        item.CancelAndWait();
        returned = true;
    });
    S().RunFor(1); // the canceller waits for the callback
    EXPECT_FALSE(returned);
    // Armed once the canceller is already waiting and before the gate opens, so that the release
    // held is the worker's own after the callback. Armed any later, the worker could have passed
    // it.
    S().ArmHold(kSpinLockReleaseHold);
    KeSetEvent(&gate.go, IO_NO_INCREMENT, FALSE);
    // One held thread means that the callback has returned and the worker stands at the release of
    // the lock.
    ASSERT_TRUE(S().RunUntil([&] { return S().HeldCount(kSpinLockReleaseHold) == 1; }, 1000));
    EXPECT_FALSE(returned) << "the worker still holds the item's lock";
    S().ReleaseHold(kSpinLockReleaseHold);
    canceller.Join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(item.Idle());
}

// A failed allocation must leave the item idle; otherwise a later CancelAndWait would wait for a
// run that never comes.
TEST_F(SupportTest, WorkItemThatCannotBeAllocatedIsDropped) {
    Calls calls;
    calls.scheduler = &S();
    WorkItem item;
    ScopedFault fault({FaultSite::WorkItemAllocation, ""});
    EXPECT_FALSE(item.Queue(Device(), Record, &calls, nullptr));
    EXPECT_TRUE(item.Idle());
    // Gives a callback queued by mistake the time to run, so that the count of 0 means something.
    SleepMs(10);
    EXPECT_EQ(calls.count, 0);
}

// Armed at 0 and again at 1500, the timer is due at 3500. At 2500 the first deadline has passed
// without a call, and at 4500 there has been exactly one.
TEST_F(SupportTest, OneShotTimerFiresOnceAfterItsTimeAndRearmingRestartsIt) {
    Calls calls;
    calls.scheduler = &S();
    OneShotTimer timer;
    timer.Arm(2000, Device(), Record, &calls);
    SleepMs(1500);
    timer.Arm(2000, Device(), Record, &calls); // restarts at 1500
    SleepMs(1000);
    EXPECT_EQ(calls.count, 0);
    SleepMs(2000);
    EXPECT_EQ(calls.count, 1);
    // An absolute time, which relies on the virtual clock standing at 0 when the test begins.
    EXPECT_EQ(calls.atMs, 3500);
    EXPECT_EQ(calls.argument.load(), nullptr);
    SleepMs(5000);
    EXPECT_EQ(calls.count, 1) << "one-shot";
}

// Tries both ways of stopping a timer before it is due, and shows that a disarmed timer can be
// armed again.
TEST_F(SupportTest, DisarmedTimerNeverCallsBack) {
    Calls calls;
    calls.scheduler = &S();
    OneShotTimer timer;
    timer.Arm(100, Device(), Record, &calls);
    timer.Disarm();
    SleepMs(500);
    EXPECT_EQ(calls.count, 0);
    timer.Arm(100, Device(), Record, &calls);
    timer.Cancel();
    EXPECT_TRUE(timer.Idle());
    SleepMs(500);
    EXPECT_EQ(calls.count, 0);
}

// A callback that takes a lock its canceller may hold: Disarm under that lock does not wait,
// Cancel after releasing it does.
struct LockedCallback {
    // Must be initialised before the timer is armed, and is held by the test when the callback
    // first wants it.
    KMUTEX mutex;
    std::atomic<int> runs{0};
};

// Counts the run while it holds the mutex, so a count of 1 also shows that the callback got the
// lock in the end.
VOID TakeMutex(PDEVICE_OBJECT, PVOID context, PVOID) {
    auto* locked = static_cast<LockedCallback*>(context);
    KeWaitForSingleObject(&locked->mutex, Executive, KernelMode, FALSE, nullptr);
    ++locked->runs;
    KeReleaseMutex(&locked->mutex, FALSE);
}

// The order is the point: Disarm under the lock, release, then Cancel. Cancel before the release
// would wait for a callback that is itself waiting for the mutex, and neither would go on.
TEST_F(SupportTest, TimerCallbackWaitingForALockHeldByTheCancellerDoesNotDeadlock) {
    LockedCallback locked;
    KeInitializeMutex(&locked.mutex, 0);
    OneShotTimer timer;
    // A kernel mutex belongs to the thread that took it, so the same thread has to release it
    // further down.
    KeWaitForSingleObject(&locked.mutex, Executive, KernelMode, FALSE, nullptr);
    timer.Arm(10, Device(), TakeMutex, &locked);
    SleepMs(20); // the callback now waits for the mutex
    timer.Disarm();
    // Disarm came too late to stop this callback, so the timer is still busy although it is no
    // longer armed.
    EXPECT_FALSE(timer.Idle());
    KeReleaseMutex(&locked.mutex, FALSE);
    timer.Cancel();
    EXPECT_TRUE(timer.Idle());
    EXPECT_EQ(locked.runs, 1) << "a callback that had started runs to its end";
}

// Covers a holder that already has a link, a name that another holder has taken, and the removal
// of the link by the destructor and by Delete.
TEST_F(SupportTest, SymbolicLinkIsHeldOnce) {
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\QxSupportLinkTarget");
    PDEVICE_OBJECT target = nullptr;
    ASSERT_EQ(IoCreateDevice(Driver(), 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &target),
              STATUS_SUCCESS);
    {
        SymbolicLink link;
        EXPECT_EQ(link.Create(u"\\DosDevices\\QxSupportLink", u"\\Device\\QxSupportLinkTarget"),
                  STATUS_SUCCESS);
        // Refused because the object already holds a link, although the new name is free; the link
        // it has stays in place.
        EXPECT_EQ(link.Create(u"\\DosDevices\\QxOther", u"\\Device\\QxSupportLinkTarget"),
                  STATUS_ACCESS_DENIED);
        SymbolicLink taken;
        // Here the holder is empty and the name is what is taken, so the status is a different
        // one.
        EXPECT_EQ(taken.Create(u"\\DosDevices\\QxSupportLink", u"\\Device\\QxSupportLinkTarget"),
                  STATUS_OBJECT_NAME_COLLISION);
        EXPECT_FALSE(taken.Exists());
    } // deleted with its holder
    SymbolicLink again;
    // Succeeds only because the name became free when the first holder left its scope.
    EXPECT_EQ(again.Create(u"\\DosDevices\\QxSupportLink", u"\\Device\\QxSupportLinkTarget"),
              STATUS_SUCCESS);
    again.Delete();
    IoDeleteDevice(target);
    // Checked while the last holder is still in scope, so it is Delete and not the destructor that
    // must have freed the strings.
    EXPECT_EQ(K().Pool().UsageOf(kTagString).blocks, 0u);
}

TEST_F(SupportTest, EventReferenceTakesOnlyEventHandlesOfTheCaller) {
    PEPROCESS process = K().Processes().Create(u"client.exe", false);
    // Handles belong to a process, so the event has to be created, referenced and closed while
    // running as the client.
    RunInProcess(process, [&] {
        HANDLE event = nullptr;
        ASSERT_EQ(NtCreateEvent(&event, EVENT_ALL_ACCESS, nullptr, NotificationEvent, FALSE),
                  STATUS_SUCCESS);
        EventReference reference;
        // A handle value that was never opened in this process.
        EXPECT_EQ(reference.Set(reinterpret_cast<HANDLE>(0x7777)), STATUS_INVALID_HANDLE);
        EXPECT_FALSE(reference.Held());
        EXPECT_FALSE(reference.Signal());
        ASSERT_EQ(reference.Set(event), STATUS_SUCCESS);
        EXPECT_TRUE(reference.Signal());
        // A timeout of zero polls: the wait returns at once, and succeeds only if Signal reached
        // the same event that the handle names.
        LARGE_INTEGER poll{};
        EXPECT_EQ(NtWaitForSingleObject(event, FALSE, &poll), STATUS_WAIT_0);
        {
            ScopedFault fault({FaultSite::HandleReference, ""});
            // The handle is valid and only the lookup is made to fail, which shows what becomes of
            // a reference already held.
            EXPECT_EQ(reference.Set(event), STATUS_INVALID_HANDLE);
            EXPECT_FALSE(reference.Held()) << "the earlier reference was released";
        }
        EXPECT_EQ(NtClose(event), STATUS_SUCCESS);
    });
    K().Processes().Terminate(process, STATUS_SUCCESS);
    // Terminating the process does not give up the test's own reference from Create, so it is
    // released separately.
    ObDereferenceObject(process);
}

TEST_F(SupportTest, UserBufferLockRefusesWhatTheCallerCannotWrite) {
    PEPROCESS process = K().Processes().Create(u"client.exe", false);
    // Aligned to a page and a page each, because protection applies to whole pages; the two lie
    // side by side so that one range can cross from writable to read-only memory.
    alignas(4096) static BYTE pages[2][4096];
    ASSERT_EQ(process->Memory().Map(pages[0], 4096, PAGE_READWRITE), STATUS_SUCCESS);
    ASSERT_EQ(process->Memory().Map(pages[1], 4096, PAGE_READONLY), STATUS_SUCCESS);
    RunInProcess(process, [&] {
        UserBufferLock lock;
        EXPECT_EQ(lock.Lock(nullptr, 16), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(lock.Lock(pages[0], 0), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(lock.Lock(pages[1], 16), STATUS_INVALID_USER_BUFFER);
        EXPECT_FALSE(lock.Locked());
        // The range starts in the writable page, but 4000 + 200 = 4200, so its last 104 bytes lie
        // in the read-only one. Checking only the first page would let it through.
        EXPECT_EQ(lock.Lock(pages[0] + 4000, 200), STATUS_INVALID_USER_BUFFER)
            << "a range running into a read-only page";
        ASSERT_EQ(lock.Lock(pages[0] + 16, 64), STATUS_SUCCESS);
        ASSERT_NE(lock.SystemAddress(), nullptr);
        // Written through the system address and read back through the client's own, which shows
        // that both name the same memory.
        std::memset(lock.SystemAddress(), 0x5A, 64);
        EXPECT_EQ(pages[0][16], 0x5A);
        EXPECT_EQ(lock.Length(), 64u);
        {
            ScopedFault fault({FaultSite::MdlAllocation, ""});
            // The range is valid and only the allocation of the MDL fails, so the lost lock comes
            // from the order inside Lock: release first, then acquire.
            EXPECT_EQ(lock.Lock(pages[0], 8), STATUS_INSUFFICIENT_RESOURCES);
            EXPECT_FALSE(lock.Locked()) << "the earlier lock was released first";
        }
    });
    K().Processes().Terminate(process, STATUS_SUCCESS);
    ObDereferenceObject(process);
}

// One buffer object is read into again and again, so each call also shows what happens to the
// content before it.
TEST_F(SupportTest, FileBufferReadsWholeFiles) {
    std::string bytes(10000, '\0');
    // The pattern repeats only every 256 bytes, so a read that is shifted or has a gap of another
    // size does not match.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    Folder().Write("Windows/system32/drivers/image.bin", bytes);
    Folder().Write("Windows/system32/drivers/empty.bin", "");
    FileBuffer file;
    // The letter case differs from the name written above, as file names are looked up without
    // regard to it.
    ASSERT_EQ(file.Read(u"\\SystemRoot\\System32\\DRIVERS\\Image.bin"), STATUS_SUCCESS);
    ASSERT_EQ(file.Size(), bytes.size());
    EXPECT_EQ(std::memcmp(file.Data(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(file.Read(u"\\SystemRoot\\system32\\drivers\\missing.bin"),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(file.Size(), 0u) << "what was held is freed first";
    // An empty file is a success with size 0, so callers have to tell it from a failure by the
    // status and not by the size.
    ASSERT_EQ(file.Read(u"\\SystemRoot\\system32\\drivers\\empty.bin"), STATUS_SUCCESS);
    EXPECT_EQ(file.Size(), 0u);
    {
        ScopedFault fault({FaultSite::PoolAllocation, "KnFb"});
        EXPECT_EQ(file.Read(u"\\SystemRoot\\system32\\drivers\\image.bin"),
                  STATUS_INSUFFICIENT_RESOURCES);
    }
    {
        ScopedFault fault({FaultSite::FileRead, ""});
        // Only failure is required, not a particular status. The buffer allocated for the read
        // must be gone as well, as the next check shows.
        EXPECT_NE(file.Read(u"\\SystemRoot\\system32\\drivers\\image.bin"), STATUS_SUCCESS);
        EXPECT_EQ(file.Data(), nullptr);
    }
    // Counted while the object is still in scope, so the failed reads themselves must have freed
    // their blocks.
    EXPECT_EQ(K().Pool().UsageOf(kTagFile).blocks, 0u);
}

TEST_F(SupportTest, AllocateZeroedGivesZeroedTaggedBlocks) {
    auto* block = static_cast<BYTE*>(AllocateZeroed(64, kTagObject));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 64, [](BYTE b) { return b == 0; }))
        << "the pool fills new blocks with a pattern; these must be zero";
    // Usage is counted by tag, which shows that the block was charged to the tag passed in; it
    // must be freed with that same tag.
    EXPECT_EQ(K().Pool().UsageOf(kTagObject).blocks, 1u);
    ExFreePoolWithTag(block, kTagObject);
    ScopedFault fault({FaultSite::PoolAllocation, "KnKn"});
    // On failure the result is null and nothing is cleared, so callers have to check before they
    // use it.
    EXPECT_EQ(AllocateZeroed(64, kTagObject), nullptr);
}

} // namespace
} // namespace driver_test
