// IRP routines on a two-driver stack: completion routine selection, taking an IRP back and
// completing it again, threaded requests with buffered output, reuse (also from a completion
// routine), cancellation at thread exit, and remove locks.
#include <cstring>
#include <memory>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/irp_tracker.h"
#include "platform/kernel/tests/kernel_fixture.h"
#include "platform/kernel/tests/stack_drivers.h"

namespace kernel_test {
namespace {

// The IRP the lower driver holds between PendInLower and its completion, which comes from
// CancelPended or from a test's completer thread.
PIRP gPended = nullptr;

VOID CancelPended(PDEVICE_OBJECT, PIRP irp) {
    // A cancel routine is entered with the cancel spin lock held. It is released at the IRQL saved
    // in the IRP before completing, because completion runs other drivers' routines, which must
    // not run under that lock.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    gPended = nullptr;
    CompleteIrp(irp, STATUS_CANCELLED);
}

// Leaves the IRP cancellable. A thread that wants to complete it by other means must first take
// the cancel routine back, or both could complete the same IRP.
NTSTATUS PendInLower(PIRP irp) {
    gPended = irp;
    IoSetCancelRoutine(irp, CancelPended);
    IoMarkIrpPending(irp);
    return STATUS_PENDING;
}

// Shared between a test and Routine through the context pointer: the test sets signal and result
// before sending, and Routine fills in the rest. It must outlive the request.
struct RoutineCall {
    int calls = 0;
    PDEVICE_OBJECT device = nullptr;
    PDRIVER_OBJECT scope = nullptr;
    KEVENT* signal = nullptr;
    NTSTATUS result = STATUS_CONTINUE_COMPLETION;
};

NTSTATUS Routine(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* call = static_cast<RoutineCall*>(context);
    ++call->calls;
    call->device = device;
    call->scope = platform::kernel::CurrentDriver();
    // A mark is passed up only when completion goes on. With STATUS_MORE_PROCESSING_REQUIRED the
    // IRP stops at this driver, and an IRP the driver allocated for the lower stack alone has no
    // location here to mark.
    if (call->result != STATUS_MORE_PROCESSING_REQUIRED && irp->PendingReturned)
        IoMarkIrpPending(irp);
    // Signalled after the last use of the IRP, since the woken thread may complete, reuse or free
    // it straight away.
    if (call->signal != nullptr)
        KeSetEvent(call->signal, 0, FALSE);
    return call->result;
}

class IrpTest : public KernelTest {
protected:
    void SetUp() override { gPended = nullptr; }
    // Sends from the top of the fixture's stack. Rows whose lower driver pends the IRP with nobody
    // to complete it pass cancel as true, so that CancelPended ends the request.
    NTSTATUS SendAndWait(PVOID input = nullptr, ULONG inputLength = 0, PVOID output = nullptr,
                         ULONG outputLength = 0, ULONG_PTR* information = nullptr,
                         bool cancel = false) {
        return SendThreaded(stack_, input, inputLength, output, outputLength, information, cancel);
    }
    DeviceStack stack_;
};

TEST_F(IrpTest, CompletionRoutinesRunForTheOutcomesTheyWereSetFor) {
    struct Case {
        const char* name;
        bool onSuccess, onError, onCancel;
        NTSTATUS lowerStatus; // STATUS_PENDING: pended, then cancelled
        bool called;
    };
    // The flags select by the final status. STATUS_BUFFER_OVERFLOW is 0x80000005, negative as an
    // NTSTATUS, so NT_SUCCESS is false for it and the error flag applies. A cancelled request can
    // be picked by its cancel flag alone, as the seventh row shows with both other flags off.
    const Case cases[] = {
        {"success, on success", true, false, false, STATUS_SUCCESS, true},
        {"success, on error only", false, true, true, STATUS_SUCCESS, false},
        {"a warning is no success", true, false, false, STATUS_BUFFER_OVERFLOW, false},
        {"a warning counts as an error", false, true, false, STATUS_BUFFER_OVERFLOW, true},
        {"error, on error", false, true, false, STATUS_DEVICE_NOT_READY, true},
        {"error, on success only", true, false, false, STATUS_DEVICE_NOT_READY, false},
        {"cancelled, on cancel only", false, false, true, STATUS_PENDING, true},
        {"cancelled, on success only", true, false, false, STATUS_PENDING, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoutineCall call;
        DeviceStack::upperDispatch = [&](PDEVICE_OBJECT, PIRP irp) {
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, Routine, &call, c.onSuccess, c.onError, c.onCancel);
            // The lower status is returned unchanged, so a pended request needs a mark on this
            // location as well. Routine sets it when called; when the flags leave Routine out, I/O
            // completion carries the mark up itself.
            return IoCallDriver(stack_.lower, irp);
        };
        DeviceStack::lowerDispatch = [&](PDEVICE_OBJECT, PIRP irp) {
            return c.lowerStatus == STATUS_PENDING ? PendInLower(irp)
                                                   : CompleteIrp(irp, c.lowerStatus);
        };
        const bool cancel = c.lowerStatus == STATUS_PENDING;
        EXPECT_EQ(SendAndWait(nullptr, 0, nullptr, 0, nullptr, cancel),
                  cancel ? STATUS_CANCELLED : c.lowerStatus);
        EXPECT_EQ(call.calls, c.called ? 1 : 0);
        if (c.called) {
            EXPECT_EQ(call.device, stack_.upper) << "the routine gets its own device";
            EXPECT_EQ(call.scope, stack_.upperDriver) << "and runs as its driver";
        }
    }
}

// The lower driver pends, and the completer ends the IRP with STATUS_DEVICE_BUSY at 20 ms. Routine
// stops that completion and wakes the upper dispatch, which completes the IRP a second time with
// the lower status and its own information of 7; the sender must see both.
TEST_F(IrpTest, ARoutineTakesTheIrpBackAndItsDriverCompletesItAgain) {
    KEVENT lowerDone;
    KeInitializeEvent(&lowerDone, NotificationEvent, FALSE);
    RoutineCall call;
    call.signal = &lowerDone;
    call.result = STATUS_MORE_PROCESSING_REQUIRED;
    DeviceStack::upperDispatch = [&](PDEVICE_OBJECT, PIRP irp) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, Routine, &call, TRUE, TRUE, TRUE);
        // A pended IRP has its final status only after Routine has signalled. The upper dispatch
        // waits and completes in the same call, so it returns the final status and does not mark
        // the IRP pending.
        if (IoCallDriver(stack_.lower, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&lowerDone, Executive, KernelMode, FALSE, nullptr);
        EXPECT_EQ(platform::kernel::Irps().State(irp), platform::kernel::IrpState::HandedBack);
        const NTSTATUS lower = irp->IoStatus.Status;
        return CompleteIrp(irp, lower, 7);
    };
    DeviceStack::lowerDispatch = [&](PDEVICE_OBJECT, PIRP irp) { return PendInLower(irp); };
    Thread completer(S(), "completer", [&] {
        DelayMs(20);
        PIRP irp = gPended;
        ASSERT_NE(irp, nullptr);
        // A non-null result means the cancel routine had not started and can no longer run, so
        // this thread alone completes the IRP. Null would mean that cancellation already owns it.
        ASSERT_NE(IoSetCancelRoutine(irp, nullptr), nullptr);
        CompleteIrp(irp, STATUS_DEVICE_BUSY);
    });
    const LONGLONG before = NowMs();
    ULONG_PTR information = 0;
    EXPECT_EQ(SendAndWait(nullptr, 0, nullptr, 0, &information), STATUS_DEVICE_BUSY);
    EXPECT_EQ(information, 7u);
    EXPECT_EQ(NowMs() - before, 20);
    EXPECT_EQ(call.calls, 1);
}

TEST_F(IrpTest, ThreadedBufferedRequestsCopyBackInformationBytes) {
    DeviceStack::upperDispatch = [&](PDEVICE_OBJECT, PIRP irp) {
        // Skipping gives the lower driver this same location, so it sees the sender's buffer
        // lengths of 4 and 8 without a copy.
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(stack_.lower, irp);
    };
    DeviceStack::lowerDispatch = [&](PDEVICE_OBJECT, PIRP irp) {
        PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
        EXPECT_EQ(location->Parameters.DeviceIoControl.InputBufferLength, 4u);
        EXPECT_EQ(location->Parameters.DeviceIoControl.OutputBufferLength, 8u);
        auto* buffer = static_cast<char*>(irp->AssociatedIrp.SystemBuffer);
        EXPECT_EQ(std::memcmp(buffer, "ABCD", 4), 0);
        // Input and output share the system buffer in a buffered request, so these 8 bytes
        // overwrite the input, which therefore has to be checked first.
        std::memcpy(buffer, "xyz123##", 8);
        // Information decides how much goes back: 6 of the 8 bytes written. The two # characters
        // stay behind, and the caller's last two dots survive.
        return CompleteIrp(irp, STATUS_SUCCESS, 6);
    };
    char input[4] = {'A', 'B', 'C', 'D'};
    char output[9] = "........";
    ULONG_PTR information = 0;
    EXPECT_EQ(SendAndWait(input, 4, output, 8, &information), STATUS_SUCCESS);
    EXPECT_EQ(information, 6u);
    EXPECT_STREQ(output, "xyz123..");
}

TEST_F(IrpTest, ADriverReusesItsOwnIrp) {
    KEVENT done;
    // A synchronization event resets itself when a wait is satisfied, so the second round cannot
    // pass on the first round's signal.
    KeInitializeEvent(&done, SynchronizationEvent, FALSE);
    RoutineCall call;
    call.signal = &done;
    call.result = STATUS_MORE_PROCESSING_REQUIRED;
    NTSTATUS next = STATUS_SUCCESS;
    DeviceStack::lowerDispatch = [&](PDEVICE_OBJECT, PIRP irp) {
        EXPECT_EQ(IoGetCurrentIrpStackLocation(irp)->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
        return CompleteIrp(irp, next);
    };
    // The IRP is charged to the driver in whose scope it is allocated, which the CountOwnedBy
    // checks at the end depend on.
    platform::kernel::DriverScope upper(stack_.upperDriver);
    // The stack size covers the lower device only. The sender has no location of its own, which is
    // why its completion routine is called with a null device.
    PIRP irp = IoAllocateIrp(stack_.lower->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    for (NTSTATUS status : {STATUS_SUCCESS, STATUS_IO_TIMEOUT}) {
        next = status;
        // Reuse resets the whole IRP, stack locations included, so the major function and the
        // routine have to be set again after it in each round.
        IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, Routine, &call, TRUE, TRUE, TRUE);
        // The returned status can be ignored: Routine holds the IRP back however it was completed,
        // so the result is read from IoStatus after the event.
        IoCallDriver(stack_.lower, irp);
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        EXPECT_EQ(irp->IoStatus.Status, status);
        EXPECT_EQ(call.device, nullptr) << "the originator's routine has no device";
    }
    EXPECT_EQ(call.calls, 2);
    EXPECT_EQ(platform::kernel::Irps().CountOwnedBy(stack_.upperDriver), 1u);
    IoFreeIrp(irp);
    EXPECT_EQ(platform::kernel::Irps().CountOwnedBy(stack_.upperDriver), 0u);
}

// A driver's own IRP sent to the lower driver again and again: each time the completion
// routine takes it back, then reuses and resubmits it itself or wakes a thread that does.
struct Resubmission {
    PDEVICE_OBJECT lower = nullptr;
    bool inRoutine = true;
    ULONG target = 0;
    // Also the number of the round in flight: the first send carries 0, and its completion must
    // bring back 0 before the count moves to 1.
    ULONG completed = 0;
    ULONG wrong = 0; // completions with another status or information than their submission's
    KEVENT taken;    // the routine took the IRP back and leaves the next send to the waiter
};

// Declared ahead because SendAgain installs this routine and the routine calls SendAgain.
NTSTATUS TakeBackAndResubmit(PDEVICE_OBJECT, PIRP irp, PVOID context);

void SendAgain(Resubmission& r, PIRP irp) {
    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.Others.Argument1 = reinterpret_cast<PVOID>(ULONG_PTR{r.completed});
    IoSetCompletionRoutine(irp, TakeBackAndResubmit, &r, TRUE, TRUE, TRUE);
    // The IRP may be completed, taken back and even sent again on another thread before this call
    // returns, so neither it nor the shared counters are touched afterwards.
    IoCallDriver(r.lower, irp);
}

NTSTATUS TakeBackAndResubmit(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto& r = *static_cast<Resubmission*>(context);
    // Compared before the count moves on, while it still equals the number this round was sent
    // with.
    if (irp->IoStatus.Status != STATUS_SUCCESS || irp->IoStatus.Information != r.completed)
        ++r.wrong;
    ++r.completed;
    // With a target of 3000 the routine sends again after completions 1 to 2999 and signals once,
    // at the last. With inRoutine off it signals after each completion.
    if (r.inRoutine && r.completed < r.target)
        SendAgain(r, irp);
    else
        KeSetEvent(&r.taken, IO_NO_INCREMENT, FALSE);
    // Returned even when the IRP has already been resubmitted: it makes the finished completion
    // stop here and leave alone an IRP that may be in its next round.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The lower driver of the resubmission test: completes each request (information: the number
// it was sent with) from a DPC, as a host controller does, or by the next of two threads in
// turn, so that a completion runs while the routine that resubmitted the IRP is still
// returning on the other thread.
class Completers {
public:
    Completers(Scheduler& scheduler, PDRIVER_OBJECT driver, bool fromDpc) : fromDpc_(fromDpc) {
        platform::kernel::DriverScope scope(driver);
        KeInitializeDpc(&dpc_, CompleteAtDpc, nullptr);
        for (Worker& w : workers_) {
            // Set up before its thread starts, because the thread waits on it at once. Both
            // workers run in the DPC case too, where they just wait for the destructor.
            KeInitializeEvent(&w.go, SynchronizationEvent, FALSE);
            w.thread = std::make_unique<Thread>(scheduler, "completer", [this, &w] { Run(w); });
        }
    }
    ~Completers() {
        // Set before the events, so that a woken worker returns instead of completing the old IRP
        // in its slot again. No request may be outstanding by now.
        stopping_ = true;
        for (Worker& w : workers_) {
            KeSetEvent(&w.go, IO_NO_INCREMENT, FALSE);
            w.thread->Join();
        }
    }
    NTSTATUS Dispatch(PIRP irp) {
        // SendAgain resets each IRP to STATUS_NOT_SUPPORTED. The previous round's STATUS_SUCCESS,
        // or a leftover cancel flag, would show here.
        if (irp->IoStatus.Status != STATUS_NOT_SUPPORTED || irp->Cancel ||
            IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL)
            ++unreset;
        IoMarkIrpPending(irp);
        if (fromDpc_) {
            // The IRP travels as the first system argument, the third parameter of CompleteAtDpc.
            // One DPC object is enough with one request in flight: it leaves the queue before its
            // routine runs, so a resubmission from inside that routine can queue it again.
            KeInsertQueueDpc(&dpc_, irp, nullptr);
        } else {
            // Sends go to workers 0, 1, 0, 1 and so on. When worker 0's completion resubmits,
            // worker 1 takes the new round while worker 0 is still on its way out of the old one.
            Worker& w = workers_[next_++ % 2];
            // Stored before the event is set, since the worker reads the slot as soon as it wakes.
            w.irp = irp;
            KeSetEvent(&w.go, IO_NO_INCREMENT, FALSE);
        }
        return STATUS_PENDING;
    }
    ULONG unreset = 0; // requests that arrived without the fresh state IoReuseIrp gives

private:
    struct Worker {
        KEVENT go;
        PIRP irp = nullptr;
        std::unique_ptr<Thread> thread;
    };
    // Echoes the round number from the stack location as information, which lets
    // TakeBackAndResubmit match a completion to its submission.
    static NTSTATUS Complete(PIRP irp) {
        return CompleteIrp(irp, STATUS_SUCCESS,
                           reinterpret_cast<ULONG_PTR>(
                               IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1));
    }
    static VOID CompleteAtDpc(PKDPC, PVOID, PVOID irp, PVOID) { Complete(static_cast<PIRP>(irp)); }
    void Run(Worker& w) {
        for (;;) {
            KeWaitForSingleObject(&w.go, Executive, KernelMode, FALSE, nullptr);
            if (stopping_)
                return;
            Complete(w.irp);
        }
    }

    const bool fromDpc_;
    KDPC dpc_;
    Worker workers_[2];
    ULONG next_ = 0;
    bool stopping_ = false;
};

TEST_F(IrpTest, ACompletionRoutineReusesAndResubmitsItsIrpThousandsOfTimes) {
    struct Case {
        const char* name;
        bool fromDpc;   // the lower driver completes from a DPC, else by two threads in turn
        bool inRoutine; // the routine resubmits, else the thread it woke
    };
    const Case cases[] = {
        {"completed at DPC level, resubmitted by the routine", true, true},
        {"completed by two threads, resubmitted by the routine", false, true},
        {"completed by two threads, resubmitted by the woken thread", false, false},
    };
    constexpr ULONG kRounds = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Completers lower(S(), stack_.lowerDriver, c.fromDpc);
        DeviceStack::lowerDispatch = [&](PDEVICE_OBJECT, PIRP irp) { return lower.Dispatch(irp); };
        Resubmission r;
        r.lower = stack_.lower;
        r.inRoutine = c.inRoutine;
        r.target = kRounds;
        KeInitializeEvent(&r.taken, SynchronizationEvent, FALSE);
        platform::kernel::DriverScope upper(stack_.upperDriver);
        PIRP irp = IoAllocateIrp(stack_.lower->StackSize, FALSE);
        ASSERT_NE(irp, nullptr);
        SendAgain(r, irp);
        // When the routine resubmits, the event comes once with the count already at 3000, and the
        // body does not run. When the woken thread resubmits, the body runs for counts 1 to 2999,
        // which with the first send makes 3000 rounds.
        while (KeWaitForSingleObject(&r.taken, Executive, KernelMode, FALSE, nullptr) ==
                   STATUS_SUCCESS &&
               r.completed < kRounds)
            SendAgain(r, irp);
        EXPECT_EQ(r.completed, kRounds);
        EXPECT_EQ(r.wrong, 0u);
        EXPECT_EQ(lower.unreset, 0u);
        EXPECT_EQ(platform::kernel::Irps().State(irp), platform::kernel::IrpState::HandedBack);
        IoFreeIrp(irp);
        EXPECT_EQ(platform::kernel::Irps().CountOwnedBy(stack_.upperDriver), 0u);
    }
}

TEST_F(IrpTest, AThreadsPendingRequestsAreCancelledWhenItLeavesItsProcess) {
    DeviceStack::upperDispatch = [&](PDEVICE_OBJECT, PIRP irp) {
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(stack_.lower, irp);
    };
    DeviceStack::lowerDispatch = [&](PDEVICE_OBJECT, PIRP irp) { return PendInLower(irp); };
    PEPROCESS process = K().Processes().Create(u"client.exe", false);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // A value that is neither success nor STATUS_CANCELLED, so the check below passes only if
    // completion wrote the block.
    iosb.Status = -1;
    RunInProcess(process, [&] {
        PIRP irp = IoBuildDeviceIoControlRequest(kStackCode, stack_.upper, nullptr, 0, nullptr, 0,
                                                 FALSE, &done, &iosb);
        // The thread leaves the process with this request still pending. That exit has to cancel
        // it, which runs CancelPended and completes the IRP.
        EXPECT_EQ(IoCallDriver(stack_.upper, irp), STATUS_PENDING);
    });
    // Read without waiting: the status block and the event must be final by the time RunInProcess
    // returns.
    EXPECT_EQ(iosb.Status, STATUS_CANCELLED);
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    K().Processes().Terminate(process, STATUS_SUCCESS);
    ObDereferenceObject(process);
}

TEST_F(IrpTest, RemoveLocksCountHoldersAndRemovalWaitsForThem) {
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0x6B636F4C, 0, 0);
    int tag1 = 0, tag2 = 0;
    EXPECT_EQ(IoAcquireRemoveLock(&lock, &tag1), STATUS_SUCCESS);
    EXPECT_EQ(IoAcquireRemoveLock(&lock, &tag2), STATUS_SUCCESS);
    Thread holder(S(), "holder", [&] {
        DelayMs(30);
        IoReleaseRemoveLock(&lock, &tag2);
    });
    const LONGLONG before = NowMs();
    // Gives up the first hold and closes the lock to new holders, then waits until the other
    // thread releases tag2 at 30 ms.
    IoReleaseRemoveLockAndWait(&lock, &tag1);
    EXPECT_EQ(NowMs() - before, 30) << "removal waited for the other holder";
    EXPECT_EQ(IoAcquireRemoveLock(&lock, &tag1), STATUS_DELETE_PENDING);
    // The lock counts itself as 1, so it stood at 3 with both holders. Removal and the last
    // release bring it to 0, and the refused acquire must leave it there.
    EXPECT_EQ(lock.Common.IoCount, 0);
}

} // namespace
} // namespace kernel_test
