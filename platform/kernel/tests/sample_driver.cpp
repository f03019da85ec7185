/*
 * Runs a test driver whose behaviour is steered and observed through the shared `Sample()` record.
 * Its device comes either from DriverEntry, with nothing below it, or from AddDevice, attached
 * above a physical device. Dispatch, Pnp and Power each acquire the remove lock with the IRP as
 * tag, and work that outlives the dispatch call keeps that hold until a DPC, cancel routine or
 * power callback finishes it. Pended requests sit in a per-device queue where swapping the cancel
 * routine decides who completes them. Removal and unload drain the remove lock before the device
 * is deleted, so the extension outlives its users.
 */
#include "platform/kernel/tests/sample_driver.h"

#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/sched/scheduler.h"

namespace sample {
namespace {

// Per-device state, stored in the device object's extension. IoCreateDevice hands it out zeroed,
// so pointers start null and flags false until CreateNamedDevice and AddDevice fill them in.
struct Extension {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower; // null for the legacy device
    // Null for the device DriverEntry creates, which is why kIoctlArmWake refuses to run there.
    PDEVICE_OBJECT pdo;
    IO_REMOVE_LOCK removeLock;
    // Guards `queue` and the list entries of the IRPs linked in it.
    KSPIN_LOCK queueLock;
    LIST_ENTRY queue;
    bool linked;
    bool deleted;
    KTIMER timer;
    KDPC dpc;
    // The single request waiting for `timer`; while it is set, another kIoctlDelay is rejected.
    PIRP delayed;
    UNICODE_STRING interfaceName;
    // Last device state entered. Power compares a requested state with it to choose between
    // powering down and powering up.
    DEVICE_POWER_STATE devicePower;
    PIRP systemPowerIrp; // the system request waiting for its device request
    PIRP waitWake;
};

// Only the device made by DriverEntry is kept here. Unload deletes it, so whoever deletes it
// earlier must clear this pointer.
PDEVICE_OBJECT gLegacy = nullptr;

Extension* Ext(PDEVICE_OBJECT device) {
    return static_cast<Extension*>(device->DeviceExtension);
}

// `list` must be a vector inside the record, because the record's mutex is the one taken.
void Note(std::vector<UCHAR>* list, UCHAR value) {
    std::lock_guard lock(Sample().mutex);
    list->push_back(value);
}

// Returns the status passed in rather than rereading the IRP, which may already be freed once
// IoCompleteRequest returns.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Completes a request taken off the queue and lets go of its remove-lock hold.
void CompletePended(Extension* ext, PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    {
        // The status is recorded before completion, so a thread woken by the request already finds
        // it. The scope drops the mutex before IoCompleteRequest runs other code.
        std::lock_guard lock(Sample().mutex);
        Sample().pendedCompletions.push_back(status);
    }
    Complete(irp, status, information);
    // The IRP may be gone by now; its address serves only as the tag given at acquisition.
    IoReleaseRemoveLock(&ext->removeLock, irp);
}

// Runs when a queued request is cancelled. Whoever clears the cancel routine first owns the
// request, so once this runs, TakeQueued leaves the IRP alone and its entry is still linked here.
VOID CancelQueued(PDEVICE_OBJECT device, PIRP irp) {
    // The I/O manager calls in with the cancel spin lock held. It has to go, at the IRQL saved in
    // the IRP, before the request can be completed.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Extension* ext = Ext(device);
    KIRQL irql;
    KeAcquireSpinLock(&ext->queueLock, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&ext->queueLock, irql);
    CompletePended(ext, irp, STATUS_CANCELLED);
}

// Parks a request until TakeQueued or CancelQueued claims it. The queue lock is held from setting
// the cancel routine to inserting the entry, so a cancel arriving in between waits in CancelQueued
// until there is an entry to unlink.
NTSTATUS Queue(Extension* ext, PIRP irp) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->queueLock, &irql);
    IoSetCancelRoutine(irp, CancelQueued);
    // A cancel that came before the routine was set found nothing to call, so the flag is checked
    // again. If the exchange returns null, CancelQueued has already been started and is waiting
    // for the lock; the IRP must then still be inserted for it to remove.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        KeReleaseSpinLock(&ext->queueLock, irql);
        CompletePended(ext, irp, STATUS_CANCELLED);
        return STATUS_CANCELLED;
    }
    // Marking comes before the lock is released: from then on another thread may complete the IRP,
    // so it is not touched again here.
    IoMarkIrpPending(irp);
    InsertTailList(&ext->queue, &irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&ext->queueLock, irql);
    return STATUS_PENDING;
}

