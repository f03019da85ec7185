// The object manager: name space and links, handles and their rules, named objects shared
// between processes, waits on handles, duplication, and process exit.
#include <string>
#include <vector>

#include "platform/kernel/ob_native.h"
#include "platform/kernel/object_namespace.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace kernel_test {
namespace {

using platform::kernel::ObjectHeader;
using platform::kernel::ObjectNamespace;
using platform::kernel::Objects;

// A type whose Close procedure records who closed what.
struct CloseRecord {
    PEPROCESS process;
    PEPROCESS current;
    ULONG_PTR handlesLeft;
};
std::vector<CloseRecord> gCloses;
int gDeletes = 0;
OBJECT_TYPE gProbeType = {
    "Probe",
    0x1F01FF,
    {1, 2, 4, 0x1F01FF},
    [](PEPROCESS process, PVOID, ULONG_PTR left) {
        gCloses.push_back({process, PsGetCurrentProcess(), left});
    },
    [](PVOID) { ++gDeletes; },
    nullptr,
};

class ObjectsTest : public KernelTest {
protected:
    void SetUp() override {
        gCloses.clear();
        gDeletes = 0;
        liveBefore_ = Objects().LiveCount();
    }
    void TearDown() override {
        KernelTest::TearDown();
        EXPECT_EQ(Objects().LiveCount(), liveBefore_) << "an object was left alive";
    }
    ObjectNamespace& Names() { return K().Names(); }
    PEPROCESS NewProcess(const char16_t* name = u"test.exe") {
        return K().Processes().Create(name, false);
    }
    void EndProcess(PEPROCESS process) {
        K().Processes().Terminate(process, STATUS_SUCCESS);
        ObDereferenceObject(process);
    }

