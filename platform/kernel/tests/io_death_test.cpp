// Each I/O verifier stop fires on a deliberately broken sample.
#include "platform/kernel/driver_scope.h"
#include "platform/kernel/ob_native.h"
#include "platform/kernel/tests/kernel_fixture.h"
#include "platform/kernel/tests/sample_driver.h"
#include "platform/kernel/tests/stack_drivers.h"

namespace kernel_test {
namespace {

void Send(DeviceStack& stack) {
    SendThreaded(stack);
}

void PassDown(DeviceStack& stack) {
    DeviceStack::upperDispatch = [&stack](PDEVICE_OBJECT, PIRP irp) {
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(stack.lower, irp);
    };
}

// The upper driver passes requests down with `routine` and returns the lower driver's status.
void PassDownThrough(DeviceStack& stack, PIO_COMPLETION_ROUTINE routine) {
    DeviceStack::upperDispatch = [&stack, routine](PDEVICE_OBJECT, PIRP irp) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, routine, nullptr, TRUE, TRUE, TRUE);
        return IoCallDriver(stack.lower, irp);
    };
}

// The pending rule, broken four ways. A pended IRP is completed 10 ms later by another thread.
PIRP gHeld = nullptr;

void SendCompletingLater(DeviceStack& stack) {
    Thread completer(*Scheduler::Current(), "completer", [] {
        LARGE_INTEGER interval = RelativeMs(10);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        CompleteIrp(gHeld, STATUS_SUCCESS);
    });
    Send(stack);
}

NTSTATUS HoldUnmarked(PDEVICE_OBJECT, PIRP irp) {
    gHeld = irp;
    return STATUS_PENDING;
}

void PendingWithoutMark() {
    Machine m;
    DeviceStack stack;
    PassDown(stack);
    DeviceStack::lowerDispatch = HoldUnmarked;
    SendCompletingLater(stack);
}

void MarkedButCompletedAtOnce() {
    Machine m;
    DeviceStack stack;
    PassDown(stack);
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        return CompleteIrp(irp, STATUS_SUCCESS);
    };
    Send(stack);
}

void MarkedAndReturnedTheLowerStatus() {
    Machine m;
    DeviceStack stack;
    DeviceStack::upperDispatch = [&stack](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(stack.lower, irp);
    };
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        return CompleteIrp(irp, STATUS_SUCCESS);
    };
    Send(stack);
}

NTSTATUS ForgetTheMark(PDEVICE_OBJECT, PIRP, PVOID) {
    return STATUS_CONTINUE_COMPLETION; // should mark the IRP when PendingReturned is set
}

void RoutineDropsTheMark() {
    Machine m;
    DeviceStack stack;
    PassDownThrough(stack, ForgetTheMark);
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        gHeld = irp;
        return STATUS_PENDING;
    };
    SendCompletingLater(stack);
}

void DoubleCompletion() {
    Machine m;
    DeviceStack stack;
    PassDown(stack);
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        CompleteIrp(irp, STATUS_SUCCESS);
        return CompleteIrp(irp, STATUS_SUCCESS);
    };
    Send(stack);
}

VOID NoCancel(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
}

void CompletionWithCancelRoutine() {
    Machine m;
    DeviceStack stack;
    PassDown(stack);
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        IoSetCancelRoutine(irp, NoCancel);
        return CompleteIrp(irp, STATUS_SUCCESS);
    };
    Send(stack);
}

NTSTATUS TakeBack(PDEVICE_OBJECT, PIRP, PVOID) {
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void TouchAfterHandBack() {
    Machine m;
    DeviceStack stack;
    DeviceStack::upperDispatch = [&stack](PDEVICE_OBJECT, PIRP irp) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, TakeBack, nullptr, TRUE, TRUE, TRUE);
        IoCallDriver(stack.lower, irp);
        return CompleteIrp(irp, STATUS_SUCCESS);
    };
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        CompleteIrp(irp, STATUS_SUCCESS);
        // The upper driver owns the IRP again; the lower one must leave it alone.
        IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1 = nullptr;
        return STATUS_SUCCESS;
    };
    Send(stack);
}

void NoStackLocationLeft() {
    Machine m;
    DeviceStack stack;
    DeviceStack::upperDispatch = [&stack](PDEVICE_OBJECT, PIRP irp) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        return IoCallDriver(stack.lower, irp);
    };
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        return CompleteIrp(irp, STATUS_SUCCESS);
    };
    platform::kernel::DriverScope scope(stack.upperDriver);
    PIRP irp = IoAllocateIrp(1, FALSE); // one location short for a two-device stack
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, TakeBack, nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(stack.upper, irp);
}

