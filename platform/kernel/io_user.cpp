/*
 * Carries device control requests from user mode to a driver's device stack and brings the results
 * back. IoUserDeviceIoControl resolves the handles, takes the file's lock if the file is
 * synchronous, builds a buffered IRP and sends it. FinishUserIrp later hands the result to a
 * UserIoSink and gives back what the request held. The two share a PendingUserIo with two
 * references, because completion can run before IoCallDriver returns or long afterwards.
 * IoUserCancel finds outstanding requests again by the file object, thread and key stored in their
 * IRPs.
 */
#include "platform/kernel/io_user.h"

#include <atomic>
#include <cstring>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/event.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/irp_tracker.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/process.h"
#include "platform/kernel/rtl_handles.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"

namespace platform::kernel {
namespace {

constexpr ULONG kSystemBufferTag = 0x66427953; // "SyBf"

// One request from user mode, shared by the issuing thread and the completion.
struct PendingUserIo {
    std::unique_ptr<UserIoSink> sink;
    PKEVENT event = nullptr; // the caller's event, referenced
    PFILE_OBJECT file = nullptr;
    ULONG outputLength = 0;
    bool holdsFileLock = false; // a synchronous file's requests go one at a time
    // Signalled last by the completion, so a waiter that wakes on it finds status filled in and
    // the file lock already given back.
    KEVENT done{};
    std::atomic<bool> completed{false};
    NTSTATUS status = STATUS_PENDING;
    std::atomic<int> references{2}; // the issuing thread and the completion

    // Either side can be the last one out, so neither may touch the request after its own call.
    void Release() {
        if (--references == 0)
            delete this;
    }
};

// Requests on a file opened for synchronous I/O are serialised, as the I/O manager does: the
// file's lock (a synchronisation event, signalled while free) is taken before the request is
// built and given back when it completes.
NTSTATUS AcquireFileLock(PFILE_OBJECT file) {
    const NTSTATUS status = KeWaitForSingleObject(&file->Lock, Executive, UserMode, FALSE, nullptr);
    return status == STATUS_WAIT_0 ? STATUS_SUCCESS : status;
}

// An event has no owning thread, so the completion can give the lock back from whichever thread it
// runs on.
void ReleaseFileLock(PFILE_OBJECT file) {
    KeSetEvent(&file->Lock, 0, FALSE);
}

// Takes over the buffer, the IRP, the event and file references and the file lock, whatever the
// outcome. The order matters: the sink reads from the system buffer, so it runs before the buffer
// is freed, and the status is copied out before the IRP goes.
void FinishUserIrp(PIRP irp, void* context) {
    auto* request = static_cast<PendingUserIo*>(context);
    const IO_STATUS_BLOCK result = irp->IoStatus;
    std::span<const BYTE> output;
    // Only error statuses suppress the output. A warning such as STATUS_BUFFER_OVERFLOW
    // (0x80000005) still delivers the bytes that did fit.
    if ((irp->Flags & IRP_INPUT_OPERATION) && !NT_ERROR(result.Status) && result.Information > 0) {
        // The check is against the caller's output length, not the size of the system buffer. With
        // 64 bytes in and 16 out the buffer has 64 bytes, yet an Information of 24 would overrun
        // the caller's 16.
        if (result.Information > request->outputLength)
            VerifierStop("IRP_INFORMATION_TOO_LARGE",
                         "IRP %p completed with Information %zu for an output buffer of %lu bytes",
                         static_cast<void*>(irp), static_cast<std::size_t>(result.Information),
                         static_cast<unsigned long>(request->outputLength));
        output = std::span<const BYTE>(static_cast<const BYTE*>(irp->AssociatedIrp.SystemBuffer),
                                       result.Information);
    }
    // A request that failed before STATUS_PENDING was returned reports through its call only.
    const bool deliver = !NT_ERROR(result.Status) || irp->PendingReturned;
    if (deliver && request->sink)
        request->sink->Complete(result, output);
    request->status = result.Status;
    {
        // Completion may run inside a driver's routine; the null scope keeps the kernel's own
        // buffer and IRP out of that driver's accounting.
        DriverScope kernel(nullptr);
        if (irp->AssociatedIrp.SystemBuffer != nullptr)
            ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kSystemBufferTag);
        irp->AssociatedIrp.SystemBuffer = nullptr;
        Irps().Free(irp, "I/O completion");
    }
    request->completed = true;
    // Must come before the file lock is released: the next request resets this event once it has
    // the lock, and a late signal from this one would look like its completion.
    KeSetEvent(&request->file->Event, 0, FALSE);
    if (request->holdsFileLock)
        ReleaseFileLock(request->file);
    if (request->event != nullptr) {
        if (deliver)
            KeSetEvent(request->event, 0, FALSE);
        ObDereferenceObject(request->event);
    }
    ObDereferenceObject(request->file);
    KeSetEvent(&request->done, 0, FALSE);
    request->Release();
}

// Writes the result into memory of the caller's own address space.
class InProcessSink : public UserIoSink {
public:
    // Both pointers must stay valid until the request completes, which for an overlapped request
    // is after the issuing call has returned.
    InProcessSink(void* output, IO_STATUS_BLOCK* ioStatus) : output_(output), ioStatus_(ioStatus) {}
    void Complete(const IO_STATUS_BLOCK& result, std::span<const BYTE> output) override {
        if (!output.empty())
            std::memcpy(output_, output.data(), output.size());
        if (ioStatus_ != nullptr) {
            // The caller may be looking at the status word (an overlapped request's Internal)
            // from its own thread: the byte count goes first, then the status is published.
            __atomic_store_n(&ioStatus_->Information, result.Information, __ATOMIC_RELAXED);
            ULONG_PTR word = 0;
            std::memcpy(&word, &result, sizeof word); // the whole status slot of the block
            // The release store comes after the output copy and the byte count, so a thread that
            // sees the new status with an acquire load also sees both of them.
            __atomic_store_n(reinterpret_cast<ULONG_PTR*>(ioStatus_), word, __ATOMIC_RELEASE);
        }
    }

private:
    void* output_;
    IO_STATUS_BLOCK* ioStatus_;
};

// On success the caller owns a reference and must drop it. The type argument makes a handle to
// another kind of object fail here.
NTSTATUS ReferenceFile(HANDLE handle, PFILE_OBJECT* file) {
    PVOID object = nullptr;
    const NTSTATUS status =
        ObReferenceObjectByHandle(handle, 0, &FileObjectType, UserMode, &object, nullptr);
    *file = static_cast<PFILE_OBJECT>(object);
    return status;
}

} // namespace

