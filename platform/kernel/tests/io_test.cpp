// The I/O manager with the sample driver: loading through service keys, opens and closes,
// buffered device control, pending requests and their cancellation, deleted devices and
// user buffers.
#include <array>

#include "platform/kernel/object_namespace.h"
#include "platform/kernel/tests/io_fixture.h"

namespace kernel_test {
namespace {

using platform::kernel::RegistryRoot;

TEST_F(IoTest, DriversLoadThroughTheirServiceKey) {
    struct Case {
        const char* name;
        bool install;
        bool registerImage;
        ULONG type;
        ULONG start;
        NTSTATUS entry;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"no service key", false, true, 1, 3, STATUS_SUCCESS, STATUS_OBJECT_NAME_NOT_FOUND},
        {"image not on the machine", true, false, 1, 3, STATUS_SUCCESS,
         STATUS_OBJECT_NAME_NOT_FOUND},
        {"not a kernel driver", true, true, 16, 3, STATUS_SUCCESS, STATUS_INVALID_IMAGE_FORMAT},
        {"disabled", true, true, 1, 4, STATUS_SUCCESS, STATUS_DRIVER_UNABLE_TO_LOAD},
        {"DriverEntry fails", true, true, 1, 3, STATUS_INSUFFICIENT_RESOURCES,
         STATUS_INSUFFICIENT_RESOURCES},
        {"loads", true, true, 1, 3, STATUS_SUCCESS, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sample::Sample().Reset();
        sample::Sample().entryStatus = c.entry;
        platform::kernel::RegistryStore::KeyRef key;
        if (NT_SUCCESS(K().Registry().OpenKey(K().Registry().Root(RegistryRoot::LocalMachine),
                                              u"SYSTEM\\CurrentControlSet\\Services\\QxSample",
                                              &key)))
            K().Registry().DeleteTree(key);
        if (c.install) {
            sample::Install(false, c.type, c.start);
            if (!c.registerImage)
                K().Io().RegisterDriverImage(sample::kImage, nullptr);
        }
        if (c.registerImage && !c.install)
            K().Io().RegisterDriverImage(sample::kImage, sample::DriverEntry);
        EXPECT_EQ(K().Io().LoadDriver(sample::kService), c.status);
        const bool ran = c.status == STATUS_SUCCESS || c.entry != STATUS_SUCCESS;
        EXPECT_EQ(sample::Sample().entries, ran ? 1u : 0u);
        EXPECT_EQ(K().Io().FindDriver(sample::kService) != nullptr, c.status == STATUS_SUCCESS);
    }
    EXPECT_EQ(sample::Sample().registryPath,
              u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QxSample");
    EXPECT_EQ(K().Io().LoadDriver(sample::kService), STATUS_IMAGE_ALREADY_LOADED);
    UNICODE_STRING path =
        RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QxSample");
    EXPECT_EQ(ZwUnloadDriver(&path), STATUS_SUCCESS);
    EXPECT_EQ(sample::Sample().unloads, 1u);
    EXPECT_EQ(ZwLoadDriver(&path), STATUS_SUCCESS);
    EXPECT_EQ(sample::Sample().entries, 2u);
}

TEST_F(IoTest, AnOpenSendsCreateAndTheLastHandleCleanupThenTheLastReferenceClose) {
    LoadSample();
    PEPROCESS process = NewProcess();
    HANDLE first = nullptr, second = nullptr;
    RunInProcess(process, [&] {
        first = OpenSample();
        EXPECT_EQ(NtDuplicateObject(NtCurrentProcess(), first, NtCurrentProcess(), &second, 0, 0,
                                    DUPLICATE_SAME_ACCESS),
                  STATUS_SUCCESS);
        HANDLE missing = nullptr;
        EXPECT_EQ(IoUserCreateFile(u"\\??\\NoSuchDevice", GENERIC_READ, 0, true, &missing),
                  STATUS_OBJECT_NAME_NOT_FOUND);
        HANDLE event = NewEvent();
        HANDLE notDevice = nullptr;
        Named name(u"\\BaseNamedObjects\\NotADevice");
        HANDLE named = nullptr;
        ASSERT_EQ(NtCreateEvent(&named, EVENT_ALL_ACCESS, &name.oa, NotificationEvent, FALSE),
                  STATUS_SUCCESS);
        EXPECT_EQ(
            IoUserCreateFile(u"\\BaseNamedObjects\\NotADevice", GENERIC_READ, 0, true, &notDevice),
            STATUS_OBJECT_TYPE_MISMATCH);
        NtClose(named);
        NtClose(event);
        EXPECT_EQ(sample::Sample().creates, 1u);
        EXPECT_EQ(IoUserCloseHandle(first), STATUS_SUCCESS);
        EXPECT_EQ(sample::Sample().cleanups, 0u) << "a handle is still open";
        EXPECT_EQ(IoUserCloseHandle(second), STATUS_SUCCESS);
        EXPECT_EQ(IoUserCloseHandle(second), STATUS_INVALID_HANDLE);
    });
    EXPECT_EQ(sample::Sample().cleanups, 1u);
    EXPECT_EQ(sample::Sample().closes, 1u);
    EXPECT_EQ(sample::Sample().createProcesses, std::vector<PEPROCESS>{process});
    EXPECT_EQ(sample::Sample().cleanupProcesses, std::vector<PEPROCESS>{process});
}

TEST_F(IoTest, BufferedDeviceControlCopiesBackInformationBytesUnlessTheRequestFailed) {
    LoadSample();
    PEPROCESS process = NewProcess();
    struct Case {
        const char* name;
        NTSTATUS status;
        ULONG information;
        ULONG outputLength;
        ULONG copied; // bytes of the caller's buffer that change
    };
    const Case cases[] = {
        {"success, all of it", STATUS_SUCCESS, 16, 16, 16},
        {"success, Information bytes only", STATUS_SUCCESS, 5, 16, 5},
        {"success, nothing", STATUS_SUCCESS, 0, 16, 0},
        {"warning still copies", STATUS_BUFFER_OVERFLOW, 16, 16, 16},
        {"error copies nothing", STATUS_INVALID_PARAMETER, 16, 16, 0},
        {"system's own failure code", QX_NTSTATUS(0xE0000011), 8, 16, 0},
        {"no output buffer", STATUS_SUCCESS, 0, 0, 0},
    };
    RunInProcess(process, [&] {
        HANDLE file = OpenSample(false);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::array<BYTE, 24> output;
            output.fill(0x11);
            const sample::FillRequest request{c.status, c.information, 0xC3};
            IO_STATUS_BLOCK iosb{};
            iosb.Status = -1;
            const NTSTATUS status =
                Control(file, sample::kIoctlFill, request, nullptr, &iosb,
                        c.outputLength ? output.data() : nullptr, c.outputLength);
            EXPECT_EQ(status, c.status);
            for (std::size_t i = 0; i < output.size(); ++i)
                ASSERT_EQ(output[i], i < c.copied ? 0xC3 : 0x11) << "byte " << i;
            if (NT_ERROR(c.status)) {
                EXPECT_EQ(iosb.Status, -1) << "a synchronous failure writes no I/O status";
            } else {
                EXPECT_EQ(iosb.Status, c.status);
                EXPECT_EQ(iosb.Information, c.information);
            }
        }
        const sample::FillRequest request{STATUS_SUCCESS, 0, 0};
        EXPECT_EQ(IoUserDeviceIoControl(file, sample::kIoctlFill, &request, sizeof request, nullptr,
                                        8, nullptr, nullptr),
                  STATUS_ACCESS_VIOLATION)
            << "an output length without a buffer";
        EXPECT_EQ(IoUserDeviceIoControl(file, CTL_CODE(0x8123, 0x800, METHOD_NEITHER, 0), &request,
                                        sizeof request, nullptr, 0, nullptr, nullptr),
                  STATUS_NOT_SUPPORTED);
        EXPECT_EQ(Control(reinterpret_cast<HANDLE>(0x7FF0), sample::kIoctlFill, request),
                  STATUS_INVALID_HANDLE);
        IoUserCloseHandle(file);
    });
}

TEST_F(IoTest, ASynchronousHandleWaitsOnTheVirtualClock) {
    LoadSample();
    PEPROCESS process = NewProcess();
    RunInProcess(process, [&] {
        HANDLE file = OpenSample(false);
        const LONGLONG before = NowMs();
        IO_STATUS_BLOCK iosb{};
        EXPECT_EQ(Control(file, sample::kIoctlDelay, ULONG(250), nullptr, &iosb), STATUS_SUCCESS);
        EXPECT_EQ(NowMs() - before, 250);
        EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
        IoUserCloseHandle(file);
    });
}

TEST_F(IoTest, UnloadWaitsForTheDpcStillFinishingARequest) {
    LoadSample();
    PEPROCESS process = NewProcess();
    S().ArmHold(sample::kDelayCompletedHold);
    RunInProcess(process, [&] {
        HANDLE file = OpenSample();
        HANDLE event = NewEvent();
        IO_STATUS_BLOCK iosb{};
        EXPECT_EQ(Control(file, sample::kIoctlDelay, ULONG(40), event, &iosb), STATUS_PENDING);
        EXPECT_EQ(NtWaitForSingleObject(event, FALSE, nullptr), STATUS_WAIT_0);
        EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
        NtClose(event);
        IoUserCloseHandle(file);
    });
    // The request has completed; its DPC is held before it lets go of the remove lock.
    ASSERT_TRUE(S().RunUntil([&] { return S().HeldCount(sample::kDelayCompletedHold) == 1; }, 10));
    Thread releaser(S(), "releaser", [&] {
        DelayMs(25);
        S().ReleaseHold(sample::kDelayCompletedHold);
    });
    const LONGLONG before = NowMs();
    EXPECT_EQ(K().Io().UnloadDriver(sample::kService), STATUS_SUCCESS);
    EXPECT_EQ(NowMs() - before, 25) << "the device went only after the DPC let go";
    std::lock_guard lock(sample::Sample().mutex);
    EXPECT_EQ(sample::Sample().unloads, 1u);
}

TEST_F(IoTest, OverlappedRequestsCompleteThroughTheirStatusAndEvent) {
    LoadSample();
    PEPROCESS process = NewProcess();
    RunInProcess(process, [&] {
        HANDLE file = OpenSample();
        HANDLE event = NewEvent();
        NtSetEvent(event, nullptr);
        IO_STATUS_BLOCK iosb{};
        iosb.Status = -1;
        EXPECT_EQ(Control(file, sample::kIoctlDelay, ULONG(40), event, &iosb), STATUS_PENDING);
        EXPECT_FALSE(Signalled(event)) << "reset at issue";
        EXPECT_EQ(iosb.Status, -1);
        LARGE_INTEGER timeout = RelativeMs(100);
        EXPECT_EQ(NtWaitForSingleObject(event, FALSE, &timeout), STATUS_WAIT_0);
        EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
        EXPECT_EQ(NtWaitForSingleObject(file, FALSE, &timeout), STATUS_WAIT_0)
            << "the file object is signalled too";
        // A request the driver pends and later fails reports its failure through the event.
        iosb.Status = -1;
        EXPECT_EQ(Control(file, sample::kIoctlPend, 0, event, &iosb), STATUS_PENDING);
        ULONG count = 0;
        EXPECT_EQ(Control(file, sample::kIoctlComplete, STATUS_DEVICE_NOT_READY, nullptr, nullptr,
                          &count, sizeof count),
                  STATUS_SUCCESS);
        EXPECT_EQ(count, 1u);
        EXPECT_TRUE(Signalled(event));
        EXPECT_EQ(iosb.Status, STATUS_DEVICE_NOT_READY);
        HANDLE bad = reinterpret_cast<HANDLE>(0x7FFC);
        EXPECT_EQ(Control(file, sample::kIoctlPend, 0, bad, &iosb), STATUS_INVALID_HANDLE);
        NtClose(event);
        IoUserCloseHandle(file);
    });
}

// How a pended request is cancelled in each case; each must complete exactly once, with
// STATUS_CANCELLED, through its I/O status and event.
enum class CancelBy { CancelIo, CancelIoEx, ThreadExit, HandleClose };

void PrintTo(CancelBy way, std::ostream* os) {
    switch (way) {
    case CancelBy::CancelIo:
        *os << "CancelIo";
        break;
    case CancelBy::CancelIoEx:
        *os << "CancelIoEx";
        break;
    case CancelBy::ThreadExit:
        *os << "ThreadExit";
        break;
    case CancelBy::HandleClose:
        *os << "HandleClose";
        break;
    }
}

class PendedRequestCancel : public IoTest, public testing::WithParamInterface<CancelBy> {};

TEST_P(PendedRequestCancel, CompletesOnceWithStatusCancelled) {
    LoadSample();
    PEPROCESS process = NewProcess();
    IO_STATUS_BLOCK iosb{};
    iosb.Status = -1;
    HANDLE file = nullptr, event = nullptr, otherFile = nullptr;
    RunInProcess(process, [&] {
        file = OpenSample();
        otherFile = OpenSample();
        event = NewEvent();
    });
    const bool threadExit = GetParam() == CancelBy::ThreadExit;
    RunInProcess(process, [&] {
        ASSERT_EQ(Control(file, sample::kIoctlPend, 0, event, &iosb), STATUS_PENDING);
        if (threadExit)
            return; // the thread leaves its process with the request pending
        // A request of the same thread on another handle is kept by every cancel below.
        IO_STATUS_BLOCK other{};
        other.Status = -1;
        ASSERT_EQ(Control(otherFile, sample::kIoctlPend, 0, nullptr, &other), STATUS_PENDING);
        switch (GetParam()) {
        case CancelBy::CancelIo:
            EXPECT_EQ(IoUserCancel(file, UserCancel::CallingThread), STATUS_SUCCESS);
            EXPECT_EQ(iosb.Status, STATUS_CANCELLED) << "CancelIo returns after completion";
            break;
        case CancelBy::CancelIoEx:
            EXPECT_EQ(IoUserCancel(file, UserCancel::OneRequest, &other), STATUS_NOT_FOUND);
            EXPECT_EQ(IoUserCancel(file, UserCancel::OneRequest, &iosb), STATUS_SUCCESS);
            EXPECT_EQ(IoUserCancel(file, UserCancel::AllRequests), STATUS_NOT_FOUND);
            break;
        case CancelBy::HandleClose:
            EXPECT_EQ(IoUserCloseHandle(file), STATUS_SUCCESS);
            break;
        case CancelBy::ThreadExit:
            break;
        }
        EXPECT_EQ(iosb.Status, STATUS_CANCELLED);
        EXPECT_TRUE(Signalled(event));
        EXPECT_EQ(other.Status, -1);
        EXPECT_EQ(Control(otherFile, sample::kIoctlComplete, STATUS_SUCCESS), STATUS_SUCCESS);
        EXPECT_EQ(other.Status, STATUS_SUCCESS);
    });
    EXPECT_EQ(iosb.Status, STATUS_CANCELLED);
    const std::vector<NTSTATUS> once{STATUS_CANCELLED};
    const std::vector<NTSTATUS> thenOther{STATUS_CANCELLED, STATUS_SUCCESS};
    EXPECT_EQ(sample::Sample().pendedCompletions, threadExit ? once : thenOther)
        << "each request completed exactly once";
    RunInProcess(process, [&] { EXPECT_TRUE(Signalled(event)); });
}

std::string CancelName(const testing::TestParamInfo<CancelBy>& info) {
    static const char* const names[] = {"CancelIo", "CancelIoEx", "ThreadExit", "HandleClose"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, PendedRequestCancel,
                         testing::Values(CancelBy::CancelIo, CancelBy::CancelIoEx,
                                         CancelBy::HandleClose, CancelBy::ThreadExit),
                         CancelName);

TEST_F(IoTest, ADeletedDeviceServesItsOpenHandlesUntilTheLastCloses) {
    LoadSample();
    PEPROCESS process = NewProcess();
    RunInProcess(process, [&] {
        HANDLE file = OpenSample(false);
        EXPECT_EQ(Control(file, sample::kIoctlDelete, 0), STATUS_SUCCESS);
        HANDLE again = nullptr;
        EXPECT_EQ(IoUserCreateFile(sample::kUserPath, GENERIC_READ, 0, true, &again),
                  STATUS_OBJECT_NAME_NOT_FOUND);
        sample::WhoReply who{};
        EXPECT_EQ(Control(file, sample::kIoctlWho, 0, nullptr, nullptr, &who, sizeof who),
                  STATUS_SUCCESS)
            << "the open handle still reaches the deleted device";
        EXPECT_EQ(who.processId, process->Id());
        IoUserCloseHandle(file);
    });
    EXPECT_EQ(sample::Sample().cleanups, 1u);
    EXPECT_EQ(sample::Sample().closes, 1u);
}

TEST_F(IoTest, AnUnloadWaitsForTheHandlesOpenOnTheDriversDevices) {
    LoadSample();
    PEPROCESS process = NewProcess();
    HANDLE file = nullptr;
    RunInProcess(process, [&] { file = OpenSample(false); });
    EXPECT_EQ(K().Io().UnloadDriver(sample::kService), STATUS_SUCCESS);
    EXPECT_EQ(sample::Sample().unloads, 0u) << "DriverUnload waits for the open handle";
    EXPECT_TRUE(K().Io().UnloadPending(K().Io().FindDriver(sample::kService)));
    RunInProcess(process, [&] {
        HANDLE again = nullptr;
        EXPECT_EQ(IoUserCreateFile(sample::kUserPath, GENERIC_READ, 0, true, &again),
                  STATUS_DELETE_PENDING);
        EXPECT_EQ(Control(file, sample::kIoctlWho, 0), STATUS_BUFFER_TOO_SMALL)
            << "the open handle still works";
        IoUserCloseHandle(file);
    });
    EXPECT_EQ(sample::Sample().unloads, 1u);
    EXPECT_EQ(sample::Sample().closes, 1u) << "the close reached the driver before its unload";
    EXPECT_EQ(K().Io().FindDriver(sample::kService), nullptr);
}

TEST_F(IoTest, RequestsKnowTheirProcessAndItsWordSize) {
    LoadSample();
    for (bool is32Bit : {false, true}) {
        PEPROCESS process = NewProcess(is32Bit);
        RunInProcess(process, [&] {
            HANDLE file = OpenSample(false);
            sample::WhoReply who{};
            EXPECT_EQ(Control(file, sample::kIoctlWho, 0, nullptr, nullptr, &who, sizeof who),
                      STATUS_SUCCESS);
            EXPECT_EQ(who.processId, process->Id());
            EXPECT_EQ(who.is32Bit, is32Bit ? 1u : 0u);
            IoUserCloseHandle(file);
        });
    }
}

TEST_F(IoTest, UserBuffersAreProbedBeforeTheDriverTouchesThem) {
    LoadSample();
    PEPROCESS process = NewProcess();
    alignas(4096) static BYTE pages[3][4096];
    ASSERT_EQ(process->Memory().Map(pages[0], 4096, PAGE_READWRITE), STATUS_SUCCESS);
    ASSERT_EQ(process->Memory().Map(pages[1], 4096, PAGE_READONLY), STATUS_SUCCESS);
    std::memset(pages, 0, sizeof pages);
    BYTE kernelBlock[64];
    struct Case {
        const char* name;
        const void* address;
        ULONG length;
        bool write;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"writable range", pages[0] + 100, 200, true, STATUS_SUCCESS},
        {"read-only range for reading", pages[1], 64, false, STATUS_SUCCESS},
        {"read-only range for writing", pages[1], 64, true, STATUS_INVALID_USER_BUFFER},
        {"unmapped range", pages[2], 64, false, STATUS_INVALID_USER_BUFFER},
        {"straddling into unmapped memory", pages[1] + 4000, 200, false,
         STATUS_INVALID_USER_BUFFER},
        {"kernel address", kernelBlock, 64, false, STATUS_INVALID_USER_BUFFER},
    };
    RunInProcess(process, [&] {
        HANDLE file = OpenSample(false);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const sample::LockRequest request{reinterpret_cast<ULONG64>(c.address), c.length,
                                              c.write ? 1u : 0u};
            EXPECT_EQ(Control(file, sample::kIoctlLock, request), c.status);
        }
        EXPECT_EQ(pages[0][100], 0x5A);
        EXPECT_EQ(pages[0][299], 0x5A);
        EXPECT_EQ(pages[0][300], 0) << "only the locked range was written";
        {
            platform::kernel::ScopedFault fault(
                {platform::kernel::FaultSite::UserBufferLock, "probe"});
            const sample::LockRequest request{reinterpret_cast<ULONG64>(pages[0]), 8, 1};
            EXPECT_EQ(Control(file, sample::kIoctlLock, request), STATUS_INVALID_USER_BUFFER);
        }
        {
            platform::kernel::ScopedFault fault(
                {platform::kernel::FaultSite::UserBufferLock, "map"});
            const sample::LockRequest request{reinterpret_cast<ULONG64>(pages[0]), 8, 1};
            EXPECT_EQ(Control(file, sample::kIoctlLock, request), STATUS_INSUFFICIENT_RESOURCES);
        }
        IoUserCloseHandle(file);
    });
}

TEST_F(IoTest, ProbesRaiseTheWindowsStatusAndLockedMemoryOutlivesItsUnmapping) {
    PEPROCESS process = NewProcess();
    alignas(4096) static BYTE pages[2][4096];
    int released = 0;
    ASSERT_EQ(process->Memory().Map(pages[0], 4096, PAGE_READWRITE, [&] { ++released; }),
              STATUS_SUCCESS);
    ASSERT_EQ(process->Memory().Map(pages[1], 4096, PAGE_READONLY), STATUS_SUCCESS);
    RunInProcess(process, [&] {
        PMDL readOnly = IoAllocateMdl(pages[1], 16, FALSE, FALSE, nullptr);
        EXPECT_EQ(QX_TRY(MmProbeAndLockPages(readOnly, UserMode, IoWriteAccess)),
                  STATUS_ACCESS_VIOLATION);
        EXPECT_EQ(QX_TRY(MmProbeAndLockPages(readOnly, UserMode, IoReadAccess)), STATUS_SUCCESS);
        MmUnlockPages(readOnly);
        IoFreeMdl(readOnly);
        EXPECT_EQ(QX_TRY(ProbeForWrite(pages[0] + 1, 8, 4)), STATUS_DATATYPE_MISALIGNMENT);
        EXPECT_EQ(QX_TRY(ProbeForRead(pages[1], 4096, 1)), STATUS_SUCCESS);
        EXPECT_EQ(QX_TRY(ProbeForRead(pages[1], 4097, 1)), STATUS_ACCESS_VIOLATION);

        PMDL mdl = IoAllocateMdl(pages[0] + 8, 64, FALSE, FALSE, nullptr);
        ASSERT_EQ(QX_TRY(MmProbeAndLockPages(mdl, UserMode, IoModifyAccess)), STATUS_SUCCESS);
        auto* mapped = static_cast<BYTE*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
        ASSERT_NE(mapped, nullptr);
        EXPECT_EQ(mdl->Process, process);
        EXPECT_EQ(MmGetMdlByteOffset(mdl), 8u);
        EXPECT_EQ(process->Memory().Unmap(pages[0]), STATUS_SUCCESS);
        mapped[0] = 1; // the program freed it; the kernel's lock keeps it
        EXPECT_EQ(released, 0);
        MmUnlockPages(mdl);
        EXPECT_EQ(released, 1);
        IoFreeMdl(mdl);
    });
}

TEST_F(IoTest, DeviceObjectsFormStacksAndNamedOnesCollide) {
    LoadSample();
    PDRIVER_OBJECT driver = K().Io().FindDriver(sample::kService);
    PDEVICE_OBJECT bottom = nullptr, middle = nullptr, top = nullptr, clash = nullptr;
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\QxSample");
    EXPECT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &clash),
              STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(IoCreateDevice(driver, 16, nullptr, FILE_DEVICE_UNKNOWN,
                             FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &bottom),
              STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(driver, 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &middle),
              STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(driver, 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &top),
              STATUS_SUCCESS);
    EXPECT_TRUE(bottom->Flags & DO_DEVICE_INITIALIZING);
    EXPECT_TRUE(bottom->Flags & DO_DEVICE_HAS_NAME);
    EXPECT_FALSE(middle->Flags & DO_DEVICE_HAS_NAME);
    EXPECT_EQ(IoAttachDeviceToDeviceStack(middle, bottom), bottom);
    EXPECT_EQ(IoAttachDeviceToDeviceStack(top, bottom), middle) << "attaches to the top";
    EXPECT_EQ(top->StackSize, 3);
    EXPECT_EQ(IoGetAttachedDevice(bottom), top);
    PDEVICE_OBJECT referenced = IoGetAttachedDeviceReference(middle);
    EXPECT_EQ(referenced, top);
    ObDereferenceObject(referenced);
    EXPECT_EQ(driver->DeviceObject, top) << "newest first";
    IoDetachDevice(middle);
    IoDeleteDevice(top);
    IoDetachDevice(bottom);
    IoDeleteDevice(middle);
    IoDeleteDevice(bottom);
}

TEST_F(IoTest, KernelEventLogEntriesNameTheDriver) {
    LoadSample();
    PDRIVER_OBJECT driver = K().Io().FindDriver(sample::kService);
    auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(
        IoAllocateErrorLogEntry(driver, sizeof(IO_ERROR_LOG_PACKET)));
    ASSERT_NE(entry, nullptr);
    entry->ErrorCode = QX_NTSTATUS(0xE0070003);
    IoWriteErrorLogEntry(entry);
    const auto entries = K().Events().Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().source, u"QxSample");
}

} // namespace
} // namespace kernel_test