// Takes the queued requests the filter selects (all when it is null) whose cancel routine
// can still be withdrawn.
std::vector<PIRP> TakeQueued(Extension* ext, PFILE_OBJECT file) {
    // The IRPs returned belong to the caller, which must complete each one. That happens after the
    // queue lock is released, since completion can run other code.
    std::vector<PIRP> taken;
    KIRQL irql;
    KeAcquireSpinLock(&ext->queueLock, &irql);
    for (PLIST_ENTRY entry = ext->queue.Flink; entry != &ext->queue;) {
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        // Step on before the entry can be unlinked; afterwards its links no longer lead through
        // the queue.
        entry = entry->Flink;
        if (file != nullptr && IoGetCurrentIrpStackLocation(irp)->FileObject != file)
            continue;
        if (IoSetCancelRoutine(irp, nullptr) == nullptr)
            continue; // its cancel routine runs and completes it
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        taken.push_back(irp);
    }
    KeReleaseSpinLock(&ext->queueLock, irql);
    return taken;
}

// Timer DPC that finishes the request stored by kIoctlDelay. The remove-lock hold taken in
// Dispatch lasts until the final line, which keeps the extension valid although the request has
// already completed.
VOID DelayExpired(PKDPC, PVOID context, PVOID, PVOID) {
    auto* ext = static_cast<Extension*>(context);
    PIRP irp = ext->delayed;
    // Cleared before completion, so a caller woken by it can send another delay request at once
    // without being rejected.
    ext->delayed = nullptr;
    Complete(irp, STATUS_SUCCESS);
    platform::sched::HoldPoint(kDelayCompletedHold);
    IoReleaseRemoveLock(&ext->removeLock, irp);
}

// Locks, maps and (when asked) writes a user buffer, as a driver's probe wrapper does: any
// exception of the probe becomes STATUS_INVALID_USER_BUFFER.
NTSTATUS LockUser(const LockRequest& request) {
    PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(request.address), request.length, FALSE, FALSE,
                             nullptr);
    if (mdl == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS probe =
        QX_TRY(MmProbeAndLockPages(mdl, UserMode, request.write ? IoModifyAccess : IoReadAccess));
    if (!NT_SUCCESS(probe)) {
        IoFreeMdl(mdl);
        return STATUS_INVALID_USER_BUFFER;
    }
    // The pages are written through this system mapping, not the user address. MmUnlockPages also
    // releases the mapping, so there is no separate unmap.
    PVOID mapped = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority | MdlMappingNoExecute);
    if (mapped == nullptr) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (request.write)
        std::memset(mapped, 0x5A, request.length);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    return STATUS_SUCCESS;
}

// Shared by kIoctlDelete and Unload. Setting `deleted` makes a later kIoctlDelete through a handle
// that is still open fail; the device object itself lasts until its last reference is gone.
void DeleteNamedDevice(PDEVICE_OBJECT device) {
    Extension* ext = Ext(device);
    if (ext->linked) {
        UNICODE_STRING link = RTL_CONSTANT_STRING(kLinkName);
        IoDeleteSymbolicLink(&link);
        ext->linked = false;
    }
    ext->deleted = true;
    IoDeleteDevice(device);
}

// Completion callback of the wait/wake request, whether it was triggered or cancelled. Clearing
// `waitWake` lets kIoctlArmWake be used again.
VOID WakeDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK status) {
    auto* ext = static_cast<Extension*>(context);
    ext->waitWake = nullptr;
    std::lock_guard lock(Sample().mutex);
    Sample().wakeStatus = status->Status;
}

