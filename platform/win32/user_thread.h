// A thread of a program: a scheduler thread that joins its process, runs its body, records
// its exit code and leaves the process (its pending I/O is cancelled then). Its thread
// object (the kernel's) is what thread handles name and wait for; it is signalled when the
// thread has ended. User APCs queued to it run in its alertable waits.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/process.h"
#include "platform/sched/thread.h"
#include "platform/win32/minwinbase.h"

namespace platform::win32 {

class Process;

// Thrown by ExitThread and ExitProcess to end the calling thread; caught where the thread
// started.
struct ThreadExitRequest {
    DWORD code;
    bool exitProcess;
};

class UserThread {
public:
    // Starts a thread of `process`. *handle (when given) receives a handle with full access in
    // the calling process. 0, or ERROR_ACCESS_DENIED when the process is ending.
    static DWORD Create(const std::shared_ptr<Process>& process, std::function<DWORD()> body,
                        bool mainThread, bool suspended, HANDLE* handle, DWORD* threadId);
    // The calling thread's record, or null for a thread that is not a program's.
    static UserThread* Current();

    ~UserThread();
    UserThread(const UserThread&) = delete;
    UserThread& operator=(const UserThread&) = delete;

    PKTHREAD KernelThread() { return &thread_->Object(); }
    Process& Owner() { return *process_; }
    bool Finished();
    // Waits for the thread to end (never called by the thread itself).
    void Join();

    // Starts a suspended thread; returns the previous suspend count (0 when not suspended).
    DWORD Resume();

    void QueueApc(PAPCFUNC routine, ULONG_PTR parameter);
    // Runs the APCs queued to the calling thread; returns how many ran.
    static ULONG DeliverApcs();

    // Ends the thread where it is, as its process's exit does to its other threads: its
    // user-mode waits end (and it starts no new one); the thread ends at the first of them,
    // or on its way back from a call into the kernel. A thread inside a kernel-mode wait
    // finishes that first.
    void Terminate();
    // The calling program thread ends here when it is being ended; otherwise nothing.
    static void EndIfTerminated();
    // Ends the calling program thread here with its process's exit code: it leaves its
    // process as at its end (its I/O is cancelled, its mutexes abandoned), and the rest of
    // its stack never runs, its destructors included.
    [[noreturn]] static void EndHere();

private:
    UserThread(std::shared_ptr<Process> process, std::function<DWORD()> body, bool mainThread,
               bool suspended);
    void Main();

    std::shared_ptr<Process> process_;
    std::function<DWORD()> body_;
    const bool mainThread_;
    std::mutex mutex_;
    bool suspended_;
    sched::Event go_{}; // set when the body may run
    std::deque<std::pair<PAPCFUNC, ULONG_PTR>> apcs_;
    std::unique_ptr<sched::Thread> thread_;
};

} // namespace platform::win32