NTSTATUS IoUserDeviceIoControl(HANDLE file, ULONG ioControlCode, std::span<const BYTE> input,
                               ULONG outputLength, HANDLE event, const void* requestKey,
                               std::unique_ptr<UserIoSink> sink) {
    RequirePassiveLevel("IoUserDeviceIoControl");
    // The transfer method is the low two bits of the code: 0x222000 gives 0 (buffered) and goes
    // on, 0x222003 gives 3 (neither) and is refused.
    if (METHOD_FROM_CTL_CODE(ioControlCode) != METHOD_BUFFERED)
        return STATUS_NOT_SUPPORTED;
    // The IRP carries lengths as 32-bit values; without this check an input of 0x100000010 bytes
    // would be cut to 0x10 below.
    if (input.size() > 0xFFFFFFFFu)
        return STATUS_INVALID_PARAMETER;
    PFILE_OBJECT fileObject = nullptr;
    NTSTATUS status = ReferenceFile(file, &fileObject);
    if (!NT_SUCCESS(status))
        return status;
    PVOID eventObject = nullptr;
    if (event != nullptr) {
        status = ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                           &eventObject, nullptr);
        if (!NT_SUCCESS(status)) {
            ObDereferenceObject(fileObject);
            return status;
        }
    }
    const bool synchronous = (fileObject->Flags & FO_SYNCHRONOUS_IO) != 0;
    if (synchronous) {
        // A thread being ended while it waits for the file gives up here (STATUS_USER_APC).
        status = AcquireFileLock(fileObject);
        // Compares with STATUS_SUCCESS and not through NT_SUCCESS, because STATUS_USER_APC (0xC0)
        // counts as a success code although the lock was not obtained.
        if (status != STATUS_SUCCESS) {
            if (eventObject != nullptr)
                ObDereferenceObject(eventObject);
            ObDereferenceObject(fileObject);
            return status;
        }
    }
    // Has to happen before the IRP is sent, since a reset afterwards could wipe out the signal of
    // a request that completed at once.
    if (eventObject != nullptr)
        KeResetEvent(static_cast<PKEVENT>(eventObject));
    const ULONG inputLength = static_cast<ULONG>(input.size());
    // One buffer serves both directions, so it takes the larger length: 16 bytes in and 64 out
    // give 64. When both are 0 there is no buffer and SystemBuffer stays null.
    const ULONG bufferLength = inputLength > outputLength ? inputLength : outputLength;
    PVOID systemBuffer = nullptr;
    PDEVICE_OBJECT top = IoGetRelatedDeviceObject(fileObject);
    PIRP irp = nullptr;
    {
        DriverScope kernel(nullptr);
        if (bufferLength != 0) {
            systemBuffer = ExAllocatePoolWithTag(NonPagedPoolNx, bufferLength, kSystemBufferTag);
            // The rest of the buffer keeps the pool's fill pattern: a driver that reports
            // more output than it wrote hands the caller that pattern.
            if (systemBuffer != nullptr && inputLength != 0)
                std::memcpy(systemBuffer, input.data(), inputLength);
        }
        // A null buffer is a failure only when one was needed, so requests without data still get
        // their IRP.
        if (bufferLength == 0 || systemBuffer != nullptr)
            irp = Irps().Allocate(top->StackSize);
    }
    // Covers a failed buffer and a failed IRP alike. The finisher is not attached yet, so
    // everything taken so far is undone here, and the sink is destroyed without being called.
    if (irp == nullptr) {
        if (systemBuffer != nullptr)
            ExFreePoolWithTag(systemBuffer, kSystemBufferTag);
        if (synchronous)
            ReleaseFileLock(fileObject);
        if (eventObject != nullptr)
            ObDereferenceObject(eventObject);
        ObDereferenceObject(fileObject);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // From here on the event and file references and the lock belong to the request and are given
    // back by FinishUserIrp. After IoCallDriver this function must not use fileObject or irp, as
    // both may be gone.
    auto* request = new PendingUserIo;
    request->sink = std::move(sink);
    request->event = static_cast<PKEVENT>(eventObject);
    request->file = fileObject;
    request->outputLength = outputLength;
    request->holdsFileLock = synchronous;
    KeInitializeEvent(&request->done, NotificationEvent, FALSE);
    request->done.Header.Name = "synchronous device control";
    KeResetEvent(&fileObject->Event);

    IoInitializeIrp(irp, IoSizeOfIrp(top->StackSize), top->StackSize);
    // IRP_INPUT_OPERATION is what makes FinishUserIrp copy data back; with an output length of 0
    // it skips both the length check and the copy.
    irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (outputLength ? IRP_INPUT_OPERATION : 0);
    irp->AssociatedIrp.SystemBuffer = systemBuffer;
    irp->RequestorMode = UserMode;
    // Serves here as an identity that IoUserCancel compares; results go through the sink, not
    // through this pointer.
    irp->UserIosb = static_cast<PIO_STATUS_BLOCK>(const_cast<void*>(requestKey));
    irp->UserEvent = request->event;
    irp->Tail.Overlay.OriginalFileObject = fileObject;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    // IoCallDriver moves down one stack location before calling the driver, so the parameters go
    // into the one below the current.
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation - 1;
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    stack->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    stack->FileObject = fileObject;
    Irps().SetFinisher(irp, FinishUserIrp, request, KeGetCurrentThread());

    status = IoCallDriver(top, irp);
    // On an overlapped file STATUS_PENDING goes straight back to the caller, and the result
    // arrives later through the sink and the event.
    if (status == STATUS_PENDING) {
        if (synchronous) {
            // A user-mode wait: a thread being ended leaves it with STATUS_USER_APC and the
            // request goes on (its exit cancels it).
            const NTSTATUS waited =
                KeWaitForSingleObject(&request->done, UserRequest, UserMode, FALSE, nullptr);
            status = waited == STATUS_WAIT_0 ? request->status : waited;
        }
    } else if (!request->completed) {
        VerifierStop("IRP_NOT_COMPLETED",
                     "a dispatch routine returned status 0x%08X for device control 0x%08X without "
                     "completing the request",
                     static_cast<unsigned>(status), static_cast<unsigned>(ioControlCode));
    }
    request->Release();
    return status;
}