// Handles the device controls. Apart from the pend and delay requests, which may stay outstanding,
// each case completes the IRP before returning, so the caller must not complete it again.
NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    Extension* ext = Ext(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kIoctlFill: {
        if (in < sizeof(FillRequest))
            return Complete(irp, STATUS_INVALID_PARAMETER);
        FillRequest request;
        // Buffered I/O uses one system buffer for input and output, so the request is copied out
        // before the fill overwrites it.
        std::memcpy(&request, buffer, sizeof request);
        // With 64 output bytes and `shortBy` 16, 48 bytes are filled. With `shortBy` 100 the
        // length becomes 0 instead of wrapping around.
        std::memset(buffer, static_cast<int>(request.fill),
                    out > request.shortBy ? out - request.shortBy : 0);
        return Complete(irp, request.status, request.information);
    }
    case kIoctlPend:
        return Queue(ext, irp);
    case kIoctlComplete: {
        // The defaults cover short input: 4 bytes replace only the status and leave `information`
        // at 0, and empty input completes with success.
        CompleteRequest request{STATUS_SUCCESS, 0};
        if (in != 0)
            std::memcpy(&request, buffer, in < sizeof request ? in : sizeof request);
        const std::vector<PIRP> taken = TakeQueued(ext, nullptr);
        for (PIRP pended : taken)
            CompletePended(ext, pended, request.status, request.information);
        // Counts only the requests claimed here, not those whose cancel routine got there first.
        // With two claimed and at least 4 output bytes, the caller reads 2 and gets a byte count
        // of 4.
        const ULONG count = static_cast<ULONG>(taken.size());
        if (out < sizeof count)
            return Complete(irp, STATUS_SUCCESS);
        std::memcpy(buffer, &count, sizeof count);
        return Complete(irp, STATUS_SUCCESS, sizeof count);
    }
    case kIoctlDelay: {
        ULONG ms = 0;
        if (in < sizeof ms || ext->delayed != nullptr)
            return Complete(irp, STATUS_INVALID_PARAMETER);
        std::memcpy(&ms, buffer, sizeof ms);
        IoMarkIrpPending(irp);
        // The IRP is marked and stored before the timer is set, because a delay of 0 can let
        // DelayExpired run before KeSetTimer returns.
        ext->delayed = irp;
        LARGE_INTEGER due;
        // Negative means relative to now, in 100-nanosecond units: 50 ms becomes -500000.
        due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
        KeSetTimer(&ext->timer, due, &ext->dpc);
        return STATUS_PENDING;
    }
    case kIoctlLock: {
        if (in < sizeof(LockRequest))
            return Complete(irp, STATUS_INVALID_PARAMETER);
        LockRequest request;
        // The address is meaningful only in the sending process, so the buffer is locked right
        // here in the caller's context instead of being queued.
        std::memcpy(&request, buffer, sizeof request);
        return Complete(irp, LockUser(request));
    }
    case kIoctlDelete:
        // Only the device without a lower driver can be deleted this way, and only once; a PnP
        // device goes through IRP_MN_REMOVE_DEVICE.
        if (ext->lower != nullptr || ext->deleted)
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        DeleteNamedDevice(device);
        // Keeps Unload from deleting the same device a second time.
        gLegacy = nullptr;
        return Complete(irp, STATUS_SUCCESS);
    case kIoctlWho: {
        if (out < sizeof(WhoReply))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        // Zeroing the reply gives `reserved` a defined value before the whole structure is copied
        // to the caller.
        WhoReply reply{};
        reply.processId = reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId());
        reply.is32Bit = IoIs32bitProcess(irp);
        std::memcpy(buffer, &reply, sizeof reply);
        return Complete(irp, STATUS_SUCCESS, sizeof reply);
    }
    case kIoctlArmWake: {
        if (ext->pdo == nullptr || ext->waitWake != nullptr)
            return Complete(irp, STATUS_INVALID_DEVICE_STATE);
        {
            // Set before the request is made, so that a result WakeDone stores early is not
            // overwritten with STATUS_PENDING.
            std::lock_guard lock(Sample().mutex);
            Sample().wakeStatus = STATUS_PENDING;
        }
        POWER_STATE state;
        state.SystemState = PowerSystemSleeping3;
        const NTSTATUS status =
            PoRequestPowerIrp(ext->pdo, IRP_MN_WAIT_WAKE, state, WakeDone, ext, &ext->waitWake);
        return Complete(irp, status == STATUS_PENDING ? STATUS_SUCCESS : status);
    }
    case kIoctlDisarmWake:
        if (ext->waitWake == nullptr)
            return Complete(irp, STATUS_INVALID_DEVICE_STATE);
        // The control request succeeds as soon as the cancel is issued; the outcome of the
        // wait/wake itself is recorded by WakeDone.
        IoCancelIrp(ext->waitWake);
        return Complete(irp, STATUS_SUCCESS);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// Entry point for create, cleanup, close and device control. Once removal has begun the remove
