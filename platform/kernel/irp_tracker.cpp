#include "platform/kernel/irp_tracker.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {
namespace {

constexpr std::size_t kQuarantine = 1024;
constexpr std::align_val_t kIrpAlignment{16};
constexpr UCHAR kFreedPattern = 0xDD;
constexpr int kAllLocations = 0x7FFF;

std::string DriverName(const void* driver) {
    if (driver == nullptr)
        return "the kernel";
    const UNICODE_STRING& text = static_cast<const DRIVER_OBJECT*>(driver)->DriverName;
    std::string name;
    for (std::size_t n = 0; n < text.Length / 2; ++n)
        name += static_cast<char>(text.Buffer[n] < 0x80 ? text.Buffer[n] : '?');
    return name;
}

const void* DriverOf(PDEVICE_OBJECT device) {
    return device != nullptr ? device->DriverObject : nullptr;
}

} // namespace

IrpTracker& Irps() {
    static IrpTracker tracker;
    return tracker;
}

namespace {

// The records a thread looked up last: an IRP routine is mostly followed by others on the same
// IRP, and a thread keeps a few IRPs going (a driver's ring of transfers). Valid while their
// tracker has freed no IRP since (records stay where they are until then).
struct LastRecords {
    static constexpr std::size_t kCount = 8;
    ULONGLONG generation = 0;
    PIRP irps[kCount] = {};
    const void* records[kCount] = {};
    std::size_t next = 0;
};
thread_local constinit LastRecords tLastRecords;

// The IRP a thread last found live and not handed back, with its tracker's touch epoch then
// (epochs are never the same twice, in any tracker).
struct TouchableIrp {
    ULONGLONG epoch = 0;
    PIRP irp = nullptr;
};
thread_local constinit TouchableIrp tTouchable;

} // namespace