void IrpNotTakenBack() {
    Machine m;
    DeviceStack stack;
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        return CompleteIrp(irp, STATUS_SUCCESS);
    };
    platform::kernel::DriverScope scope(stack.upperDriver);
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    IoCallDriver(stack.lower, irp);
}

// The upper driver's own IRP, sent to the lower device with `routine` as its completion
// routine.
PIRP SendOwnIrp(DeviceStack& stack, PDEVICE_OBJECT to, PIO_COMPLETION_ROUTINE routine) {
    platform::kernel::DriverScope scope(stack.upperDriver);
    PIRP irp = IoAllocateIrp(to->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, routine, nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(to, irp);
    return irp;
}

void ReuseWhileALowerDriverHasIt() {
    Machine m;
    DeviceStack stack;
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        return STATUS_PENDING;
    };
    PIRP irp = SendOwnIrp(stack, stack.lower, TakeBack);
    platform::kernel::DriverScope scope(stack.upperDriver);
    IoReuseIrp(irp, STATUS_SUCCESS);
}

NTSTATUS ReuseAndGoOn(PDEVICE_OBJECT, PIRP irp, PVOID) {
    IoReuseIrp(irp, STATUS_SUCCESS);
    return STATUS_CONTINUE_COMPLETION;
}

void ReuseInARoutineThatLetsCompletionGoOn() {
    Machine m;
    DeviceStack stack;
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        return CompleteIrp(irp, STATUS_SUCCESS);
    };
    SendOwnIrp(stack, stack.lower, ReuseAndGoOn);
}

NTSTATUS ReuseAndTakeBack(PDEVICE_OBJECT, PIRP irp, PVOID) {
    IoReuseIrp(irp, STATUS_SUCCESS);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The upper driver's IRP goes through its own device, whose dispatch adds a routine that
// reuses it: the originator's routine above is still to run.
void ReuseWhileCompletingUpTheStack() {
    Machine m;
    DeviceStack stack;
    PassDownThrough(stack, ReuseAndTakeBack);
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        return CompleteIrp(irp, STATUS_SUCCESS);
    };
    SendOwnIrp(stack, stack.upper, TakeBack);
}

void IrpUsedAfterFree() {
    Machine m;
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoFreeIrp(irp);
    IoGetNextIrpStackLocation(irp);
}

// The thread looked the IRP up just before another thread freed it.
void IrpUsedAfterAnotherThreadFreedIt() {
    Machine m;
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp);
    Thread freer(m.scheduler, "freer", [&] { IoFreeIrp(irp); });
    freer.Join();
    IoGetNextIrpStackLocation(irp);
}

void RemoveLockUnderflow() {
    Machine m;
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0, 0, 0);
    int tag = 0;
    IoAcquireRemoveLock(&lock, &tag);
    IoReleaseRemoveLock(&lock, &tag);
    IoReleaseRemoveLock(&lock, &tag);
    IoReleaseRemoveLock(&lock, &tag);
}

void DeletedDeviceTouched() {
    Machine m;
    PDRIVER_OBJECT driver = nullptr;
    m.kernel.Io().CreateBuiltinDriver(
        u"Deleter", [](PDRIVER_OBJECT, PUNICODE_STRING) -> NTSTATUS { return STATUS_SUCCESS; },
        &driver);
    PDEVICE_OBJECT device = nullptr;
    IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    IoDeleteDevice(device);
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoCallDriver(device, irp);
}

void UnloadLeavingPool() {
    Machine m;
    sample::Sample().Reset();
    sample::Install(true);
    m.kernel.Io().LoadDriver(sample::kService);
    sample::Sample().leakPoolAtUnload = true;
    m.kernel.Io().UnloadDriver(sample::kService);
}

void UnloadLeavingADevice() {
    Machine m;
    sample::Sample().Reset();
    sample::Install(true);
    m.kernel.Io().LoadDriver(sample::kService);
    sample::Sample().keepDeviceAtUnload = true;
    m.kernel.Io().UnloadDriver(sample::kService);
}

NTSTATUS LeakerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverUnload = [](PDRIVER_OBJECT) {};
    IoAllocateIrp(2, FALSE); // never freed
    return STATUS_SUCCESS;
}

