// The cost of the I/O manager's bookkeeping: a driver's reused IRP through a two-device stack
// (the pattern of the isochronous and command transfers, several per millisecond), and a
// buffered device control from a user process (the client libraries' every call).
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/io_user.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/wdm.h"
#include "platform/sched/thread.h"

namespace {

using platform::kernel::Kernel;
using platform::sched::ClockMode;
using platform::sched::Scheduler;

PDEVICE_OBJECT gLower = nullptr;

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS LowerDispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL)
        return Complete(irp, STATUS_SUCCESS, 0);
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    std::memset(irp->AssociatedIrp.SystemBuffer, 0x5A, out);
    return Complete(irp, STATUS_SUCCESS, out);
}

NTSTATUS UpperDispatch(PDEVICE_OBJECT, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(gLower, irp);
}

NTSTATUS LowerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction)
        dispatch = LowerDispatch;
    return STATUS_SUCCESS;
}

NTSTATUS UpperEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction)
        dispatch = UpperDispatch;
    return STATUS_SUCCESS;
}

NTSTATUS TakeBack(PDEVICE_OBJECT, PIRP, PVOID context) {
    ++*static_cast<LONG*>(context);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A named two-device stack: "\Device\BenchLower" with an upper device attached.
struct Stack {
    Stack() {
        auto& io = Kernel::Current().Io();
        io.CreateBuiltinDriver(u"BenchLower", LowerEntry, &lowerDriver);
        io.CreateBuiltinDriver(u"BenchUpper", UpperEntry, &upperDriver);
        UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\BenchLower");
        IoCreateDevice(lowerDriver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &gLower);
        IoCreateDevice(upperDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &upper);
        IoAttachDeviceToDeviceStack(upper, gLower);
        gLower->Flags &= ~DO_DEVICE_INITIALIZING;
        upper->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    ~Stack() {
        IoDetachDevice(gLower);
        IoDeleteDevice(upper);
        IoDeleteDevice(gLower);
    }
    PDRIVER_OBJECT lowerDriver = nullptr;
    PDRIVER_OBJECT upperDriver = nullptr;
    PDEVICE_OBJECT upper = nullptr;
};

void BM_ReusedIrpThroughTwoDevices(benchmark::State& state) {
    Scheduler scheduler(ClockMode::Virtual);
    Kernel kernel(scheduler);
    Stack stack;
    LONG completions = 0;
    {
        platform::kernel::DriverScope scope(stack.upperDriver);
        PIRP irp = IoAllocateIrp(stack.upper->StackSize, FALSE);
        for (auto _ : state) {
            IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
            IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
            IoSetCompletionRoutine(irp, TakeBack, &completions, TRUE, TRUE, TRUE);
            IoCallDriver(stack.upper, irp);
        }
        IoFreeIrp(irp);
    }
    if (completions != static_cast<LONG>(state.iterations()))
        state.SkipWithError("a request did not complete");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReusedIrpThroughTwoDevices);

void BM_UserBufferedDeviceControl(benchmark::State& state) {
    Scheduler scheduler(ClockMode::Virtual);
    Kernel kernel(scheduler);
    Stack stack;
    PEPROCESS process = kernel.Processes().Create(u"bench.exe", false);
    kernel.Processes().AttachCurrentThread(process);
    HANDLE file = nullptr;
    platform::kernel::IoUserCreateFile(u"\\Device\\BenchLower", GENERIC_READ | GENERIC_WRITE, 0,
                                       false, &file);
    BYTE input[16] = {}, output[64] = {};
    IO_STATUS_BLOCK iosb{};
    const ULONG code = CTL_CODE(0x8125, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
    for (auto _ : state) {
        if (platform::kernel::IoUserDeviceIoControl(file, code, input, sizeof input, output,
                                                    sizeof output, nullptr,
                                                    &iosb) != STATUS_SUCCESS) {
            state.SkipWithError("the device control failed");
            break;
        }
    }
    if (output[63] != 0x5A)
        state.SkipWithError("the output was not copied back");
    platform::kernel::IoUserCloseHandle(file);
    kernel.Processes().DetachCurrentThread();
    kernel.Processes().Terminate(process, STATUS_SUCCESS);
    ObDereferenceObject(process);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserBufferedDeviceControl);

} // namespace