ULONGLONG IrpTracker::NewGeneration() {
    static std::atomic<ULONGLONG> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

IrpTracker::~IrpTracker() {
    for (const Freed& freed : quarantine_)
        ::operator delete(freed.irp, kIrpAlignment);
}

PIRP IrpTracker::Allocate(CCHAR stackSize) {
    const SIZE_T size = IoSizeOfIrp(stackSize);
    auto* irp = static_cast<PIRP>(::operator new(size, kIrpAlignment));
    std::memset(irp, 0, size);
    std::lock_guard lock(mutex_);
    Record& record = live_[irp];
    record = Record{};
    record.owner = CurrentDriver();
    record.size = size;
    return irp;
}

IrpTracker::Record& IrpTracker::RecordOf(PIRP irp, const char* routine) {
    return const_cast<Record&>(static_cast<const IrpTracker*>(this)->RecordOf(irp, routine));
}

const IrpTracker::Record& IrpTracker::RecordOf(PIRP irp, const char* routine) const {
    LastRecords& last = tLastRecords;
    if (last.generation == generation_) {
        for (std::size_t i = 0; i < LastRecords::kCount; ++i)
            if (last.irps[i] == irp && irp != nullptr)
                return *static_cast<const Record*>(last.records[i]);
    } else {
        last = LastRecords{generation_};
    }
    const auto found = live_.find(irp);
    if (found != live_.end()) {
        last.irps[last.next] = irp;
        last.records[last.next] = &found->second;
        last.next = (last.next + 1) % LastRecords::kCount;
        return found->second;
    }
    for (const Freed& freed : quarantine_)
        if (freed.irp == irp) {
            if (freed.completed && std::strcmp(routine, "IoCompleteRequest") == 0)
                VerifierStop("IRP_COMPLETED_TWICE",
                             "IoCompleteRequest on IRP %p, which has completed and was freed",
                             static_cast<void*>(irp));
            VerifierStop("IRP_USED_AFTER_FREE", "%s on IRP %p, which was freed", routine,
                         static_cast<void*>(irp));
        }
    VerifierStop("INVALID_IRP", "%s on %p, which is no IRP", routine, static_cast<void*>(irp));
}

void IrpTracker::SetFinisher(PIRP irp, IrpFinisher finisher, void* context, PKTHREAD thread) {
    std::lock_guard lock(mutex_);
    Record& record = RecordOf(irp, "SetFinisher");
    record.finisher = finisher;
    record.finishContext = context;
    record.thread = thread;
}

void IrpTracker::Touch(PIRP irp, const char* routine) const {
    if (!VerifierAudits())
        return;
    // Live and not handed back when this thread last looked, and no record was handed back or
    // freed since: the checks below would pass.
    const TouchableIrp& note = tTouchable;
    if (note.irp == irp && note.epoch == touchEpoch_.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(mutex_);
    const Record& record = RecordOf(irp, routine);
    TouchLocked(irp, record, routine);
    NoteTouchable(irp, record);
}

void IrpTracker::NoteTouchable(PIRP irp, const Record& record) const {
    if (record.state != IrpState::HandedBack)
        tTouchable = {touchEpoch_.load(std::memory_order_relaxed), irp};
}

void IrpTracker::TouchLocked(PIRP irp, const Record& record, const char* routine) {
    if (record.state != IrpState::HandedBack || !VerifierAudits())
        return;
    const void* current = CurrentDriver();
    if (current != nullptr && current != record.handedBackTo)
        VerifierStop("IRP_TOUCHED_AFTER_HANDBACK",
                     "%s by %s on IRP %p after a completion routine of %s took it back with "
                     "STATUS_MORE_PROCESSING_REQUIRED",
                     routine, DriverName(current).c_str(), static_cast<void*>(irp),
                     DriverName(record.handedBackTo).c_str());
}

ULONGLONG IrpTracker::Dispatching(PIRP irp, PDEVICE_OBJECT device) {
    std::lock_guard lock(mutex_);
    Record& record = RecordOf(irp, "IoCallDriver");
    TouchLocked(irp, record, "IoCallDriver");
    if (record.state == IrpState::Completed)
        VerifierStop("IRP_USED_AFTER_COMPLETION", "IoCallDriver on IRP %p, which has completed",
                     static_cast<void*>(irp));
    const IrpState previous = record.state;
    record.state = IrpState::Dispatched;
    NoteTouchable(irp, record);
    // Locations used once this call takes the next one; a skipped location is used again, so
    // the later (lower) device wins a tie.
    const int depth = irp->StackCount - irp->CurrentLocation + 1;
    if (depth >= record.depth) {
        record.depth = depth;
        record.lowest = device;
    }
    // The location the dispatch routine gets. A new round of sends (an IRP allocated, reused
    // or taken back) begins: what was open at that location and below is over.
    const int location = irp->CurrentLocation - 1;
    if (previous == IrpState::Idle || previous == IrpState::HandedBack)
        DropSends(record, location);
    // The pending rule is a verifier's audit: without it no send is recorded (one recorded
    // before goes on to its end).
    if (!VerifierAudits())
        return 0;
    const UCHAR major = (irp->Tail.Overlay.CurrentStackLocation - 1)->MajorFunction;
    Send send{irp, device, major, location};
    for (ULONGLONG open : record.openSends)
        if (OpenSend(open).location == location)
            send.outer = open;
    const ULONGLONG id = RecordSend(send);
    if (send.outer == 0)
        record.openSends.push_back(id);
    return id;
}

IrpTracker::Send* IrpTracker::SendOf(ULONGLONG id) {
    const ULONGLONG slot = id & 0xFFFFFFFFu;
    if (slot >= sendSlots_.size() || sendSlots_[slot].id != id)
        return nullptr;
    return &sendSlots_[slot].send;
}

IrpTracker::Send& IrpTracker::OpenSend(ULONGLONG id) {
    return sendSlots_[id & 0xFFFFFFFFu].send;
}

ULONGLONG IrpTracker::RecordSend(const Send& send) {
    ULONGLONG slot;
    if (freeSendSlots_.empty()) {
        slot = sendSlots_.size();
        sendSlots_.emplace_back();
    } else {
        slot = freeSendSlots_.back();
        freeSendSlots_.pop_back();
    }
    const ULONGLONG id = nextSend_++ << 32 | slot;
    sendSlots_[slot] = {id, send};
    return id;
}

void IrpTracker::ForgetSend(ULONGLONG id) {
    const ULONGLONG slot = id & 0xFFFFFFFFu;
    sendSlots_[slot].id = 0;
    freeSendSlots_.push_back(static_cast<ULONG>(slot));
}

void IrpTracker::MarkedPending(PIRP irp) {
    std::lock_guard lock(mutex_);
    const Record& record = RecordOf(irp, "IoMarkIrpPending");
    TouchLocked(irp, record, "IoMarkIrpPending");
    NoteTouchable(irp, record);
    for (ULONGLONG open : record.openSends) {
        Send& send = OpenSend(open);
        if (send.location == irp->CurrentLocation)
            send.markedBy = CurrentDriver();
    }
}

void IrpTracker::DispatchReturned(ULONGLONG send, NTSTATUS status) {
    if (send == 0)
        return;
    std::lock_guard lock(mutex_);
    Send* entry = SendOf(send);
    if (entry == nullptr)
        return;
    if (entry->outer != 0) {
        // A nested send: the first to return STATUS_PENDING is the innermost one to do so.
        Send* outer = SendOf(entry->outer);
        if (status == STATUS_PENDING && outer != nullptr && outer->pendingFrom == nullptr)
            outer->pendingFrom = DriverOf(entry->device);
        ForgetSend(send);
        return;
    }
    entry->returned = true;
    entry->status = status;
    if (entry->completed)
        CheckPendingRule(*entry);
    if (entry->completed || entry->orphaned)
        ForgetSend(send);
}

void IrpTracker::LocationCompleted(PIRP irp, int location, bool markedPending) {
    std::lock_guard lock(mutex_);
    Record& record = RecordOf(irp, "IoCompleteRequest");
    std::erase_if(record.openSends, [&](ULONGLONG id) {
        Send& entry = OpenSend(id);
        if (entry.location > location)
            return false;
        if (entry.location < location) {
            // Completed above a driver that still had it: other rules speak for that.
            if (entry.returned)
                ForgetSend(id);
            else
                entry.orphaned = true;
            return true;
        }
        entry.completed = true;
        entry.markedPending = markedPending;
        if (entry.returned) {
            CheckPendingRule(entry);
            ForgetSend(id);
        }
        return true;
    });
}

void IrpTracker::DropSends(Record& record, int fromLocation) {
    std::erase_if(record.openSends, [&](ULONGLONG id) {
        Send& entry = OpenSend(id);
        if (entry.location > fromLocation)
            return false;
        if (entry.returned)
            ForgetSend(id);
        else
            entry.orphaned = true;
        return true;
    });
}

void IrpTracker::CheckPendingRule(const Send& send) {
    const void* driver = DriverOf(send.device);
    if (send.status == STATUS_PENDING && !send.markedPending)
        VerifierStop("IRP_PENDING_NOT_MARKED",
                     "the dispatch routine of %s returned STATUS_PENDING for IRP %p (major "
                     "0x%02X) without marking it pending (IoMarkIrpPending): the I/O manager "
                     "would never finish the request and its caller would wait for good",
                     DriverName(send.pendingFrom != nullptr ? send.pendingFrom : driver).c_str(),
                     static_cast<void*>(send.irp), send.major);
    if (send.status != STATUS_PENDING && send.markedPending)
        VerifierStop("IRP_MARKED_PENDING_NOT_RETURNED",
                     "the dispatch routine of %s marked IRP %p (major 0x%02X) pending "
                     "(IoMarkIrpPending) and returned status 0x%08X instead of STATUS_PENDING: "
                     "the I/O manager would finish the request twice",
                     DriverName(send.markedBy != nullptr ? send.markedBy : driver).c_str(),
                     static_cast<void*>(send.irp), send.major, static_cast<unsigned>(send.status));
}

const IrpTracker::Record& IrpTracker::AwaitCompletion(std::unique_lock<std::mutex>& lock, PIRP irp,
                                                      const char* routine) const {
    const std::thread::id self = std::this_thread::get_id();
    // Mostly nothing to wait for: the record the thread looked up last answers.
    if (const Record& record = RecordOf(irp, routine);
        record.state != IrpState::Completing || record.completer == self)
        return record;
    completionEnded_.wait(lock, [&] {
        const auto found = live_.find(irp);
        return found == live_.end() || found->second.state != IrpState::Completing ||
               found->second.completer == self;
    });
    return RecordOf(irp, routine);
}

IrpTracker::Record& IrpTracker::AwaitCompletion(std::unique_lock<std::mutex>& lock, PIRP irp,
                                                const char* routine) {
    return const_cast<Record&>(
        static_cast<const IrpTracker*>(this)->AwaitCompletion(lock, irp, routine));
}

ULONG IrpTracker::BeginCompletion(PIRP irp) {
    std::unique_lock lock(mutex_);
    TouchLocked(irp, RecordOf(irp, "IoCompleteRequest"), "IoCompleteRequest");
    Record& record = AwaitCompletion(lock, irp, "IoCompleteRequest");
    switch (record.state) {
    case IrpState::Completing:
        VerifierStop("IRP_COMPLETED_TWICE",
                     "IoCompleteRequest on IRP %p while its completion is running",
                     static_cast<void*>(irp));
    case IrpState::Completed:
        VerifierStop("IRP_COMPLETED_TWICE", "IoCompleteRequest on IRP %p, which has completed",
                     static_cast<void*>(irp));
    case IrpState::Idle:
        VerifierStop("IRP_NOT_SENT", "IoCompleteRequest on IRP %p, which no driver was sent",
                     static_cast<void*>(irp));
    case IrpState::Dispatched:
    case IrpState::HandedBack:
        break;
    }
    if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_ACQUIRE) != nullptr)
        VerifierStop("IRP_COMPLETED_WITH_CANCEL_ROUTINE",
                     "IoCompleteRequest on IRP %p with its cancel routine %p still set",
                     static_cast<void*>(irp), reinterpret_cast<void*>(irp->CancelRoutine));
    if (irp->IoStatus.Status == STATUS_PENDING)
        VerifierStop("IRP_COMPLETED_WITH_STATUS_PENDING",
                     "IoCompleteRequest on IRP %p with status STATUS_PENDING",
                     static_cast<void*>(irp));
    if (irp->CurrentLocation > irp->StackCount)
        VerifierStop("IRP_NOT_SENT", "IoCompleteRequest on IRP %p, which has no current location",
                     static_cast<void*>(irp));
    record.state = IrpState::Completing;
    record.completer = std::this_thread::get_id();
    // Never 0, which marks "not reused in a routine".
    record.completion = record.completion == ~ULONG{0} ? 1 : record.completion + 1;
    return record.completion;
}

