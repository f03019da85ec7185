// The record the stand-in keeps of every IRP: who allocated it, where it is in its life, who
// holds it after a completion routine took it back, the thread and file it was issued for,
// and how it ends at the top of its stack. The IRP routines consult it for the verifier's
// rules; the I/O manager uses it to cancel a thread's or a file's requests. A freed IRP's
// memory is kept aside for a while, so touching it is recognised.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/kernel/irp.h"

namespace platform::kernel {

enum class IrpState : UCHAR {
    Idle,       // allocated or reused, not sent
    Dispatched, // sent to a driver
    Completing, // inside IoCompleteRequest
    HandedBack, // a completion routine took it back (STATUS_MORE_PROCESSING_REQUIRED)
    Completed,  // completed to the top; the I/O manager finishes it
};

// Runs when an IRP of the I/O manager completes to the top of its stack.
using IrpFinisher = void (*)(PIRP irp, void* context);

class IrpTracker {
public:
    IrpTracker() = default;
    ~IrpTracker();
    IrpTracker(const IrpTracker&) = delete;
    IrpTracker& operator=(const IrpTracker&) = delete;

    // A new IRP of `stackSize` locations (memory zeroed), charged to the current driver.
    PIRP Allocate(CCHAR stackSize);
    // Makes the I/O manager finish the IRP when it completes to the top; `thread` (may be
    // null) has it on its list of requests to cancel at exit.
    void SetFinisher(PIRP irp, IrpFinisher finisher, void* context, PKTHREAD thread);
    // Frees the IRP now, or when the last hold goes (another thread than one completing it
    // waits until the running completion routine has returned).
    void Free(PIRP irp, const char* routine);

    // The checks of the IRP routines; each stops the machine on a broken rule. Touch is a
    // verifier's audit (VerifierAudits): off, it looks at nothing.
    void Touch(PIRP irp, const char* routine) const;
    // IoCallDriver hands the IRP to `device` at its current stack location; returns the
    // number of this send for DispatchReturned (0 without the verifier's audits: the pending
    // rule is not followed for it). A send that shares the location of a send
    // still in progress (as after IoSkipCurrentIrpStackLocation) is nested in it: only the
    // outermost dispatch of a location answers to the rule, but a breach names the driver
    // that caused it (the innermost that returned STATUS_PENDING, or the one that marked).
    ULONGLONG Dispatching(PIRP irp, PDEVICE_OBJECT device);
    // The dispatch routine of send `send` returned `status`.
    void DispatchReturned(ULONGLONG send, NTSTATUS status);
    // IoMarkIrpPending by the current driver on the IRP's current location (Touch's check
    // included).
    void MarkedPending(PIRP irp);
    // IoCompleteRequest passes stack location `location` (1 = the lowest), which carries the
    // pending mark (SL_PENDING_RETURNED) or not. Together with what the location's dispatch
    // returned this checks the pending rule: a dispatch returns STATUS_PENDING exactly when
    // its location is marked pending (by IoMarkIrpPending, or passed up from below when no
    // completion routine intervenes) by the time the IRP completes past it.
    // IoCompleteRequest begins: after the checks, returns the serial number of this
    // completion, which the calls below name, so that they act only on their own completion
    // (a routine may reuse the IRP and send it again, and that completion may run at once on
    // another thread).
    ULONG BeginCompletion(PIRP irp);
    // A completion routine of `driver` returned STATUS_MORE_PROCESSING_REQUIRED.
    void HandBack(PIRP irp, ULONG completion, const void* driver);
    // A completion routine let the completion go on: stops the machine when it reused the
    // IRP or sent it again.
    void ContinueCompletion(PIRP irp, ULONG completion);
    // The IRP reached the top: finishes it (I/O manager IRPs) or stops the machine.
    void EndCompletion(PIRP irp, ULONG completion);
    // IoReuseIrp: allowed on an IRP no driver has, or in a completion routine of the driver
    // that takes it back (no routine above it still to run; the routine must return
    // STATUS_MORE_PROCESSING_REQUIRED).
    void Reused(PIRP irp);
    void LocationCompleted(PIRP irp, int location, bool markedPending);
    // IoSetCancelRoutine with a routine, of `driver` (Touch's check included).
    void CancelRoutineSet(PIRP irp, const void* driver);
    const void* CancelRoutineOwner(PIRP irp) const;
    const void* Owner(PIRP irp) const;
    // The deepest device the IRP was sent to since it was allocated or reused.
    PDEVICE_OBJECT LowestDevice(PIRP irp) const;
    // The IRP's state; asked from another thread than one completing it, once the running
    // completion routine has returned.
    IrpState State(PIRP irp) const;