// lock refuses new holders, and the request fails with that status without touching the queue.
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    Extension* ext = Ext(device);
    NTSTATUS status = IoAcquireRemoveLock(&ext->removeLock, irp);
    if (!NT_SUCCESS(status))
        return Complete(irp, status);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: {
        std::lock_guard lock(Sample().mutex);
        ++Sample().creates;
        Sample().createProcesses.push_back(PsGetCurrentProcess());
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MJ_CLEANUP: {
        {
            // The inner scope matters: CompletePended takes the same non-recursive mutex, so
            // holding it across the loop below would deadlock.
            std::lock_guard lock(Sample().mutex);
            ++Sample().cleanups;
            Sample().cleanupProcesses.push_back(PsGetCurrentProcess());
        }
        // Only requests sent through the file being cleaned up are cancelled; those pended through
        // other handles stay queued.
        for (PIRP pended : TakeQueued(ext, stack->FileObject))
            CompletePended(ext, pended, STATUS_CANCELLED);
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MJ_CLOSE: {
        std::lock_guard lock(Sample().mutex);
        ++Sample().closes;
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MJ_DEVICE_CONTROL:
        status = DeviceControl(device, irp);
        // A pended request keeps its hold, which CompletePended or DelayExpired releases later.
        if (status != STATUS_PENDING)
            IoReleaseRemoveLock(&ext->removeLock, irp);
        return status;
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    Complete(irp, status);
    IoReleaseRemoveLock(&ext->removeLock, irp);
    return status;
}

// Stops completion at this driver, so ForwardAndWait owns the IRP again and has to complete it
// itself.
NTSTATUS Signal(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request down, waits for the lower drivers and takes it back.
NTSTATUS ForwardAndWait(Extension* ext, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The three TRUE values call Signal on success, error and cancel alike. Without them a failed
    // request would complete past this driver while it still uses the IRP.
    IoSetCompletionRoutine(irp, Signal, &done, TRUE, TRUE, TRUE);
    // The event lives on this stack frame, so a pended call must be waited out before returning.
    // The final status is then read from the IRP, since the call itself returned only
    // STATUS_PENDING.
    if (IoCallDriver(ext->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// For requests needing no work after the lower drivers. The IRP must not be read after
// IoCallDriver; its address is used only as the lock tag.
NTSTATUS PassDown(Extension* ext, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(ext->lower, irp);
    IoReleaseRemoveLock(&ext->removeLock, irp);
    return status;
}

// Reads "SampleValue" and counts "Starts" in the device's hardware key.
void UseDeviceKey(Extension* ext) {
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(ext->pdo, PLUGPLAY_REGKEY_DEVICE,
                                            KEY_READ | KEY_SET_VALUE, &key)))
        return;
    // Yields 0 when the value is missing, does not fit the buffer or is not a REG_DWORD. A first
    // start therefore writes "Starts" as 1, and the next one writes 2.
    auto read = [key](const char16_t* name) {
        UNICODE_STRING value;
        RtlInitUnicodeString(&value, name);
        UCHAR data[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 4];
        ULONG length = 0;
        ULONG result = 0;
        const auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(data);
        if (NT_SUCCESS(ZwQueryValueKey(key, &value, KeyValuePartialInformation, data, sizeof data,
                                       &length)) &&
            info->Type == REG_DWORD)
            std::memcpy(&result, info->Data, sizeof result);
        return result;
    };
    const ULONG sampleValue = read(u"SampleValue");
    ULONG starts = read(u"Starts") + 1;
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Starts");
    ZwSetValueKey(key, &name, 0, REG_DWORD, &starts, sizeof starts);
    ZwClose(key);
    std::lock_guard lock(Sample().mutex);
    Sample().deviceKeyValue = sampleValue;
    Sample().starts = starts;
}

void FailQueued(Extension* ext) {
    for (PIRP pended : TakeQueued(ext, nullptr))
        CompletePended(ext, pended, STATUS_NO_SUCH_DEVICE);
}

// Runs at surprise removal, again at the remove that follows, and when AddDevice fails. The
// null-buffer check and the `linked` flag let it cope with a partly built or already dropped
// device.
void DropInterfaceAndLink(Extension* ext) {
    if (ext->interfaceName.Buffer != nullptr)
        IoSetDeviceInterfaceState(&ext->interfaceName, FALSE);
    if (ext->linked) {
        UNICODE_STRING link = RTL_CONSTANT_STRING(kLinkName);
        IoDeleteSymbolicLink(&link);
        ext->linked = false;
    }
}

// Handles PnP requests for the attached device. Start and the two cancel requests wait for the
// lower drivers and are completed here; the others travel down, except a vetoed query.
NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
    Extension* ext = Ext(device);
    NTSTATUS status = IoAcquireRemoveLock(&ext->removeLock, irp);
    if (!NT_SUCCESS(status))
        return Complete(irp, status);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const UCHAR minor = stack->MinorFunction;
    // These five queries are left out of the record, but still go down the stack through the
    // default case.
    if (minor != IRP_MN_QUERY_DEVICE_RELATIONS && minor != IRP_MN_QUERY_CAPABILITIES &&
        minor != IRP_MN_QUERY_ID && minor != IRP_MN_QUERY_DEVICE_TEXT &&
        minor != IRP_MN_QUERY_INTERFACE)
        Note(&Sample().pnp, minor);
    switch (minor) {
    case IRP_MN_START_DEVICE:
        // The lower drivers have to start first: the hardware key, interface and power state are
        // touched only after they report success.
        status = Sample().swallowStart ? STATUS_SUCCESS : ForwardAndWait(ext, irp);
        if (NT_SUCCESS(status)) {
            UseDeviceKey(ext);
            IoSetDeviceInterfaceState(&ext->interfaceName, TRUE);
            POWER_STATE d0;
            d0.DeviceState = PowerDeviceD0;
            PoSetPowerState(device, DevicePowerState, d0);
            ext->devicePower = PowerDeviceD0;
        }
        Complete(irp, status);
        IoReleaseRemoveLock(&ext->removeLock, irp);
        return status;
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
        // A veto completes the request here, so the lower drivers do not see the query.
        if (minor == IRP_MN_QUERY_STOP_DEVICE ? Sample().vetoQueryStop : Sample().vetoQueryRemove) {
            Complete(irp, STATUS_UNSUCCESSFUL);
            IoReleaseRemoveLock(&ext->removeLock, irp);
            return STATUS_UNSUCCESSFUL;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(ext, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        status = ForwardAndWait(ext, irp);
        Complete(irp, STATUS_SUCCESS);
        IoReleaseRemoveLock(&ext->removeLock, irp);
        return STATUS_SUCCESS;
    case IRP_MN_STOP_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(ext, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        FailQueued(ext);
        DropInterfaceAndLink(ext);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(ext, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // Queued requests hold the remove lock, so they must be failed before the wait below or it
        // would not end. That wait also drops this request's own hold, which is why this case has
        // no separate release.
        FailQueued(ext);
        DropInterfaceAndLink(ext);
        // Waits for every request in flight; new ones are refused from here on.
        IoReleaseRemoveLockAndWait(&ext->removeLock, irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        status = IoCallDriver(ext->lower, irp);
        if (Sample().keepDeviceAtRemove)
            return status;
        RtlFreeUnicodeString(&ext->interfaceName);
        // Detach and delete only after the lower drivers have handled the removal, because `lower`
        // is needed to send it down.
        IoDetachDevice(ext->lower);
        ext->deleted = true;
        IoDeleteDevice(device);
        return status;
    }
    default:
        return PassDown(ext, irp);
    }
}

NTSTATUS SystemPowerSet(PDEVICE_OBJECT, PIRP, PVOID);

// Runs when the device power request made by SystemPowerSet is finished. It gives the held system
// request the same status, completes it and releases the remove-lock hold Power took for it.
VOID DevicePowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK status) {
    auto* ext = static_cast<Extension*>(context);
    PIRP systemIrp = ext->systemPowerIrp;
    // Emptied before the system request completes, so the slot is free when the next one arrives.
    ext->systemPowerIrp = nullptr;
    systemIrp->IoStatus.Status = status->Status;
    PoStartNextPowerIrp(systemIrp);
    IoCompleteRequest(systemIrp, IO_NO_INCREMENT);
    IoReleaseRemoveLock(&ext->removeLock, systemIrp);
}

// The lower drivers have the new system state: ask for the matching device state.
NTSTATUS SystemPowerSet(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* ext = static_cast<Extension*>(context);
    // If a lower driver failed the request, no device state is requested and the completion simply
    // carries on upwards.
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        PoStartNextPowerIrp(irp);
        IoReleaseRemoveLock(&ext->removeLock, irp);
        return STATUS_CONTINUE_COMPLETION;
    }
    const SYSTEM_POWER_STATE system =
        IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.SystemState;
    {
        std::lock_guard lock(Sample().mutex);
        Sample().systemPower.push_back(system);
    }
    POWER_STATE state;
    // Working maps to D0 and each other system state to D3, so a change to PowerSystemSleeping3
    // asks for D3.
    state.DeviceState = system == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    // Stored before the call, because DevicePowerDone may run before PoRequestPowerIrp returns.
    ext->systemPowerIrp = irp;
    const NTSTATUS status =
        PoRequestPowerIrp(ext->pdo, IRP_MN_SET_POWER, state, DevicePowerDone, ext, nullptr);
    // Anything but STATUS_PENDING means no device request was sent and DevicePowerDone will not
    // run, so the system request is finished here.
    if (status != STATUS_PENDING) {
        ext->systemPowerIrp = nullptr;
        irp->IoStatus.Status = status;
        PoStartNextPowerIrp(irp);
        IoReleaseRemoveLock(&ext->removeLock, irp);
        return STATUS_CONTINUE_COMPLETION;
    }
    // Holds the system request open until DevicePowerDone completes it. Meanwhile the device
    // request enters this driver through Power like any other.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Keeps the power manager, `devicePower` and the recorded history in step; Power relies on
// `devicePower` for its next decision.
void EnterDeviceState(PDEVICE_OBJECT device, DEVICE_POWER_STATE state) {
    Extension* ext = Ext(device);
    POWER_STATE power;
    power.DeviceState = state;
    PoSetPowerState(device, DevicePowerState, power);
    ext->devicePower = state;
    std::lock_guard lock(Sample().mutex);
    Sample().devicePower.push_back(state);
}

// Runs after the lower drivers have powered up. The new state is entered only if they succeeded,
// but the next power request is started and the lock released either way.
NTSTATUS DevicePowerUp(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* ext = static_cast<Extension*>(context);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    if (NT_SUCCESS(irp->IoStatus.Status))
        EnterDeviceState(device,
                         IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.DeviceState);
    PoStartNextPowerIrp(irp);
    IoReleaseRemoveLock(&ext->removeLock, irp);
    return STATUS_CONTINUE_COMPLETION;
}

// Splits set-power requests by type. A system state goes down first and leads to a device request
// in SystemPowerSet; a device state is ordered by whether power falls or rises. Other power
// requests just pass down.
NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp) {
    Extension* ext = Ext(device);
    NTSTATUS status = IoAcquireRemoveLock(&ext->removeLock, irp);
    if (!NT_SUCCESS(status)) {
        // Even a refused power IRP must let the power manager deliver the next one.
        PoStartNextPowerIrp(irp);
        return Complete(irp, status);
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER &&
        stack->Parameters.Power.Type == SystemPowerState) {
        // The IRP is marked pending and STATUS_PENDING returned whatever the lower driver answers,
        // since SystemPowerSet may hold the request long after this call.
        IoMarkIrpPending(irp);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, SystemPowerSet, ext, TRUE, TRUE, TRUE);
        PoCallDriver(ext->lower, irp);
        return STATUS_PENDING;
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER &&
        stack->Parameters.Power.Type == DevicePowerState) {
        const DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
        // Larger values mean less power: D0 is 1 and D3 is 4. Going from D0 to D3 takes this
        // branch; D3 to D0, or a repeat of the current state, takes the path below.
        if (state > ext->devicePower) { // less power: this device first, then the lower ones
            EnterDeviceState(device, state);
            PoStartNextPowerIrp(irp);
            IoSkipCurrentIrpStackLocation(irp);
            status = PoCallDriver(ext->lower, irp);
            IoReleaseRemoveLock(&ext->removeLock, irp);
            return status;
        }
        IoMarkIrpPending(irp);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, DevicePowerUp, ext, TRUE, TRUE, TRUE);
        PoCallDriver(ext->lower, irp);
        return STATUS_PENDING;
    }
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    status = PoCallDriver(ext->lower, irp);
    IoReleaseRemoveLock(&ext->removeLock, irp);
    return status;
}

// Builds the device for both DriverEntry and AddDevice. The name is fixed, so a second device
// fails with a name collision while the first exists. Callers still have to clear
// DO_DEVICE_INITIALIZING.
NTSTATUS CreateNamedDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT* result) {
    UNICODE_STRING name = RTL_CONSTANT_STRING(kDeviceName);
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), &name, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    Extension* ext = Ext(device);
    ext->self = device;
    IoInitializeRemoveLock(&ext->removeLock, kTag, 0, 0);
    KeInitializeSpinLock(&ext->queueLock);
    InitializeListHead(&ext->queue);
    KeInitializeTimer(&ext->timer);
    KeInitializeDpc(&ext->dpc, DelayExpired, ext);
    UNICODE_STRING link = RTL_CONSTANT_STRING(kLinkName);
    // A failed link does not fail the device; `linked` then stays false and no later cleanup tries
    // to delete the link.
    ext->linked = NT_SUCCESS(IoCreateSymbolicLink(&link, &name));
    device->Flags |= DO_BUFFERED_IO;
    *result = device;
    return STATUS_SUCCESS;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = CreateNamedDevice(driver, &device);
    if (!NT_SUCCESS(status))
        return status;
    Extension* ext = Ext(device);
    ext->pdo = pdo;
    // The device counts as powered off until IRP_MN_START_DEVICE moves it to D0.
    ext->devicePower = PowerDeviceD3;
    status = IoRegisterDeviceInterface(pdo, &kInterface, nullptr, &ext->interfaceName);
    if (NT_SUCCESS(status))
        status = IoAttachDeviceToDeviceStackSafe(device, pdo, &ext->lower);
    if (!NT_SUCCESS(status)) {
        // Nothing attached to the stack at this point, so undoing the interface, link and name
        // string and deleting the device is enough.
        DropInterfaceAndLink(ext);
        RtlFreeUnicodeString(&ext->interfaceName);
        IoDeleteDevice(device);
        return status;
    }
    device->Flags |= DO_POWER_PAGABLE;
    // The I/O manager does not clear this flag for devices created in AddDevice, and it blocks
    // opens while set.
    if (!Sample().keepInitializing)
        device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

VOID Unload(PDRIVER_OBJECT) {
    if (Sample().leakPoolAtUnload)
        ExAllocatePoolWithTag(NonPagedPool, 48, kTag);
    if (gLegacy != nullptr && !Sample().keepDeviceAtUnload) {
        // A request may still be finishing (its DPC completed it but has not yet released
        // the remove lock): the device goes only once every holder has let go.
        Extension* ext = Ext(gLegacy);
        // IoReleaseRemoveLockAndWait needs a hold of its own to give up, so one is acquired just
        // for that, with the device pointer as tag.
        if (NT_SUCCESS(IoAcquireRemoveLock(&ext->removeLock, gLegacy)))
            IoReleaseRemoveLockAndWait(&ext->removeLock, gLegacy);
        DeleteNamedDevice(gLegacy);
        gLegacy = nullptr;
    }
    std::lock_guard lock(Sample().mutex);
    ++Sample().unloads;
}

// Decides whether DriverEntry creates the device itself. A missing key, missing value or wrong
// type counts as false, which leaves creation to AddDevice.
bool ReadLegacy(PUNICODE_STRING registryPath) {
    // UNICODE_STRING lengths are in bytes, hence the halving here and the doubling below. The
    // buffer need not be null-terminated, so the length is what bounds the copy.
    std::u16string path(registryPath->Buffer, registryPath->Length / 2);
    path += u"\\Parameters";
    // Points into `path`, which must stay alive and unchanged until the key has been opened.
    UNICODE_STRING name{USHORT(path.size() * 2), USHORT(path.size() * 2), path.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes)))
        return false;
    UNICODE_STRING value = RTL_CONSTANT_STRING(u"Legacy");
    UCHAR data[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 4];
    ULONG length = 0;
    const NTSTATUS status =
        ZwQueryValueKey(key, &value, KeyValuePartialInformation, data, sizeof data, &length);
    ZwClose(key);
    ULONG legacy = 0;
    const auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(data);
    if (NT_SUCCESS(status) && info->Type == REG_DWORD)
        std::memcpy(&legacy, info->Data, sizeof legacy);
    return legacy != 0;
}

} // namespace