void UnloadLeavingAnIrp() {
    Machine m;
    m.kernel.Io().CreateBuiltinDriver(u"Leaker", LeakerEntry);
    m.kernel.Io().UnloadDriver(u"Leaker");
}

void ProbeExceptionNotHandled() {
    Machine m;
    DeviceStack stack;
    PassDown(stack);
    DeviceStack::lowerDispatch = [](PDEVICE_OBJECT, PIRP irp) {
        static BYTE notUserMemory[16];
        PMDL mdl = IoAllocateMdl(notUserMemory, 16, FALSE, FALSE, irp);
        MmProbeAndLockPages(mdl, UserMode, IoReadAccess); // no handler
        return CompleteIrp(irp, STATUS_SUCCESS);
    };
    Send(stack);
}

// A thread that mapped an MDL lately answers later mappings of it without the MDL list; a free
// (and an unlock) in between must still be seen.
void MdlMappedAfterFree() {
    Machine m;
    static BYTE buffer[64];
    PMDL mdl = IoAllocateMdl(buffer, sizeof buffer, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    IoFreeMdl(mdl);
    MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
}

void MdlMappedAfterUnlock() {
    Machine m;
    static BYTE buffer[64];
    PMDL mdl = IoAllocateMdl(buffer, sizeof buffer, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
    MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    MmUnlockPages(mdl);
    MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
}

void ObjectUsedAfterFree() {
    Machine m;
    HANDLE event = nullptr;
    NtCreateEvent(&event, EVENT_ALL_ACCESS, nullptr, NotificationEvent, FALSE);
    PVOID object = nullptr;
    ObReferenceObjectByHandle(event, 0, nullptr, KernelMode, &object, nullptr);
    ZwClose(event);
    ObDereferenceObject(object);
    ObDereferenceObject(object);
}

// Brings up a root device driven by the sample driver with one of its faults switched on.
void SampleWithFault(bool sample::Record::*fault) {
    Machine m;
    sample::Sample().Reset();
    sample::Sample().*fault = true;
    sample::InstallPackage(u"ROOT\\QXSAMPLE");
    platform::kernel::RootDevice device;
    device.deviceId = u"ROOT\\QXSAMPLE";
    device.hardwareIds = {device.deviceId};
    m.kernel.Pnp().CreateRootDevice(device);
    m.kernel.Pnp().Perform(u"ROOT\\QXSAMPLE\\0000", platform::kernel::PnpAction::Remove);
}

void StartNotPassedDown() {
    SampleWithFault(&sample::Record::swallowStart);
}
void DeviceKeptAtRemove() {
    SampleWithFault(&sample::Record::keepDeviceAtRemove);
}
void InitializingAfterAddDevice() {
    SampleWithFault(&sample::Record::keepInitializing);
}

void InvalidateUnknownPdo() {
    Machine m;
    DeviceStack stack;
    IoInvalidateDeviceRelations(stack.lower, BusRelations);
}

struct StopCase {
    const char* name;
    void (*sample)();
    const char* message;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class IoVerifierStopDeathTest : public testing::TestWithParam<StopCase> {};

TEST_P(IoVerifierStopDeathTest, Fires) {
    EXPECT_DEATH(GetParam().sample(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, IoVerifierStopDeathTest,
    testing::Values(
        StopCase{"DoubleCompletion", DoubleCompletion,
                 "VERIFIER STOP: IRP_COMPLETED_TWICE.*has completed"},
        StopCase{"CompletionWithCancelRoutine", CompletionWithCancelRoutine,
                 "VERIFIER STOP: IRP_COMPLETED_WITH_CANCEL_ROUTINE"},
        StopCase{"TouchAfterHandBack", TouchAfterHandBack,
                 "VERIFIER STOP: IRP_TOUCHED_AFTER_HANDBACK.*IoGetCurrentIrpStackLocation by "
                 "\\\\Driver\\\\TestLower.*of \\\\Driver\\\\TestUpper"},
        StopCase{"NoStackLocationLeft", NoStackLocationLeft,
                 "VERIFIER STOP: NO_MORE_IRP_STACK_LOCATIONS"},
        StopCase{"IrpNotTakenBack", IrpNotTakenBack,
                 "VERIFIER STOP: IRP_NOT_TAKEN_BACK.*allocated by \\\\Driver\\\\TestUpper"},
        StopCase{"ReuseWhileALowerDriverHasIt", ReuseWhileALowerDriverHasIt,
                 "VERIFIER STOP: IRP_REUSED_WHILE_IN_USE.*while a driver has it"},
        StopCase{"ReuseInARoutineThatLetsCompletionGoOn", ReuseInARoutineThatLetsCompletionGoOn,
                 "VERIFIER STOP: IRP_REUSED_WHILE_IN_USE.*let its completion go on"},
        StopCase{"ReuseWhileCompletingUpTheStack", ReuseWhileCompletingUpTheStack,
                 "VERIFIER STOP: IRP_REUSED_WHILE_IN_USE.*still completes up the stack"},
        StopCase{"IrpUsedAfterFree", IrpUsedAfterFree, "VERIFIER STOP: IRP_USED_AFTER_FREE"},
        StopCase{"IrpUsedAfterAnotherThreadFreedIt", IrpUsedAfterAnotherThreadFreedIt,
                 "VERIFIER STOP: IRP_USED_AFTER_FREE.*IoGetNextIrpStackLocation"},
        StopCase{"RemoveLockUnderflow", RemoveLockUnderflow,
                 "VERIFIER STOP: REMOVE_LOCK_UNDERFLOW"},
        StopCase{"DeletedDeviceTouched", DeletedDeviceTouched,
                 "VERIFIER STOP: DEVICE_OBJECT_DELETED.*IoCallDriver"},
        StopCase{"UnloadLeavingPool", UnloadLeavingPool,
                 "VERIFIER STOP: POOL_LEAK.*unload of \\\\Driver\\\\QxSample.*tag 'Samp': 1 "
                 "block\\(s\\), 48 bytes"},
        StopCase{"UnloadLeavingADevice", UnloadLeavingADevice,
                 "VERIFIER STOP: DRIVER_UNLOADED_WITH_DEVICES"},
        StopCase{"UnloadLeavingAnIrp", UnloadLeavingAnIrp,
                 "VERIFIER STOP: IRP_LEAK.*1 IRP\\(s\\) allocated by \\\\Driver\\\\Leaker"},
        StopCase{"ProbeExceptionNotHandled", ProbeExceptionNotHandled,
                 "VERIFIER STOP: KMODE_EXCEPTION_NOT_HANDLED.*0xC0000005"},
        StopCase{"MdlMappedAfterFree", MdlMappedAfterFree,
                 "VERIFIER STOP: MDL_USED_AFTER_FREE.*MmMapLockedPagesSpecifyCache"},
        StopCase{"MdlMappedAfterUnlock", MdlMappedAfterUnlock,
                 "VERIFIER STOP: MDL_NOT_LOCKED.*mapping MDL"},
        StopCase{"ObjectUsedAfterFree", ObjectUsedAfterFree,
                 "VERIFIER STOP: OBJECT_USED_AFTER_FREE"},
        StopCase{"StartNotPassedDown", StartNotPassedDown,
                 "VERIFIER STOP: PNP_IRP_NOT_PASSED_DOWN.*IRP_MN_START_DEVICE"},
        StopCase{"DeviceKeptAtRemove", DeviceKeptAtRemove,
                 "VERIFIER STOP: DEVICE_NOT_DELETED_AT_REMOVE.*QxSample is still attached"},
        StopCase{"InitializingAfterAddDevice", InitializingAfterAddDevice,
                 "VERIFIER STOP: DEVICE_INITIALIZING_AFTER_ADD_DEVICE.*\\\\Driver\\\\QxSample"},
        StopCase{"InvalidateUnknownPdo", InvalidateUnknownPdo, "VERIFIER STOP: PNP_INVALID_PDO"},
        StopCase{"PendingWithoutMark", PendingWithoutMark,
                 "VERIFIER STOP: IRP_PENDING_NOT_MARKED.*\\\\Driver\\\\TestLower returned "
                 "STATUS_PENDING"},
        StopCase{"MarkedButCompletedAtOnce", MarkedButCompletedAtOnce,
                 "VERIFIER STOP: IRP_MARKED_PENDING_NOT_RETURNED.*\\\\Driver\\\\TestLower "
                 "marked"},
        StopCase{"MarkedAndReturnedTheLowerStatus", MarkedAndReturnedTheLowerStatus,
                 "VERIFIER STOP: IRP_MARKED_PENDING_NOT_RETURNED.*\\\\Driver\\\\TestUpper "
                 "marked"},
        StopCase{"RoutineDropsTheMark", RoutineDropsTheMark,
                 "VERIFIER STOP: IRP_PENDING_NOT_MARKED.*\\\\Driver\\\\TestUpper returned "
                 "STATUS_PENDING"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kernel_test
