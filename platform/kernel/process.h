// Processes of the machine. The system process owns the kernel threads and the kernel handle
// table; each user-mode program runs as a user process (created by the Win32 stand-in) with
// its own id, handle table, user memory and threads. A thread belongs to the process
// recorded in its scheduler context slot (none: the system process). Process exit closes
// every handle of the process, so files get their cleanup and close requests; each thread
// that leaves its process has its pending I/O cancelled first.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/handle_table.h"
#include "platform/kernel/ob.h"
#include "platform/kernel/user_memory.h"
#include "platform/sched/dispatcher.h"

namespace platform::kernel {

class Process {
public:
    Process(ULONG_PTR id, std::u16string imageName, bool is32Bit, bool system);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    ULONG_PTR Id() const { return id_; }
    const std::u16string& ImageName() const { return imageName_; }
    bool Is32Bit() const { return is32Bit_; }
    bool IsSystem() const { return system_; }
    HandleTable& Handles() { return handles_; }
    UserMemory& Memory() { return memory_; }
    // Signalled when the process has exited.
    sched::ProcessObject& Dispatcher() { return dispatcher_; }

    bool Exiting() const;
    NTSTATUS ExitStatus() const;
    std::vector<PKTHREAD> Threads() const;

private:
    friend class ProcessManager;

    sched::ProcessObject dispatcher_{};
    const ULONG_PTR id_;
    const std::u16string imageName_;
    const bool is32Bit_;
    const bool system_;
    HandleTable handles_;
    UserMemory memory_;
    mutable std::mutex mutex_;
    std::vector<PKTHREAD> threads_;
    bool exiting_ = false;
    NTSTATUS exitStatus_ = STATUS_PENDING;
};

class ProcessManager {
public:
    ProcessManager() = default;
    ~ProcessManager();
    ProcessManager(const ProcessManager&) = delete;
    ProcessManager& operator=(const ProcessManager&) = delete;

    // The system process (always the same object; its handle table holds kernel handles).
    static Process& System();

    // A new user process, referenced once for the caller (ObDereferenceObject when done).
    PEPROCESS Create(std::u16string_view imageName, bool is32Bit);
    // The calling (scheduler) thread joins a user process. The process must not be exiting.
    NTSTATUS AttachCurrentThread(PEPROCESS process);
    // The calling thread leaves its process as it exits: its pending I/O is cancelled and
    // waited for first.
    void DetachCurrentThread();
    // Ends a process: every handle is closed (in the calling thread, attached to the
    // process), its user memory is unmapped, and it is signalled. Its threads must have left
    // it. Terminating an exited process does nothing.
    void Terminate(PEPROCESS process, NTSTATUS exitStatus);
    // Terminates every user process (machine shutdown).
    void TerminateAll();
    // The live user process with that id, referenced, or null.
    PEPROCESS Find(ULONG_PTR id);
    std::vector<PEPROCESS> UserProcesses();

    // Called for each thread that leaves its process (the I/O manager cancels its requests).
    void SetThreadExitHook(std::function<void(PKTHREAD)> hook);
    // Runs the thread-exit work for a thread outside any user process (kernel threads, test
    // threads): its pending I/O is cancelled and waited for.
    void RunThreadExit(PKTHREAD thread);

private:
    mutable std::mutex mutex_;
    std::vector<PEPROCESS> processes_; // live user processes, each referenced once
    ULONG_PTR nextId_ = 8;
    std::function<void(PKTHREAD)> threadExit_;
};

// Process attachment, as KeStackAttachProcess: the calling thread runs in another process's
// context (its handle table and user memory) until the scope ends. Null attaches nothing.
class ProcessAttach {
public:
    explicit ProcessAttach(PEPROCESS process);
    ~ProcessAttach();
    ProcessAttach(const ProcessAttach&) = delete;
    ProcessAttach& operator=(const ProcessAttach&) = delete;

private:
    PEPROCESS previous_;
    bool active_;
};

// The process a thread belongs to (none recorded: the system process).
PEPROCESS ProcessOfThread(PKTHREAD thread);
// A thread object for a scheduler thread, so that handles can name it (waits on a thread
// handle end at its exit). `release` runs when the object's last reference goes; the
// caller holds one reference.
PETHREAD CreateThreadObject(PKTHREAD thread, std::function<void()> release);

} // namespace platform::kernel

struct KAPC_STATE {
    PEPROCESS Process;
    ULONG_PTR Reserved[5];
};
using PKAPC_STATE = KAPC_STATE*;
using PRKAPC_STATE = KAPC_STATE*;

PEPROCESS PsGetCurrentProcess();
PEPROCESS IoGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
HANDLE PsGetProcessId(PEPROCESS Process);
PETHREAD PsGetCurrentThread();
HANDLE PsGetCurrentThreadId();
// The recorded priority of a thread (the scheduler does not use priorities).
KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
VOID KeStackAttachProcess(PRKPROCESS Process, PRKAPC_STATE ApcState);
VOID KeUnstackDetachProcess(PRKAPC_STATE ApcState);