void IrpTracker::HandBack(PIRP irp, ULONG completion, const void* driver) {
    std::lock_guard lock(mutex_);
    // The routine (or the thread it woke) may have freed the IRP already, or reused it and
    // sent it again; then it is no longer this completion's to record.
    const auto found = live_.find(irp);
    if (found != live_.end() && found->second.completion == completion &&
        found->second.state == IrpState::Completing) {
        found->second.state = IrpState::HandedBack;
        found->second.handedBackTo = driver;
        touchEpoch_.store(NewGeneration(), std::memory_order_release);
    }
    completionEnded_.notify_all();
}

void IrpTracker::ContinueCompletion(PIRP irp, ULONG completion) {
    std::lock_guard lock(mutex_);
    const Record& record = RecordOf(irp, "IoCompleteRequest");
    if (record.reusedIn == completion)
        VerifierStop("IRP_REUSED_WHILE_IN_USE",
                     "a completion routine reused IRP %p (IoReuseIrp) and let its completion go "
                     "on instead of returning STATUS_MORE_PROCESSING_REQUIRED",
                     static_cast<void*>(irp));
    if (record.completion != completion || record.state != IrpState::Completing)
        VerifierStop("IRP_COMPLETION_CONTINUED_AFTER_SEND",
                     "a completion routine sent IRP %p on and let its completion go on",
                     static_cast<void*>(irp));
}