// Returns the record and its switches to their defaults between runs. It only forgets the legacy
// device and does not delete it, so call it when no driver is using that device.
void Record::Reset() {
    std::lock_guard lock(mutex);
    registryPath.clear();
    entries = unloads = creates = cleanups = closes = 0;
    createProcesses.clear();
    cleanupProcesses.clear();
    pendedCompletions.clear();
    pnp.clear();
    systemPower.clear();
    devicePower.clear();
    wakeStatus = STATUS_SUCCESS;
    deviceKeyValue = starts = 0;
    vetoQueryStop = vetoQueryRemove = swallowStart = keepDeviceAtRemove = keepInitializing = false;
    leakPoolAtUnload = keepDeviceAtUnload = false;
    entryStatus = STATUS_SUCCESS;
    gLegacy = nullptr;
}

Record& Sample() {
    static Record record;
    return record;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    {
        std::lock_guard lock(Sample().mutex);
        // Counted before `entryStatus` is checked, so an entry told to fail still shows up in the
        // record.
        ++Sample().entries;
        Sample().registryPath.assign(registryPath->Buffer, registryPath->Length / 2);
    }
    if (!NT_SUCCESS(Sample().entryStatus))
        return Sample().entryStatus;
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = Dispatch;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    driver->DriverExtension->AddDevice = AddDevice;
    if (ReadLegacy(registryPath)) {
        const NTSTATUS status = CreateNamedDevice(driver, &gLegacy);
        if (!NT_SUCCESS(status))
            return status;
        gLegacy->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    return STATUS_SUCCESS;
}

// "Legacy" must be written before the driver loads, because DriverEntry reads it once to choose
// the mode. The registered image name matches the file name at the end of ImagePath.
void Install(bool legacy, ULONG type, ULONG start) {
    auto& registry = platform::kernel::CurrentRegistry();
    const std::u16string key = std::u16string(platform::kernel::kServicesKey) + u"\\" + kService;
    registry.SetString(platform::kernel::RegistryRoot::LocalMachine, key, u"ImagePath",
                       u"\\SystemRoot\\System32\\drivers\\qxsample.sys", REG_EXPAND_SZ);
    registry.SetDword(platform::kernel::RegistryRoot::LocalMachine, key, u"Type", type);
    registry.SetDword(platform::kernel::RegistryRoot::LocalMachine, key, u"Start", start);
    registry.SetDword(platform::kernel::RegistryRoot::LocalMachine, key + u"\\Parameters",
                      u"Legacy", legacy ? 1 : 0);
    platform::kernel::Kernel::Current().Io().RegisterDriverImage(kImage, DriverEntry);
}

void InstallPackage(const std::u16string& hardwareId, std::vector<std::u16string> upperFilters) {
    // Writes "Legacy" as 0, so DriverEntry creates no device and the named device appears only
    // when AddDevice is called.
    Install(false);
    platform::kernel::DriverPackage package;
    package.hardwareIds = {hardwareId};
    package.service = kService;
    package.upperFilters = std::move(upperFilters);
    package.hardwareKey = "[HKR]\r\n\"SampleValue\"=dword:0000002a\r\n";
    platform::kernel::Kernel::Current().Pnp().AddDriverPackage(std::move(package));
}

} // namespace sample
