#include "platform/kernel/process.h"

#include <algorithm>

#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"
#include "platform/sched/scheduler.h"

namespace platform::kernel {
namespace {

thread_local PEPROCESS tAttached = nullptr;

void DeleteProcess(PVOID) {}

DISPATCHER_HEADER* ProcessWaitable(PVOID object) {
    return &static_cast<Process*>(object)->Dispatcher().Header;
}

DISPATCHER_HEADER* ThreadWaitable(PVOID object) {
    return static_cast<PKTHREAD>(object)->Object();
}

} // namespace

OBJECT_TYPE ProcessObjectType = {
    "Process",
    PROCESS_ALL_ACCESS,
    {STANDARD_RIGHTS_READ | PROCESS_QUERY_INFORMATION, STANDARD_RIGHTS_WRITE,
     STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, PROCESS_ALL_ACCESS},
    nullptr,
    DeleteProcess,
    ProcessWaitable,
};

OBJECT_TYPE ThreadObjectType = {
    "Thread",
    THREAD_ALL_ACCESS,
    {STANDARD_RIGHTS_READ | THREAD_QUERY_INFORMATION, STANDARD_RIGHTS_WRITE,
     STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, THREAD_ALL_ACCESS},
    nullptr,
    nullptr,
    ThreadWaitable,
};

namespace {
POBJECT_TYPE gProcessType = &ProcessObjectType;
POBJECT_TYPE gThreadType = &ThreadObjectType;
} // namespace

Process::Process(ULONG_PTR id, std::u16string imageName, bool is32Bit, bool system)
    : id_(id), imageName_(std::move(imageName)), is32Bit_(is32Bit), system_(system),
      handles_(system) {
    sched::InitializeProcess(&dispatcher_);
    dispatcher_.Header.Name = "process";
}

bool Process::Exiting() const {
    std::lock_guard lock(mutex_);
    return exiting_;
}

NTSTATUS Process::ExitStatus() const {
    std::lock_guard lock(mutex_);
    return exitStatus_;
}

std::vector<PKTHREAD> Process::Threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

Process& ProcessManager::System() {
    static Process* system = [] {
        auto* process = new Process(4, u"System", false, true);
        // Never deleted: it keeps one reference of its own for good.
        Objects().Adopt(&ProcessObjectType, process, sizeof(Process), [] {});
        return process;
    }();
    return *system;
}

ProcessManager::~ProcessManager() {
    TerminateAll();
}

void ProcessManager::TerminateAll() {
    for (PEPROCESS process : UserProcesses()) {
        Terminate(process, STATUS_PROCESS_IS_TERMINATING);
        ObDereferenceObject(process);
    }
}

PEPROCESS ProcessManager::Create(std::u16string_view imageName, bool is32Bit) {
    ULONG_PTR id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_;
        nextId_ += 4;
    }
    auto* process = new Process(id, std::u16string(imageName), is32Bit, false);
    Objects().Adopt(&ProcessObjectType, process, sizeof(Process), [process] { delete process; });
    ObReferenceObject(process); // the manager's own reference while the process is live
    std::lock_guard lock(mutex_);
    processes_.push_back(process);
    return process;
}

NTSTATUS ProcessManager::AttachCurrentThread(PEPROCESS process) {
    PKTHREAD thread = KeGetCurrentThread();
    if (thread == nullptr)
        VerifierStop("THREAD_NOT_REGISTERED",
                     "a thread that is no scheduler thread joins process %lu",
                     static_cast<unsigned long>(process->Id()));
    ObjectOf(process, "AttachCurrentThread");
    {
        std::lock_guard lock(process->mutex_);
        if (process->exiting_)
            return STATUS_PROCESS_IS_TERMINATING;
        process->threads_.push_back(thread);
    }
    ObReferenceObject(process); // the thread's reference
    thread->SetContext(process);
    return STATUS_SUCCESS;
}

void ProcessManager::DetachCurrentThread() {
    PKTHREAD thread = KeGetCurrentThread();
    if (thread == nullptr)
        return;
    auto* process = static_cast<PEPROCESS>(thread->Context());
    RunThreadExit(thread);
    if (process == nullptr)
        return;
    {
        std::lock_guard lock(process->mutex_);
        auto& threads = process->threads_;
        threads.erase(std::remove(threads.begin(), threads.end(), thread), threads.end());
    }
    thread->SetContext(nullptr);
    ObDereferenceObject(process);
}

