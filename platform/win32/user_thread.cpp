#include "platform/win32/user_thread.h"

#include "platform/base/wide_string.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_process.h"
#include "platform/win32/winerror.h"

namespace platform::win32 {
namespace {
thread_local UserThread* tCurrent = nullptr;
} // namespace

UserThread::UserThread(std::shared_ptr<Process> process, std::function<DWORD()> body,
                       bool mainThread, bool suspended)
    : process_(std::move(process)), body_(std::move(body)), mainThread_(mainThread),
      suspended_(suspended) {
    sched::InitializeEvent(&go_, true, false);
    go_.Header.Name = "thread start";
}

UserThread::~UserThread() = default;

DWORD UserThread::Create(const std::shared_ptr<Process>& process, std::function<DWORD()> body,
                         bool mainThread, bool suspended, HANDLE* handle, DWORD* threadId) {
    auto& subsystem = Subsystem::Current();
    subsystem.ReapThreads();
    std::shared_ptr<UserThread> thread(
        new UserThread(process, std::move(body), mainThread, suspended));
    if (!process->ThreadStarting(thread))
        return ERROR_ACCESS_DENIED;
    const std::string name =
        base::ToUtf8(process->MainImage().FileName()) + (mainThread ? " main" : " thread");
    UserThread* raw = thread.get();
    thread->thread_ =
        std::make_unique<sched::Thread>(kernel::CurrentScheduler(), name, [raw] { raw->Main(); });
    PKTHREAD object = thread->KernelThread();
    // The object keeps the record (and the scheduler's thread record inside it) while a
    // handle or the subsystem names it.
    kernel::CreateThreadObject(object, [keep = thread]() mutable { keep.reset(); });
    subsystem.AddThread(thread);
    if (threadId != nullptr)
        *threadId = object->Id();
    NTSTATUS status = STATUS_SUCCESS;
    if (handle != nullptr)
        status = ObOpenObjectByPointer(object, 0, nullptr, THREAD_ALL_ACCESS, *PsThreadType,
                                       UserMode, handle);
    // The body runs once the thread object exists (and, when created suspended, once resumed).
    if (!suspended)
        kernel::CurrentScheduler().SetEvent(&thread->go_);
    return RtlNtStatusToDosError(status);
}

UserThread* UserThread::Current() {
    return tCurrent;
}

void UserThread::Main() {
    tCurrent = this;
    const auto started =
        kernel::CurrentScheduler().WaitOne(&go_.Header, std::nullopt, "thread start", true);
    DWORD code = 0;
    bool exitProcess = false;
    const NTSTATUS attached =
        started.status == sched::WaitStatus::Terminated
            ? STATUS_THREAD_IS_TERMINATING // ended before it ran (still suspended)
            : kernel::Kernel::Current().Processes().AttachCurrentThread(process_->KernelProcess());
    if (attached == STATUS_THREAD_IS_TERMINATING) {
        code = process_->EndingCode();
    } else if (!NT_SUCCESS(attached)) {
        code = RtlNtStatusToDosError(attached);
    } else {
        try {
            code = body_();
            exitProcess = mainThread_;
        } catch (const ThreadExitRequest& request) {
            code = request.code;
            exitProcess = request.exitProcess;
        }
    }
    // The record's thread member is assigned by the creator, possibly after this thread
    // started; the thread's own scheduler record is reached directly.
    sched::Scheduler::CurrentThread()->SetExitCode(code);
    body_ = nullptr;
    Subsystem::Current().NotifyThreadExit();
    process_->ThreadEnding(this, code, exitProcess);
    tCurrent = nullptr;
}

void UserThread::Terminate() {
    kernel::CurrentScheduler().Terminate(KernelThread());
}

void UserThread::EndIfTerminated() {
    UserThread* self = tCurrent;
    if (self != nullptr && kernel::CurrentScheduler().Terminating(self->KernelThread()))
        EndHere();
}

void UserThread::EndHere() {
    UserThread* self = tCurrent;
    if (self == nullptr)
        kernel::VerifierStop("THREAD_NOT_A_PROGRAMS", "a thread outside every program is ended");
    const DWORD code = self->process_->EndingCode();
    sched::Scheduler::CurrentThread()->SetExitCode(code);
    Subsystem::Current().NotifyThreadExit();
    self->process_->ThreadEnding(self, code, false);
    tCurrent = nullptr;
    kernel::CurrentScheduler().EndHere();
}

bool UserThread::Finished() {
    return kernel::CurrentScheduler().ReadState(KernelThread()->Object()) > 0;
}

void UserThread::Join() {
    thread_->Join();
}

DWORD UserThread::Resume() {
    std::lock_guard lock(mutex_);
    if (!suspended_)
        return 0;
    suspended_ = false;
    kernel::CurrentScheduler().SetEvent(&go_);
    return 1;
}

void UserThread::QueueApc(PAPCFUNC routine, ULONG_PTR parameter) {
    {
        std::lock_guard lock(mutex_);
        apcs_.emplace_back(routine, parameter);
    }
    kernel::CurrentScheduler().Alert(KernelThread());
}

ULONG UserThread::DeliverApcs() {
    UserThread* self = tCurrent;
    if (self == nullptr)
        return 0;
    ULONG delivered = 0;
    for (;;) {
        std::pair<PAPCFUNC, ULONG_PTR> apc;
        {
            std::lock_guard lock(self->mutex_);
            if (self->apcs_.empty())
                return delivered;
            apc = self->apcs_.front();
            self->apcs_.pop_front();
        }
        apc.first(apc.second);
        ++delivered;
    }
}

} // namespace platform::win32