NTSTATUS IoUserDeviceIoControl(HANDLE file, ULONG ioControlCode, const void* input,
                               ULONG inputLength, void* output, ULONG outputLength, HANDLE event,
                               IO_STATUS_BLOCK* ioStatus) {
    // A null pointer is accepted with a length of 0. The check is made before any handle is
    // referenced, so there is nothing to undo.
    if ((input == nullptr && inputLength != 0) || (output == nullptr && outputLength != 0))
        return STATUS_ACCESS_VIOLATION;
    // The status block is passed twice: as the key by which the request can be cancelled, and as
    // the place where the sink writes the result.
    return IoUserDeviceIoControl(
        file, ioControlCode, std::span<const BYTE>(static_cast<const BYTE*>(input), inputLength),
        outputLength, event, ioStatus, std::make_unique<InProcessSink>(output, ioStatus));
}

NTSTATUS IoUserFileIsSynchronous(HANDLE file, bool* synchronous) {
    PFILE_OBJECT fileObject = nullptr;
    const NTSTATUS status = ReferenceFile(file, &fileObject);
    if (!NT_SUCCESS(status))
        return status;
    *synchronous = (fileObject->Flags & FO_SYNCHRONOUS_IO) != 0;
    ObDereferenceObject(fileObject);
    return STATUS_SUCCESS;
}