void IrpTracker::EndCompletion(PIRP irp, ULONG completion) {
    IrpFinisher finisher;
    void* context;
    {
        std::lock_guard lock(mutex_);
        Record& record = RecordOf(irp, "IoCompleteRequest");
        if (record.completion != completion || record.state != IrpState::Completing)
            VerifierStop("IRP_COMPLETION_CONTINUED_AFTER_SEND",
                         "a completion routine sent IRP %p on and let its completion go on",
                         static_cast<void*>(irp));
        record.state = IrpState::Completed;
        completionEnded_.notify_all();
        finisher = record.finisher;
        context = record.finishContext;
        if (finisher == nullptr)
            VerifierStop("IRP_NOT_TAKEN_BACK",
                         "IRP %p allocated by %s completed to the top with no completion routine "
                         "taking it back (STATUS_MORE_PROCESSING_REQUIRED)",
                         static_cast<void*>(irp), DriverName(record.owner).c_str());
    }
    finisher(irp, context);
}

void IrpTracker::Reused(PIRP irp) {
    std::unique_lock lock(mutex_);
    TouchLocked(irp, RecordOf(irp, "IoReuseIrp"), "IoReuseIrp");
    Record& record = AwaitCompletion(lock, irp, "IoReuseIrp");
    if (record.state == IrpState::Dispatched)
        VerifierStop("IRP_REUSED_WHILE_IN_USE", "IoReuseIrp on IRP %p while a driver has it",
                     static_cast<void*>(irp));
    if (record.finisher != nullptr)
        VerifierStop("IRP_REUSED_WHILE_IN_USE", "IoReuseIrp on IRP %p, which the I/O manager owns",
                     static_cast<void*>(irp));
    if (record.state == IrpState::Completing) {
        // In a completion routine on the completing thread: the routine takes the IRP back,
        // provided no driver above still expects its completion.
        const auto* locations = reinterpret_cast<const IO_STACK_LOCATION*>(irp + 1);
        for (int n = irp->CurrentLocation; n >= 1 && n <= irp->StackCount; ++n)
            if (locations[n - 1].CompletionRoutine != nullptr)
                VerifierStop("IRP_REUSED_WHILE_IN_USE",
                             "IoReuseIrp on IRP %p in a completion routine while it still "
                             "completes up the stack (stack location %d has a completion "
                             "routine to run)",
                             static_cast<void*>(irp), n);
        record.reusedIn = record.completion;
    }
    record.state = IrpState::Idle;
    record.handedBackTo = nullptr;
    record.lowest = nullptr;
    record.depth = 0;
    DropSends(record, kAllLocations);
    NoteTouchable(irp, record);
}