    // Cancels every live request the predicate selects (each held, so it cannot be freed
    // while IoCancelIrp runs); returns how many were selected.
    std::size_t CancelWhere(const std::function<bool(PIRP, PKTHREAD)>& select);
    // Live requests (not yet completed) the predicate selects.
    std::size_t CountWhere(const std::function<bool(PIRP, PKTHREAD)>& select) const;
    // Requests still listed for a thread.
    std::size_t CountForThread(PKTHREAD thread) const;
    // Live IRPs charged to an owner.
    std::size_t CountOwnedBy(const void* owner) const;
    std::size_t LiveCount() const;

private:
    // One tracked send: which location it answers for, and what is known so far.
    struct Send {
        PIRP irp;
        PDEVICE_OBJECT device;
        UCHAR major;
        int location;
        ULONGLONG outer = 0;               // for a nested send: the outermost of its location
        const void* pendingFrom = nullptr; // the innermost nested driver that returned pending
        const void* markedBy = nullptr;    // the last driver that marked the location
        bool orphaned = false; // the IRP was freed or reused before the location completed
        bool returned = false;
        NTSTATUS status = 0;
        bool completed = false;
        bool markedPending = false;
    };
    struct Record {
        IrpState state = IrpState::Idle;
        const void* owner = nullptr;
        const void* handedBackTo = nullptr;
        const void* cancelOwner = nullptr;
        IrpFinisher finisher = nullptr;
        void* finishContext = nullptr;
        PKTHREAD thread = nullptr;
        PDEVICE_OBJECT lowest = nullptr;
        int depth = 0; // stack locations used at the lowest device
        ULONG holds = 0;
        bool freeRequested = false;
        SIZE_T size = 0;
        std::thread::id completer;        // the thread running IoCompleteRequest (Completing)
        ULONG completion = 0;             // serial number of the last completion begun
        ULONG reusedIn = 0;               // the completion a routine reused the IRP in (0: none)
        std::vector<ULONGLONG> openSends; // sends whose location has not completed yet
    };
    // Touch's check on the IRP's record (mutex_ held).
    static void TouchLocked(PIRP irp, const Record& record, const char* routine);
    // The thread notes an IRP whose record it found live and not handed back (mutex_ held):
    // Touch passes it without the lock while no record was handed back or freed since.
    void NoteTouchable(PIRP irp, const Record& record) const;
    Record& RecordOf(PIRP irp, const char* routine);
    const Record& RecordOf(PIRP irp, const char* routine) const;
    void Release(PIRP irp, Record& record); // with mutex_ held
    // Forgets the open sends at `location` and below (all: 0x7FFF), which the IRP's reuse or
    // free ends without their locations completing.
    void DropSends(Record& record, int fromLocation); // with mutex_ held
    // Stops the machine when a send whose dispatch returned and whose location completed
    // broke the pending rule.
    static void CheckPendingRule(const Send& send);
    // A thread that a completion routine woke may go on with the IRP (look at it, complete,
    // reuse or free it) before the completing thread has recorded what the routine returned:
    // it waits for that here, as on Windows the completing thread no longer touches the IRP
    // once the routine took it back. The completing thread itself (inside a routine) goes on.
    const Record& AwaitCompletion(std::unique_lock<std::mutex>& lock, PIRP irp,
                                  const char* routine) const;
    Record& AwaitCompletion(std::unique_lock<std::mutex>& lock, PIRP irp, const char* routine);

    // Numbers the states of live_ that removed a record: never the same twice, in any tracker.
    static ULONGLONG NewGeneration();

    mutable std::mutex mutex_;
    mutable std::condition_variable completionEnded_;
    std::unordered_map<PIRP, Record> live_;
    ULONGLONG generation_ = NewGeneration(); // new whenever a record leaves live_ (mutex_ held)
    // New whenever a record is handed back or leaves live_ (changed with mutex_ held).
    std::atomic<ULONGLONG> touchEpoch_{NewGeneration()};
    // A send is recorded at every IoCallDriver and forgotten when its location completes. It
    // lives in a slot that is used again once free (the slots grow to the most sends open at
    // once, never per send); its number names the slot (low 32 bits) and the send (the rest).
    struct SendSlot {
        ULONGLONG id = 0; // 0: free
        Send send{};
    };
    // The send of a number, or null once it was forgotten (mutex_ held).
    Send* SendOf(ULONGLONG id);
    Send& OpenSend(ULONGLONG id); // one of a record's open sends
    ULONGLONG RecordSend(const Send& send);
    void ForgetSend(ULONGLONG id);
    std::vector<SendSlot> sendSlots_;
    std::vector<ULONG> freeSendSlots_;
    ULONGLONG nextSend_ = 1;
    struct Freed {
        PIRP irp;
        bool completed; // it had completed when it was freed
    };
    std::deque<Freed> quarantine_; // freed, kept to recognise touches
};

IrpTracker& Irps();

} // namespace platform::kernel
