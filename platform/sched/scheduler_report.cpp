// What the scheduler tells about its threads: in deadlock and livelock reports, to tests,
// and to the pool's check that freed memory holds nothing the scheduler still links.
#include <cstdint>
#include <cstdio>

#include "platform/kernel/verifier.h"
#include "platform/sched/scheduler.h"

namespace platform::sched {
namespace {

// Ticks are 100 ns units, so the remainder is padded to seven digits to keep its place value:
// 10,000 ticks (1 ms) print as "0.0010000 s".
std::string FormatTime(LONGLONG ticks) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%07lld s",
                  static_cast<long long>(ticks / kTicksPerSecond),
                  static_cast<long long>(ticks % kTicksPerSecond));
    return text;
}

// An object with no name, or an empty one, is told apart by its address. The name is appended
// through std::string, so its length is not bound by the small detail buffer.
std::string DescribeObject(const DispatcherHeader* object) {
    std::string text = ObjectTypeName(object->Type);
    char detail[64];
    if (object->Name != nullptr && object->Name[0] != '\0')
        text += " \"" + std::string(object->Name) + "\"";
    else {
        std::snprintf(detail, sizeof detail, " at %p", static_cast<const void*>(object));
        text += detail;
    }
    std::snprintf(detail, sizeof detail, " (signal state %ld)",
                  static_cast<long>(object->SignalState));
    return text + detail;
}

// The range is half open: with begin 0x1000 and size 0x10, 0x100F is inside and 0x1010 is not.
// Testing p >= b first keeps the subtraction from wrapping, and no end address is computed that
// could overflow. A size of 0 contains nothing.
bool Inside(const void* pointer, const void* begin, std::size_t size) {
    const auto p = reinterpret_cast<std::uintptr_t>(pointer);
    const auto b = reinterpret_cast<std::uintptr_t>(begin);
    return p >= b && p - b < size;
}

} // namespace

std::string Scheduler::DescribeThreadLocked(const ThreadObject* thread) const {
    if (!thread->waiting_)
        return "running";
    std::string text;
    // An observer waits with no blocks, so without this branch it would be reported as waiting for
    // time to pass.
    if (thread->observing_) {
        text = std::string("drives the machine (") + thread->reason_ + ") until " +
               FormatTime(thread->observeLimit_);
        return text;
    }
    text = std::string("waits in ") + (thread->reason_ ? thread->reason_ : "a wait") + " for ";
    if (thread->blockCount_ == 0)
        text += "time to pass";
    for (ULONG i = 0; i < thread->blockCount_; ++i) {
        if (i > 0)
            text += thread->waitType_ == WaitType::All ? " and " : " or ";
        text += DescribeObject(thread->blocks_[i].Object);
    }
    if (thread->timeout_.Inserted)
        text += ", deadline " + FormatTime(thread->timeout_.Due);
    if (thread->alertable_)
        text += ", alertable";
    return text;
}

std::string Scheduler::DescribeThreadsLocked() const {
    std::string text;
    char line[64];
    for (const ThreadObject* thread : threads_) {
        std::snprintf(line, sizeof line, "  thread %lu ", static_cast<unsigned long>(thread->id_));
        text += line;
        text += "\"" + thread->name_ + "\": " + DescribeThreadLocked(thread) + "\n";
    }
    return text;
}

// The lock is held for the whole walk, so the reports show one moment. They carry copies of the
// strings and stay usable after the threads are gone.
std::vector<ThreadReport> Scheduler::Threads() {
    Guard guard(mutex_);
    std::vector<ThreadReport> reports;
    for (const ThreadObject* thread : threads_)
        reports.push_back(
            {thread->id_, thread->name_, thread->waiting_, DescribeThreadLocked(thread)});
    return reports;
}

// Takes the lock itself. Code that already holds it must call DescribeThreadsLocked, because the
// mutex is not recursive.
std::string Scheduler::DescribeThreads() {
    Guard guard(mutex_);
    return DescribeThreadsLocked();
}

void Scheduler::ReportDeadlock() {
    kernel::VerifierStop("SCHEDULER_DEADLOCK",
                         "every thread of the machine is blocked and no deadline is pending "
                         "(time %s)\n%s",
                         FormatTime(NowLocked()).c_str(), DescribeThreadsLocked().c_str());
}

std::string Scheduler::DescribeLiveObjectsLocked(const void* begin, std::size_t size) const {
    std::string text;
    char line[96];
    timers_.ForEach([&](const TimerLink* link) {
        // Links of the other kinds belong to a thread's own wait, not to a timer object, and are
        // passed over.
        if (link->Kind == TimerLinkKind::Timer && Inside(link->Owner, begin, size)) {
            std::snprintf(line, sizeof line, "an armed timer at %p; ", link->Owner);
            text += line;
        }
    });
    for (const ThreadObject* thread : threads_) {
        // The blocks count only while the thread waits; otherwise whatever blocks_ still holds is
        // ignored.
        for (ULONG i = 0; thread->waiting_ && i < thread->blockCount_; ++i)
            if (Inside(thread->blocks_[i].Object, begin, size))
                text += "thread \"" + thread->name_ + "\" waits on " +
                        DescribeObject(thread->blocks_[i].Object) + "; ";
        // A held mutant is linked here even when no thread waits on it, so the wait blocks alone
        // would miss it. The list is circular and ends on returning to its head inside the thread.
        for (const ListEntry* link = thread->mutants_.Flink; link != &thread->mutants_;
             link = link->Flink) {
            // The list runs through the OwnerLink member, so its offset is taken off to get the
            // start of the mutant.
            const void* mutant = reinterpret_cast<const char*>(link) - offsetof(Mutant, OwnerLink);
            if (Inside(mutant, begin, size)) {
                std::snprintf(line, sizeof line, "a mutex at %p held by thread ", mutant);
                text += line + ("\"" + thread->name_ + "\"; ");
            }
        }
    }
    return text;
}

} // namespace platform::sched