void IrpTracker::CancelRoutineSet(PIRP irp, const void* driver) {
    std::lock_guard lock(mutex_);
    Record& record = RecordOf(irp, "IoSetCancelRoutine");
    TouchLocked(irp, record, "IoSetCancelRoutine");
    record.cancelOwner = driver;
    NoteTouchable(irp, record);
}

const void* IrpTracker::CancelRoutineOwner(PIRP irp) const {
    std::lock_guard lock(mutex_);
    return RecordOf(irp, "IoCancelIrp").cancelOwner;
}

const void* IrpTracker::Owner(PIRP irp) const {
    std::lock_guard lock(mutex_);
    return RecordOf(irp, "IoCompleteRequest").owner;
}

PDEVICE_OBJECT IrpTracker::LowestDevice(PIRP irp) const {
    std::lock_guard lock(mutex_);
    return RecordOf(irp, "LowestDevice").lowest;
}

IrpState IrpTracker::State(PIRP irp) const {
    std::unique_lock lock(mutex_);
    return AwaitCompletion(lock, irp, "State").state;
}

void IrpTracker::Free(PIRP irp, const char* routine) {
    std::unique_lock lock(mutex_);
    TouchLocked(irp, RecordOf(irp, routine), routine);
    Record& record = AwaitCompletion(lock, irp, routine);
    // Freeing in a completion routine (which then returns STATUS_MORE_PROCESSING_REQUIRED) is
    // allowed; freeing while a driver has the IRP is not.
    if (record.state == IrpState::Dispatched)
        VerifierStop("IRP_FREED_WHILE_IN_USE", "%s on IRP %p while a driver has it", routine,
                     static_cast<void*>(irp));
    if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_ACQUIRE) != nullptr)
        VerifierStop("IRP_FREED_WITH_CANCEL_ROUTINE", "%s on IRP %p with a cancel routine set",
                     routine, static_cast<void*>(irp));
    if (record.holds > 0) {
        record.freeRequested = true;
        return;
    }
    Release(irp, record);
}

void IrpTracker::Release(PIRP irp, Record& record) {
    const SIZE_T size = record.size;
    const bool completed = record.state == IrpState::Completed;
    DropSends(record, kAllLocations);
    live_.erase(irp);
    generation_ = NewGeneration(); // the threads' last records may name it
    touchEpoch_.store(NewGeneration(), std::memory_order_release);
    std::memset(irp, kFreedPattern, size);
    quarantine_.push_back({irp, completed});
    if (quarantine_.size() > kQuarantine) {
        ::operator delete(quarantine_.front().irp, kIrpAlignment);
        quarantine_.pop_front();
    }
}

std::size_t IrpTracker::CancelWhere(const std::function<bool(PIRP, PKTHREAD)>& select) {
    std::vector<PIRP> chosen;
    {
        std::lock_guard lock(mutex_);
        for (auto& [irp, record] : live_)
            if (record.state != IrpState::Completed && select(irp, record.thread)) {
                ++record.holds;
                chosen.push_back(irp);
            }
    }
    for (PIRP irp : chosen)
        IoCancelIrp(irp);
    std::lock_guard lock(mutex_);
    for (PIRP irp : chosen) {
        Record& record = live_.at(irp);
        if (--record.holds == 0 && record.freeRequested)
            Release(irp, record);
    }
    return chosen.size();
}

std::size_t IrpTracker::CountWhere(const std::function<bool(PIRP, PKTHREAD)>& select) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [irp, record] : live_)
        if (record.state != IrpState::Completed && select(irp, record.thread))
            ++count;
    return count;
}

std::size_t IrpTracker::CountForThread(PKTHREAD thread) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [irp, record] : live_)
        if (record.thread == thread && record.state != IrpState::Completed)
            ++count;
    return count;
}

std::size_t IrpTracker::CountOwnedBy(const void* owner) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [irp, record] : live_)
        if (record.owner == owner)
            ++count;
    return count;
}

std::size_t IrpTracker::LiveCount() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

} // namespace platform::kernel
