// Kernel wait semantics, one row per behaviour: events of both kinds, mutexes, semaphores
// and timers; single and multiple-object waits for any and for all; relative, absolute and
// zero time-outs on the virtual clock.
#include <memory>
#include <vector>

#include "platform/kernel/tests/kernel_fixture.h"

namespace kernel_test {
namespace {

enum class Kind { NotificationEvent, SynchronizationEvent, Mutex, Semaphore, Timer, SyncTimer };

struct ObjectSpec {
    Kind kind;
    LONG initial; // event: state; semaphore: count; mutex: 1 free, 0 owned by the helper;
                  // timer: due time in ms from the start (armed before the wait)
};

struct SignalSpec {
    LONGLONG atMs; // the helper signals the object then: sets the event, releases one
    int object;    // semaphore count, or releases the mutex it owns
};

struct Timeout {
    enum Mode { None, Relative, Absolute } mode = None;
    LONGLONG ms = 0;
};

struct WaitCase {
    const char* name;
    std::vector<ObjectSpec> objects;
    WAIT_TYPE type;
    Timeout timeout;
    std::vector<SignalSpec> signals;
    NTSTATUS expected;
    LONGLONG expectedAtMs;
    std::vector<LONG> statesAfter; // KeReadStateXxx of each object after the wait
};

struct Objects {
    std::vector<std::unique_ptr<KEVENT>> events;
    std::vector<std::unique_ptr<KMUTEX>> mutexes;
    std::vector<std::unique_ptr<KSEMAPHORE>> semaphores;
    std::vector<std::unique_ptr<KTIMER>> timers;
    std::vector<PVOID> pointers;
};

// Test names show the case by its name.
void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class KernelWait : public KernelTest, public testing::WithParamInterface<WaitCase> {
protected:
    PVOID Create(const ObjectSpec& spec, Objects& objects) {
        switch (spec.kind) {
        case Kind::NotificationEvent:
        case Kind::SynchronizationEvent: {
            auto& event = objects.events.emplace_back(std::make_unique<KEVENT>());
            KeInitializeEvent(event.get(),
                              spec.kind == Kind::NotificationEvent ? NotificationEvent
                                                                   : SynchronizationEvent,
                              spec.initial ? TRUE : FALSE);
            return event.get();
        }
        case Kind::Mutex: {
            auto& mutex = objects.mutexes.emplace_back(std::make_unique<KMUTEX>());
            KeInitializeMutex(mutex.get(), 0);
            return mutex.get();
        }
        case Kind::Semaphore: {
            auto& semaphore = objects.semaphores.emplace_back(std::make_unique<KSEMAPHORE>());
            KeInitializeSemaphore(semaphore.get(), spec.initial, 10);
            return semaphore.get();
        }
        case Kind::Timer:
        case Kind::SyncTimer: {
            auto& timer = objects.timers.emplace_back(std::make_unique<KTIMER>());
            KeInitializeTimerEx(timer.get(), spec.kind == Kind::Timer ? NotificationTimer
                                                                      : SynchronizationTimer);
            KeSetTimer(timer.get(), RelativeMs(spec.initial), nullptr);
            return timer.get();
        }
        }
        return nullptr;
    }

    static LONG ReadState(Kind kind, PVOID object) {
        switch (kind) {
        case Kind::NotificationEvent:
        case Kind::SynchronizationEvent:
            return KeReadStateEvent(static_cast<PRKEVENT>(object));
        case Kind::Mutex:
            return KeReadStateMutex(static_cast<PRKMUTEX>(object));
        case Kind::Semaphore:
            return KeReadStateSemaphore(static_cast<PRKSEMAPHORE>(object));
        case Kind::Timer:
        case Kind::SyncTimer:
            return KeReadStateTimer(static_cast<PKTIMER>(object));
        }
        return -99;
    }
};

TEST_P(KernelWait, Behaves) {
    const WaitCase& c = GetParam();
    Objects objects;
    for (const ObjectSpec& spec : c.objects)
        objects.pointers.push_back(Create(spec, objects));

    // The helper owns the mutexes marked owned and signals on schedule; it gives back what it
    // still holds once the waiter has looked (a thread may not end holding a kernel mutex).
    KEVENT looked;
    KeInitializeEvent(&looked, NotificationEvent, FALSE);
    Thread helper(S(), "helper", [&] {
        for (std::size_t i = 0; i < c.objects.size(); ++i) {
            if (c.objects[i].kind == Kind::Mutex && c.objects[i].initial == 0) {
                ASSERT_EQ(KeWaitForSingleObject(objects.pointers[i], Executive, KernelMode, FALSE,
                                                nullptr),
                          STATUS_SUCCESS);
            }
        }
        LONGLONG at = 0;
        for (const SignalSpec& signal : c.signals) {
            DelayMs(signal.atMs - at);
            at = signal.atMs;
            PVOID object = objects.pointers[signal.object];
            switch (c.objects[signal.object].kind) {
            case Kind::Mutex:
                KeReleaseMutex(static_cast<PRKMUTEX>(object), FALSE);
                break;
            case Kind::Semaphore:
                KeReleaseSemaphore(static_cast<PRKSEMAPHORE>(object), 0, 1, FALSE);
                break;
            default:
                KeSetEvent(static_cast<PRKEVENT>(object), 0, FALSE);
                break;
            }
        }
        KeWaitForSingleObject(&looked, Executive, KernelMode, FALSE, nullptr);
        for (auto& mutex : objects.mutexes)
            while (mutex->Owner == KeGetCurrentThread())
                KeReleaseMutex(mutex.get(), FALSE);
    });
    S().RunFor(0); // the helper has taken its mutexes

    LARGE_INTEGER timeout{};
    if (c.timeout.mode == Timeout::Relative)
        timeout = RelativeMs(c.timeout.ms);
    if (c.timeout.mode == Timeout::Absolute) {
        KeQuerySystemTime(&timeout);
        timeout.QuadPart += c.timeout.ms * kTicksPerMs;
    }
    PLARGE_INTEGER timeoutPointer = c.timeout.mode == Timeout::None ? nullptr : &timeout;
    KWAIT_BLOCK blocks[MAXIMUM_WAIT_OBJECTS];
    const NTSTATUS status = c.objects.size() == 1 && c.type == WaitAny
                                ? KeWaitForSingleObject(objects.pointers[0], Executive, KernelMode,
                                                        FALSE, timeoutPointer)
                                : KeWaitForMultipleObjects(
                                      static_cast<ULONG>(c.objects.size()), objects.pointers.data(),
                                      c.type, Executive, KernelMode, FALSE, timeoutPointer, blocks);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(NowMs(), c.expectedAtMs);
    std::vector<LONG> states;
    for (std::size_t i = 0; i < c.objects.size(); ++i)
        states.push_back(ReadState(c.objects[i].kind, objects.pointers[i]));
    EXPECT_EQ(states, c.statesAfter);

    KeSetEvent(&looked, 0, FALSE);
    helper.Join();
    for (auto& mutex : objects.mutexes)
        if (mutex->Owner == KeGetCurrentThread())
            KeReleaseMutex(mutex.get(), FALSE);
    for (auto& timer : objects.timers)
        KeCancelTimer(timer.get());
}

using K = Kind;
constexpr Timeout kNone{};
constexpr Timeout Rel(LONGLONG ms) {
    return {Timeout::Relative, ms};
}
constexpr Timeout Abs(LONGLONG ms) {
    return {Timeout::Absolute, ms};
}

INSTANTIATE_TEST_SUITE_P(
    Table, KernelWait,
    testing::Values(
        WaitCase{"NotificationEventStaysSet",
                 {{K::NotificationEvent, 1}},
                 WaitAny,
                 kNone,
                 {},
                 STATUS_WAIT_0,
                 0,
                 {1}},
        WaitCase{"SynchronizationEventIsConsumed",
                 {{K::SynchronizationEvent, 1}},
                 WaitAny,
                 kNone,
                 {},
                 STATUS_WAIT_0,
                 0,
                 {0}},
        WaitCase{"RelativeTimeOut",
                 {{K::NotificationEvent, 0}},
                 WaitAny,
                 Rel(250),
                 {},
                 STATUS_TIMEOUT,
                 250,
                 {0}},
        WaitCase{"AbsoluteTimeOut",
                 {{K::NotificationEvent, 0}},
                 WaitAny,
                 Abs(400),
                 {},
                 STATUS_TIMEOUT,
                 400,
                 {0}},
        WaitCase{"ZeroTimeOutPolls",
                 {{K::SynchronizationEvent, 0}},
                 WaitAny,
                 Rel(0),
                 {},
                 STATUS_TIMEOUT,
                 0,
                 {0}},
        WaitCase{"EventSetWhileWaiting",
                 {{K::SynchronizationEvent, 0}},
                 WaitAny,
                 Rel(1000),
                 {{100, 0}},
                 STATUS_WAIT_0,
                 100,
                 {0}},
        WaitCase{"AnyLowestSignalledIndexWinsAndOnlyItIsConsumed",
                 {{K::SynchronizationEvent, 0},
                  {K::SynchronizationEvent, 1},
                  {K::SynchronizationEvent, 1}},
                 WaitAny,
                 kNone,
                 {},
                 STATUS_WAIT_0 + 1,
                 0,
                 {0, 0, 1}},
        WaitCase{"AnyTheFirstObjectSignalledWhileWaitingWins",
                 {{K::NotificationEvent, 0}, {K::SynchronizationEvent, 0}},
                 WaitAny,
                 Rel(500),
                 {{20, 1}, {30, 0}},
                 STATUS_WAIT_0 + 1,
                 20,
                 {0, 0}},
        WaitCase{"AllWaitsForTheLastObjectAndConsumesEveryOne",
                 {{K::SynchronizationEvent, 1}, {K::SynchronizationEvent, 0}},
                 WaitAll,
                 kNone,
                 {{50, 1}},
                 STATUS_WAIT_0,
                 50,
                 {0, 0}},
        WaitCase{"AllATimeOutConsumesNothing",
                 {{K::SynchronizationEvent, 1}, {K::NotificationEvent, 0}},
                 WaitAll,
                 Rel(300),
                 {},
                 STATUS_TIMEOUT,
                 300,
                 {1, 0}},
        WaitCase{"AllEventSemaphoreAndMutexAtOnce",
                 {{K::NotificationEvent, 1}, {K::Semaphore, 2}, {K::Mutex, 1}},
                 WaitAll,
                 kNone,
                 {},
                 STATUS_WAIT_0,
                 0,
                 {1, 1, 0}},
        WaitCase{"AllMoreObjectsThanTheThreadsOwnWaitBlocks",
                 {{K::NotificationEvent, 1},
                  {K::NotificationEvent, 1},
                  {K::NotificationEvent, 1},
                  {K::SynchronizationEvent, 0}},
                 WaitAll,
                 Rel(100),
                 {{60, 3}},
                 STATUS_WAIT_0,
                 60,
                 {1, 1, 1, 0}},
        WaitCase{"SemaphoreTakesOneCount",
                 {{K::Semaphore, 2}},
                 WaitAny,
                 kNone,
                 {},
                 STATUS_WAIT_0,
                 0,
                 {1}},
        WaitCase{"EmptySemaphoreTimesOut",
                 {{K::Semaphore, 0}},
                 WaitAny,
                 Rel(10),
                 {},
                 STATUS_TIMEOUT,
                 10,
                 {0}},
        WaitCase{"SemaphoreReleasedWhileWaiting",
                 {{K::Semaphore, 0}},
                 WaitAny,
                 Rel(100),
                 {{35, 0}},
                 STATUS_WAIT_0,
                 35,
                 {0}},
        WaitCase{"FreeMutexIsAcquired", {{K::Mutex, 1}}, WaitAny, kNone, {}, STATUS_WAIT_0, 0, {0}},
        WaitCase{"MutexOwnedByAnotherThreadTimesOut",
                 {{K::Mutex, 0}},
                 WaitAny,
                 Rel(80),
                 {},
                 STATUS_TIMEOUT,
                 80,
                 {0}},
        WaitCase{"MutexReleasedByItsOwnerWhileWaiting",
                 {{K::Mutex, 0}},
                 WaitAny,
                 Rel(1000),
                 {{70, 0}},
                 STATUS_WAIT_0,
                 70,
                 {0}},
        WaitCase{"NotificationTimerSignalsAtItsDueTimeAndStaysSignalled",
                 {{K::Timer, 70}},
                 WaitAny,
                 kNone,
                 {},
                 STATUS_WAIT_0,
                 70,
                 {1}},
        WaitCase{"SynchronizationTimerIsConsumed",
                 {{K::SyncTimer, 30}},
                 WaitAny,
                 kNone,
                 {},
                 STATUS_WAIT_0,
                 30,
                 {0}},
        WaitCase{"TimerBeatsALaterTimeOut",
                 {{K::Timer, 90}, {K::NotificationEvent, 0}},
                 WaitAny,
                 Rel(100),
                 {},
                 STATUS_WAIT_0,
                 90,
                 {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, ZeroTimeOutWaitIsAllowedAtDispatchLevel) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    LARGE_INTEGER zero{};
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeSetEvent(&event, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    KeLowerIrql(old);
}

TEST_F(KernelTest, DelayExecutionSleepsOnTheVirtualClockAndCanBeAlerted) {
    DelayMs(1200);
    EXPECT_EQ(NowMs(), 1200);
    LARGE_INTEGER absolute;
    KeQuerySystemTime(&absolute);
    absolute.QuadPart += 300 * kTicksPerMs;
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &absolute), STATUS_SUCCESS);
    EXPECT_EQ(NowMs(), 1500);

    NTSTATUS status = STATUS_PENDING;
    Thread sleeper(S(), "sleeper", [&] {
        LARGE_INTEGER interval = RelativeMs(5000);
        status = KeDelayExecutionThread(KernelMode, TRUE, &interval);
    });
    S().RunFor(40);
    S().Alert(&sleeper.Object());
    sleeper.Join();
    EXPECT_EQ(status, STATUS_ALERTED);
    EXPECT_EQ(NowMs(), 1540);
}

} // namespace
} // namespace kernel_test