// The file reference is held to the end, so the pointer comparison below cannot match a new file
// object at a reused address.
NTSTATUS IoUserCancel(HANDLE file, UserCancel which, const void* requestKey) {
    RequirePassiveLevel("IoUserCancel");
    PFILE_OBJECT fileObject = nullptr;
    const NTSTATUS status = ReferenceFile(file, &fileObject);
    if (!NT_SUCCESS(status))
        return status;
    PKTHREAD self = KeGetCurrentThread();
    PEPROCESS process = PsGetCurrentProcess();
    // Used both to cancel and to count what is left, so the wait below covers the same set of
    // requests that was cancelled.
    auto mine = [&](PIRP irp, PKTHREAD thread) {
        if (irp->RequestorMode != UserMode || irp->Tail.Overlay.OriginalFileObject != fileObject ||
            thread == nullptr)
            return false;
        switch (which) {
        case UserCancel::CallingThread:
            return thread == self;
        case UserCancel::AllRequests:
            return ProcessOfThread(thread) == process;
        case UserCancel::OneRequest:
            // The key is a caller's address, which another process may use too, so the process has
            // to match as well.
            return irp->UserIosb == requestKey && ProcessOfThread(thread) == process;
        }
        return false;
    };
    const std::size_t cancelled = Irps().CancelWhere(mine);
    NTSTATUS result = STATUS_SUCCESS;
    // CallingThread succeeds even when there was nothing to cancel. The other two modes do not
    // wait, and report STATUS_NOT_FOUND when no request matched.
    if (which == UserCancel::CallingThread) {
        // CancelIo returns once the cancelled requests have completed.
        while (Irps().CountWhere(mine) != 0) {
            LARGE_INTEGER interval;
            // A negative interval is relative to now, so the count is checked again about every 10
            // ms.
            interval.QuadPart = -10 * sched::kTicksPerMillisecond;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
    } else if (cancelled == 0) {
        result = STATUS_NOT_FOUND;
    }
    ObDereferenceObject(fileObject);
    return result;
}

NTSTATUS IoUserCloseHandle(HANDLE handle) {
    return ObCloseHandle(handle, UserMode);
}

} // namespace platform::kernel

// Requests issued in kernel mode, or without a thread, are attributed to the system process, so
// such a caller still gets a process.
PEPROCESS IoGetRequestorProcess(PIRP Irp) {
    platform::kernel::Irps().Touch(Irp, "IoGetRequestorProcess");
    if (Irp->RequestorMode != UserMode || Irp->Tail.Overlay.Thread == nullptr)
        return &platform::kernel::ProcessManager::System();
    return platform::kernel::ProcessOfThread(Irp->Tail.Overlay.Thread);
}

// Without an IRP the answer is about the current process; with one it is about the requestor,
// which may differ when a driver runs in another thread.
BOOLEAN IoIs32bitProcess(PIRP Irp) {
    const PEPROCESS process = Irp != nullptr ? IoGetRequestorProcess(Irp) : PsGetCurrentProcess();
    return process->Is32Bit() ? TRUE : FALSE;
}