void ProcessManager::RunThreadExit(PKTHREAD thread) {
    std::function<void(PKTHREAD)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = threadExit_;
    }
    if (hook)
        hook(thread);
}

void ProcessManager::SetThreadExitHook(std::function<void(PKTHREAD)> hook) {
    std::lock_guard lock(mutex_);
    threadExit_ = std::move(hook);
}

void ProcessManager::Terminate(PEPROCESS process, NTSTATUS exitStatus) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "process exit at IRQL %u", KeGetCurrentIrql());
    {
        std::lock_guard lock(process->mutex_);
        if (process->exiting_)
            return;
        if (!process->threads_.empty())
            VerifierStop("PROCESS_EXIT_WITH_THREADS",
                         "process %lu exits while %zu of its threads have not left it",
                         static_cast<unsigned long>(process->id_), process->threads_.size());
        process->exiting_ = true;
        process->exitStatus_ = exitStatus;
    }
    {
        ProcessAttach attach(process);
        for (HANDLE handle : process->handles_.Handles())
            if (ObjectHeader* object = process->handles_.Remove(handle))
                CloseObjectHandle(process, object);
    }
    process->memory_.UnmapAll();
    CurrentScheduler().SignalForever(&process->dispatcher_.Header);
    bool listed = false;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find(processes_.begin(), processes_.end(), process);
        if (found != processes_.end()) {
            processes_.erase(found);
            listed = true;
        }
    }
    if (listed)
        ObDereferenceObject(process);
}

PEPROCESS ProcessManager::Find(ULONG_PTR id) {
    std::lock_guard lock(mutex_);
    for (PEPROCESS process : processes_)
        if (process->Id() == id) {
            ObReferenceObject(process);
            return process;
        }
    return nullptr;
}

std::vector<PEPROCESS> ProcessManager::UserProcesses() {
    std::lock_guard lock(mutex_);
    for (PEPROCESS process : processes_)
        ObReferenceObject(process);
    return processes_;
}

ProcessAttach::ProcessAttach(PEPROCESS process)
    : previous_(tAttached), active_(process != nullptr) {
    if (active_)
        tAttached = process;
}

ProcessAttach::~ProcessAttach() {
    if (active_)
        tAttached = previous_;
}

PEPROCESS ProcessOfThread(PKTHREAD thread) {
    if (thread != nullptr && thread->Context() != nullptr)
        return static_cast<PEPROCESS>(thread->Context());
    return &ProcessManager::System();
}

PETHREAD CreateThreadObject(PKTHREAD thread, std::function<void()> release) {
    Objects().Adopt(&ThreadObjectType, thread, 0, std::move(release));
    return thread;
}

} // namespace platform::kernel

using namespace platform::kernel;

POBJECT_TYPE* PsProcessType = &gProcessType;
POBJECT_TYPE* PsThreadType = &gThreadType;

PEPROCESS PsGetCurrentProcess() {
    if (tAttached != nullptr)
        return tAttached;
    return ProcessOfThread(KeGetCurrentThread());
}

PEPROCESS IoGetCurrentProcess() {
    return PsGetCurrentProcess();
}

HANDLE PsGetCurrentProcessId() {
    return PsGetProcessId(PsGetCurrentProcess());
}

HANDLE PsGetProcessId(PEPROCESS Process) {
    return reinterpret_cast<HANDLE>(Process->Id());
}

PETHREAD PsGetCurrentThread() {
    return KeGetCurrentThread();
}

HANDLE PsGetCurrentThreadId() {
    PKTHREAD thread = KeGetCurrentThread();
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(thread == nullptr ? 0 : thread->Id()));
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
    return Thread->Priority();
}

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
    const KPRIORITY old = Thread->Priority();
    Thread->SetPriority(Priority);
    return old;
}

VOID KeStackAttachProcess(PRKPROCESS Process, PRKAPC_STATE ApcState) {
    ApcState->Process = tAttached;
    tAttached = Process;
}

VOID KeUnstackDetachProcess(PRKAPC_STATE ApcState) {
    tAttached = ApcState->Process;
}