    std::size_t liveBefore_ = 0;
};

TEST_F(ObjectsTest, NamesResolveThroughLinksCaseInsensitively) {
    PVOID body = Objects().Create(&gProbeType, 8);
    ObjectHeader* object = Objects().Find(body);
    ASSERT_EQ(Names().Insert(u"\\Device\\Sample0", object, true), STATUS_SUCCESS);
    ASSERT_EQ(Names().CreateLink(u"\\DosDevices\\Sample", u"\\Device\\Sample0"), STATUS_SUCCESS);
    ASSERT_EQ(Names().CreateLink(u"\\??\\LoopA", u"\\??\\LoopB"), STATUS_SUCCESS);
    ASSERT_EQ(Names().CreateLink(u"\\??\\LoopB", u"\\??\\LoopA"), STATUS_SUCCESS);

    struct Case {
        const char16_t* path;
        NTSTATUS status;
        const char16_t* remaining;
    };
    const Case cases[] = {
        {u"\\Device\\Sample0", STATUS_SUCCESS, u""},
        {u"\\device\\SAMPLE0", STATUS_SUCCESS, u""},
        {u"\\??\\sample", STATUS_SUCCESS, u""},
        {u"\\DosDevices\\Sample", STATUS_SUCCESS, u""},
        {u"\\GLOBAL??\\Sample\\sub\\file", STATUS_SUCCESS, u"\\sub\\file"},
        {u"\\Device\\Missing", STATUS_OBJECT_NAME_NOT_FOUND, nullptr},
        {u"\\Nowhere\\Sample0", STATUS_OBJECT_PATH_NOT_FOUND, nullptr},
        {u"Device\\Sample0", STATUS_OBJECT_PATH_SYNTAX_BAD, nullptr},
        {u"\\Device\\\\Sample0", STATUS_OBJECT_NAME_INVALID, nullptr},
        {u"\\Device", STATUS_OBJECT_TYPE_MISMATCH, nullptr},
        {u"\\??\\LoopA", STATUS_OBJECT_PATH_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::base::ToUtf8(c.path));
        ObjectHeader* found = nullptr;
        std::u16string rest;
        EXPECT_EQ(Names().Lookup(c.path, &found, &rest), c.status);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(found, object);
            EXPECT_EQ(rest, c.remaining);
            Objects().Dereference(found);
        }
    }
    EXPECT_EQ(Names().NameOf(object), u"\\Device\\Sample0");
    EXPECT_EQ(Names().Insert(u"\\device\\SAMPLE0", object, true), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(Names().CreateLink(u"\\??\\sample", u"\\Device\\X"), STATUS_OBJECT_NAME_COLLISION);

    EXPECT_EQ(Names().DeleteLink(u"\\??\\SAMPLE"), STATUS_SUCCESS);
    EXPECT_EQ(Names().DeleteLink(u"\\??\\Sample"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Names().DeleteLink(u"\\??\\LoopA"), STATUS_SUCCESS);
    EXPECT_EQ(Names().DeleteLink(u"\\??\\LoopB"), STATUS_SUCCESS);
    // The last reference takes the name with it.
    Objects().Dereference(object);
    ObjectHeader* found = nullptr;
    EXPECT_EQ(Names().Lookup(u"\\Device\\Sample0", &found), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(gDeletes, 1);
}

// A thread answers the objects it found last without the lock; a deleted one is no longer
// found (and is told freed), whether it was remembered or not, and a new object at the freed
// body's address is the new one.
TEST_F(ObjectsTest, FindForgetsDeletedObjectsItRemembered) {
    PVOID kept = Objects().Create(&gProbeType, 8);
    std::vector<PVOID> bodies;
    for (int i = 0; i < 6; ++i) // more than a thread remembers
        bodies.push_back(Objects().Create(&gProbeType, 8));
    for (PVOID body : bodies)
        ASSERT_NE(Objects().Find(body), nullptr);
    ObjectHeader* keptHeader = Objects().Find(kept);
    ASSERT_NE(keptHeader, nullptr);
    ASSERT_EQ(Objects().Find(kept), keptHeader);

    for (PVOID body : bodies) {
        Objects().Dereference(Objects().Find(body));
        bool freed = false;
        EXPECT_EQ(Objects().Find(body, &freed), nullptr);
        EXPECT_TRUE(freed);
        EXPECT_EQ(Objects().Find(kept), keptHeader) << "another object's deletion";
    }
    EXPECT_EQ(gDeletes, 6);
    // Bodies are reused: an object created after the deletions is found as itself.
    PVOID again = Objects().Create(&gProbeType, 8);
    ObjectHeader* againHeader = Objects().Find(again);
    ASSERT_NE(againHeader, nullptr);
    EXPECT_EQ(againHeader->body, again);
    Objects().Dereference(againHeader);
    Objects().Dereference(keptHeader);
    bool freed = false;
    EXPECT_EQ(Objects().Find(kept, &freed), nullptr);
    EXPECT_TRUE(freed);
}

TEST_F(ObjectsTest, HandleReferencesFollowModeTypeAndAccess) {
    PEPROCESS process = NewProcess();
    RunInProcess(process, [&] {
        HANDLE event = nullptr;
        ASSERT_EQ(NtCreateEvent(&event, EVENT_MODIFY_STATE | SYNCHRONIZE, nullptr,
                                NotificationEvent, FALSE),
                  STATUS_SUCCESS);
        HANDLE kernelHandle = nullptr;
        PVOID object = nullptr;
        ASSERT_EQ(
            ObReferenceObjectByHandle(event, 0, *ExEventObjectType, KernelMode, &object, nullptr),
            STATUS_SUCCESS);
        ASSERT_EQ(ObOpenObjectByPointer(object, OBJ_KERNEL_HANDLE, nullptr, EVENT_ALL_ACCESS,
                                        *ExEventObjectType, KernelMode, &kernelHandle),
                  STATUS_SUCCESS);
        ObDereferenceObject(object);
        HANDLE closed = nullptr;
        ASSERT_EQ(NtCreateEvent(&closed, EVENT_ALL_ACCESS, nullptr, NotificationEvent, FALSE),
                  STATUS_SUCCESS);
        ASSERT_EQ(NtClose(closed), STATUS_SUCCESS);

        struct Case {
            const char* name;
            HANDLE handle;
            ACCESS_MASK access;
            POBJECT_TYPE type;
            KPROCESSOR_MODE mode;
            NTSTATUS status;
        };
        const Case cases[] = {
            {"granted access", event, SYNCHRONIZE | EVENT_MODIFY_STATE, *ExEventObjectType,
             UserMode, STATUS_SUCCESS},
            {"generic access mapped", event, GENERIC_WRITE, *ExEventObjectType, UserMode,
             STATUS_ACCESS_DENIED},
            {"more than granted", event, EVENT_ALL_ACCESS, *ExEventObjectType, UserMode,
             STATUS_ACCESS_DENIED},
            {"kernel mode skips access", event, EVENT_ALL_ACCESS, *ExEventObjectType, KernelMode,
             STATUS_SUCCESS},
            {"any type", event, SYNCHRONIZE, nullptr, UserMode, STATUS_SUCCESS},
            {"wrong type", event, SYNCHRONIZE, *PsProcessType, UserMode,
             STATUS_OBJECT_TYPE_MISMATCH},
            {"kernel handle from user mode", kernelHandle, 0, *ExEventObjectType, UserMode,
             STATUS_INVALID_HANDLE},
            {"kernel handle from kernel mode", kernelHandle, 0, *ExEventObjectType, KernelMode,
             STATUS_SUCCESS},
            {"closed handle", closed, 0, nullptr, UserMode, STATUS_INVALID_HANDLE},
            {"null handle", nullptr, 0, nullptr, KernelMode, STATUS_INVALID_HANDLE},
            {"current process", NtCurrentProcess(), PROCESS_ALL_ACCESS, *PsProcessType, UserMode,
             STATUS_SUCCESS},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            PVOID found = reinterpret_cast<PVOID>(1);
            EXPECT_EQ(
                ObReferenceObjectByHandle(c.handle, c.access, c.type, c.mode, &found, nullptr),
                c.status);
            if (NT_SUCCESS(c.status)) {
                EXPECT_EQ(found, c.handle == NtCurrentProcess() ? PVOID(process) : object);
                ObDereferenceObject(found);
            } else {
                EXPECT_EQ(found, nullptr);
            }
        }
        {
            platform::kernel::ScopedFault fault({platform::kernel::FaultSite::HandleReference});
            EXPECT_EQ(ObReferenceObjectByHandle(event, 0, nullptr, KernelMode, &object, nullptr),
                      STATUS_INVALID_HANDLE);
        }
        EXPECT_EQ(NtClose(kernelHandle), STATUS_INVALID_HANDLE)
            << "user mode closed a kernel handle";
        EXPECT_EQ(ZwClose(kernelHandle), STATUS_SUCCESS);
        EXPECT_EQ(NtClose(event), STATUS_SUCCESS);
        EXPECT_EQ(NtClose(event), STATUS_INVALID_HANDLE);
    });
    EndProcess(process);
}

TEST_F(ObjectsTest, NamedObjectsAreSharedBetweenProcessesUntilTheLastHandleCloses) {
    PEPROCESS a = NewProcess(u"a.exe");
    PEPROCESS b = NewProcess(u"b.exe");
    Named name(u"\\BaseNamedObjects\\QxSharedEvent");
    Named global(u"\\BaseNamedObjects\\Global\\QxSharedEvent");
    HANDLE inA = nullptr;
    RunInProcess(a, [&] {
        ASSERT_EQ(NtCreateEvent(&inA, EVENT_ALL_ACCESS, &name.oa, SynchronizationEvent, FALSE),
                  STATUS_SUCCESS);
    });
    RunInProcess(b, [&] {
        HANDLE inB = nullptr;
        EXPECT_EQ(NtCreateEvent(&inB, EVENT_ALL_ACCESS, &global.oa, SynchronizationEvent, FALSE),
                  STATUS_OBJECT_NAME_EXISTS);
        Named exclusive(u"\\BaseNamedObjects\\QxSharedEvent", 0);
        HANDLE other = nullptr;
        EXPECT_EQ(
            NtCreateEvent(&other, EVENT_ALL_ACCESS, &exclusive.oa, SynchronizationEvent, FALSE),
            STATUS_OBJECT_NAME_COLLISION);
        EXPECT_EQ(NtCreateMutant(&other, MUTANT_ALL_ACCESS, &name.oa, FALSE),
                  STATUS_OBJECT_TYPE_MISMATCH);
        EXPECT_EQ(NtSetEvent(inB, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(NtClose(inB), STATUS_SUCCESS);
    });
    RunInProcess(a, [&] {
        LARGE_INTEGER poll{};
        EXPECT_EQ(NtWaitForSingleObject(inA, FALSE, &poll), STATUS_WAIT_0) << "b's set reached a";
        EXPECT_EQ(NtWaitForSingleObject(inA, FALSE, &poll), STATUS_TIMEOUT) << "auto-reset";
        EXPECT_EQ(NtClose(inA), STATUS_SUCCESS);
        HANDLE again = nullptr;
        EXPECT_EQ(NtOpenEvent(&again, EVENT_ALL_ACCESS, &name.oa), STATUS_OBJECT_NAME_NOT_FOUND)
            << "the name went with the last handle";
    });
    EndProcess(a);
    EndProcess(b);
}

TEST_F(ObjectsTest, MutantsAndSemaphoresKeepTheirRules) {
    PEPROCESS process = NewProcess();
    HANDLE mutant = nullptr, semaphore = nullptr;
    KEVENT owned, done;
    KeInitializeEvent(&owned, NotificationEvent, FALSE);
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    Thread owner(S(), "owner", [&] {
        ASSERT_EQ(K().Processes().AttachCurrentThread(process), STATUS_SUCCESS);
        EXPECT_EQ(NtCreateMutant(&mutant, MUTANT_ALL_ACCESS, nullptr, TRUE), STATUS_SUCCESS);
        KeSetEvent(&owned, 0, FALSE);
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        LONG previous = 1;
        EXPECT_EQ(NtReleaseMutant(mutant, &previous), STATUS_SUCCESS);
        EXPECT_EQ(previous, 0) << "owned once";
        K().Processes().DetachCurrentThread();
    });
    KeWaitForSingleObject(&owned, Executive, KernelMode, FALSE, nullptr);
    RunInProcess(process, [&] {
        EXPECT_EQ(NtReleaseMutant(mutant, nullptr), STATUS_MUTANT_NOT_OWNED);
        LARGE_INTEGER poll{};
        EXPECT_EQ(NtWaitForSingleObject(mutant, FALSE, &poll), STATUS_TIMEOUT);
        ASSERT_EQ(NtCreateSemaphore(&semaphore, SEMAPHORE_ALL_ACCESS, nullptr, 1, 2),
                  STATUS_SUCCESS);
        LONG previous = -1;
        EXPECT_EQ(NtReleaseSemaphore(semaphore, 1, &previous), STATUS_SUCCESS);
        EXPECT_EQ(previous, 1);
        EXPECT_EQ(NtReleaseSemaphore(semaphore, 1, &previous), STATUS_SEMAPHORE_LIMIT_EXCEEDED);
        EXPECT_EQ(NtReleaseSemaphore(semaphore, 0, &previous), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(NtWaitForSingleObject(semaphore, FALSE, &poll), STATUS_WAIT_0);
        EXPECT_EQ(NtWaitForSingleObject(semaphore, FALSE, &poll), STATUS_WAIT_0);
        EXPECT_EQ(NtWaitForSingleObject(semaphore, FALSE, &poll), STATUS_TIMEOUT);
        HANDLE bad = nullptr;
        EXPECT_EQ(NtCreateSemaphore(&bad, SEMAPHORE_ALL_ACCESS, nullptr, 3, 2),
                  STATUS_INVALID_PARAMETER);
    });
    KeSetEvent(&done, 0, FALSE);
    owner.Join();
    EndProcess(process);
}

TEST_F(ObjectsTest, WaitsOnHandlesTakeTheLowestSignalledIndexAndConsumeOnlyIt) {
    PEPROCESS process = NewProcess();
    RunInProcess(process, [&] {
        HANDLE events[3];
        for (HANDLE& h : events)
            ASSERT_EQ(NtCreateEvent(&h, EVENT_ALL_ACCESS, nullptr, SynchronizationEvent, FALSE),
                      STATUS_SUCCESS);
        NtSetEvent(events[2], nullptr);
        NtSetEvent(events[1], nullptr);
        LARGE_INTEGER timeout = RelativeMs(50);
        EXPECT_EQ(NtWaitForMultipleObjects(3, events, WaitAny, FALSE, &timeout), STATUS_WAIT_0 + 1);
        EXPECT_EQ(NtWaitForMultipleObjects(3, events, WaitAny, FALSE, &timeout), STATUS_WAIT_0 + 2);
        const LONGLONG before = NowMs();
        EXPECT_EQ(NtWaitForMultipleObjects(3, events, WaitAny, FALSE, &timeout), STATUS_TIMEOUT);
        EXPECT_EQ(NowMs() - before, 50);
        PVOID probe = Objects().Create(&gProbeType, 8);
        HANDLE unwaitable = nullptr;
        ASSERT_EQ(ObOpenObjectByPointer(probe, 0, nullptr, SYNCHRONIZE, &gProbeType, UserMode,
                                        &unwaitable),
                  STATUS_SUCCESS);
        ObDereferenceObject(probe);
        EXPECT_EQ(NtWaitForSingleObject(unwaitable, FALSE, &timeout), STATUS_OBJECT_TYPE_MISMATCH);
        NtClose(unwaitable);
        HANDLE noSync = nullptr;
        ASSERT_EQ(NtCreateEvent(&noSync, EVENT_MODIFY_STATE, nullptr, NotificationEvent, TRUE),
                  STATUS_SUCCESS);
        EXPECT_EQ(NtWaitForSingleObject(noSync, FALSE, &timeout), STATUS_ACCESS_DENIED);
        for (HANDLE h : events)
            NtClose(h);
        NtClose(noSync);
    });
    EndProcess(process);
}

TEST_F(ObjectsTest, DuplicationCopiesHandlesBetweenProcesses) {
    PEPROCESS a = NewProcess(u"a.exe");
    PEPROCESS b = NewProcess(u"b.exe");
    HANDLE source = nullptr, copy = nullptr;
    RunInProcess(a, [&] {
        ASSERT_EQ(NtCreateEvent(&source, EVENT_MODIFY_STATE | SYNCHRONIZE, nullptr,
                                NotificationEvent, FALSE),
                  STATUS_SUCCESS);
        HANDLE target = nullptr;
        ASSERT_EQ(ObOpenObjectByPointer(b, 0, nullptr, PROCESS_DUP_HANDLE, *PsProcessType,
                                        KernelMode, &target),
                  STATUS_SUCCESS);
        EXPECT_EQ(NtDuplicateObject(NtCurrentProcess(), source, target, &copy, 0, 0,
                                    DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE),
                  STATUS_SUCCESS);
        EXPECT_EQ(NtSetEvent(source, nullptr), STATUS_INVALID_HANDLE) << "the source was closed";
        NtClose(target);
    });
    RunInProcess(b, [&] {
        EXPECT_EQ(NtSetEvent(copy, nullptr), STATUS_SUCCESS);
        LARGE_INTEGER poll{};
        EXPECT_EQ(NtWaitForSingleObject(copy, FALSE, &poll), STATUS_WAIT_0);
    });
    EndProcess(a);
    EndProcess(b); // closes the copy
}

TEST_F(ObjectsTest, ProcessExitClosesEveryHandleInTheExitingProcessAndSignalsIt) {
    PEPROCESS process = NewProcess();
    PEPROCESS watcher = NewProcess(u"watcher.exe");
    PVOID body = Objects().Create(&gProbeType, 8);
    HANDLE watch = nullptr;
    RunInProcess(process, [&] {
        HANDLE h1 = nullptr, h2 = nullptr;
        ASSERT_EQ(ObOpenObjectByPointer(body, 0, nullptr, 1, &gProbeType, UserMode, &h1),
                  STATUS_SUCCESS);
        ASSERT_EQ(ObOpenObjectByPointer(body, 0, nullptr, 1, &gProbeType, UserMode, &h2),
                  STATUS_SUCCESS);
        EXPECT_EQ(PsGetCurrentProcess(), process);
        EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(process->Id()));
    });
    ObDereferenceObject(body); // the two handles keep it
    RunInProcess(watcher, [&] {
        ASSERT_EQ(ObOpenObjectByPointer(process, 0, nullptr, SYNCHRONIZE, *PsProcessType,
                                        KernelMode, &watch),
                  STATUS_SUCCESS);
        LARGE_INTEGER poll{};
        EXPECT_EQ(NtWaitForSingleObject(watch, FALSE, &poll), STATUS_TIMEOUT);
    });
    EXPECT_EQ(gDeletes, 0);
    K().Processes().Terminate(process, STATUS_SUCCESS);
    ASSERT_EQ(gCloses.size(), 2u);
    for (const CloseRecord& close : gCloses) {
        EXPECT_EQ(close.process, process);
        EXPECT_EQ(close.current, process) << "the close runs attached to the exiting process";
    }
    EXPECT_EQ(gCloses[0].handlesLeft + gCloses[1].handlesLeft, 1u);
    EXPECT_EQ(gDeletes, 1);
    EXPECT_TRUE(process->Exiting());
    RunInProcess(watcher, [&] {
        LARGE_INTEGER poll{};
        EXPECT_EQ(NtWaitForSingleObject(watch, FALSE, &poll), STATUS_WAIT_0);
        NtClose(watch);
    });
    EXPECT_EQ(K().Processes().Find(process->Id()), nullptr);
    ObDereferenceObject(process);
    EndProcess(watcher);
}

TEST_F(ObjectsTest, ThreadsBelongToTheirProcessAndRunTheExitHookWhenTheyLeave) {
    PEPROCESS process = NewProcess();
    std::vector<PKTHREAD> exited;
    K().Processes().SetThreadExitHook([&](PKTHREAD thread) { exited.push_back(thread); });
    PKTHREAD inside = nullptr;
    RunInProcess(process, [&] {
        inside = KeGetCurrentThread();
        EXPECT_EQ(process->Threads(), std::vector<PKTHREAD>{inside});
        EXPECT_EQ(platform::kernel::ProcessOfThread(inside), process);
    });
    EXPECT_EQ(exited, std::vector<PKTHREAD>{inside});
    EXPECT_TRUE(process->Threads().empty());
    EXPECT_EQ(PsGetCurrentProcess(), &platform::kernel::ProcessManager::System())
        << "a thread outside any process belongs to the system process";
    {
        KAPC_STATE state;
        KeStackAttachProcess(process, &state);
        EXPECT_EQ(PsGetCurrentProcess(), process);
        KeUnstackDetachProcess(&state);
    }
    K().Processes().Terminate(process, STATUS_SUCCESS);
    Thread late(S(), "late", [&] {
        EXPECT_EQ(K().Processes().AttachCurrentThread(process), STATUS_PROCESS_IS_TERMINATING);
    });
    late.Join();
    K().Processes().SetThreadExitHook(nullptr);
    ObDereferenceObject(process);
}

TEST(UserMemoryTest, RangesAreCheckedByProtectionAndReleasedAfterTheLastLock) {
    platform::kernel::UserMemory memory;
    alignas(16) static char pages[4][4096];
    int released = 0;
    ASSERT_EQ(memory.Map(pages[0], 4096, PAGE_READWRITE), STATUS_SUCCESS);
    ASSERT_EQ(memory.Map(pages[1], 4096, PAGE_READONLY), STATUS_SUCCESS);
    ASSERT_EQ(memory.Map(pages[3], 4096, PAGE_READWRITE, [&] { ++released; }), STATUS_SUCCESS);
    EXPECT_EQ(memory.Map(pages[1] + 100, 10, PAGE_READWRITE), STATUS_CONFLICTING_ADDRESSES);
    EXPECT_EQ(memory.Map(nullptr, 10, PAGE_READWRITE), STATUS_INVALID_PARAMETER);

    struct Case {
        const char* name;
        const void* address;
        SIZE_T length;
        bool write;
        bool ok;
    };
    const Case cases[] = {
        {"inside a writable range", pages[0] + 10, 100, true, true},
        {"across two ranges for reading", pages[0] + 4000, 200, false, true},
        {"across two ranges for writing", pages[0] + 4000, 200, true, false},
        {"read-only range for writing", pages[1], 8, true, false},
        {"into the unmapped gap", pages[1] + 4000, 200, false, false},
        {"unmapped", pages[2], 8, false, false},
        {"the last byte", pages[3] + 4095, 1, true, true},
        {"one past the end", pages[3] + 4095, 2, true, false},
        {"wrapping", pages[3], ~SIZE_T(0), false, false},
        {"a kernel block", &memory, 8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(memory.Check(c.address, c.length, c.write), c.ok);
    }

    ASSERT_TRUE(memory.Lock(pages[3] + 16, 64, true));
    EXPECT_FALSE(memory.Lock(pages[1], 8, true));
    EXPECT_EQ(memory.Unmap(pages[3]), STATUS_SUCCESS);
    EXPECT_FALSE(memory.Check(pages[3], 8, false)) << "gone for new users";
    EXPECT_EQ(released, 0) << "still locked";
    memory.Unlock(pages[3] + 16, 64);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(memory.Unmap(pages[3]), STATUS_MEMORY_NOT_ALLOCATED);
    ULONG old = 0;
    EXPECT_EQ(memory.Protect(pages[1], PAGE_READWRITE, &old), STATUS_SUCCESS);
    EXPECT_EQ(old, ULONG(PAGE_READONLY));
    EXPECT_TRUE(memory.Check(pages[1], 8, true));
}

} // namespace
} // namespace kernel_test
