// The thread and process routines of the Win32 interface.
#include <cerrno>

#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"
#include "platform/win32/command_line.h"
#include "platform/win32/object_access.h"
#include "platform/win32/process.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_thread.h"
#include "platform/win32/winerror.h"

using platform::win32::CallerMode;
using platform::win32::ObjectReference;
using platform::win32::Subsystem;
using platform::win32::UserThread;

namespace {

std::shared_ptr<platform::win32::Process> CallerProgram(const char* routine) {
    auto process = Subsystem::Current().CurrentProcess();
    if (!process)
        platform::kernel::VerifierStop("WIN32_CALL_OUTSIDE_PROGRAM",
                                       "%s called by a thread that belongs to no program", routine);
    return process;
}

HANDLE StartThread(std::function<DWORD()> body, DWORD flags, LPDWORD threadId) {
    if ((flags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE handle = nullptr;
    DWORD id = 0;
    const DWORD error = UserThread::Create(CallerProgram("CreateThread"), std::move(body), false,
                                           (flags & CREATE_SUSPENDED) != 0, &handle, &id);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    if (threadId != nullptr)
        *threadId = id;
    return handle;
}

// The thread behind a handle (or the pseudo-handle), referenced.
using ThreadReference = ObjectReference<KTHREAD>;
using ProcessReference = ObjectReference<EPROCESS>;

bool ValidPriority(int priority) {
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void EndThread(DWORD code, bool exitProcess, const char* routine) {
    if (UserThread::Current() == nullptr)
        platform::kernel::VerifierStop("WIN32_CALL_OUTSIDE_PROGRAM",
                                       "%s called by a thread that belongs to no program", routine);
    throw platform::win32::ThreadExitRequest{code, exitProcess};
}

} // namespace

HANDLE GetCurrentProcess() {
    return NtCurrentProcess();
}

HANDLE GetCurrentThread() {
    return NtCurrentThread();
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(PsGetCurrentThreadId()));
}

DWORD GetProcessId(HANDLE Process) {
    ProcessReference process(Process, PROCESS_QUERY_LIMITED_INFORMATION, *PsProcessType);
    return process ? static_cast<DWORD>(process->Id()) : 0;
}

DWORD GetThreadId(HANDLE Thread) {
    ThreadReference thread(Thread, THREAD_QUERY_INFORMATION, *PsThreadType);
    return thread ? thread->Id() : 0;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return StartThread([=] { return lpStartAddress(lpParameter); }, dwCreationFlags, lpThreadId);
}

std::uintptr_t _beginthreadex(void* security, unsigned stack_size,
                              _beginthreadex_proc_type start_address, void* arglist,
                              unsigned initflag, unsigned* thrdaddr) {
    if (start_address == nullptr) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD id = 0;
    HANDLE handle =
        StartThread([=] { return static_cast<DWORD>(start_address(arglist)); }, initflag, &id);
    if (handle == nullptr) {
        errno = EAGAIN;
        return 0;
    }
    if (thrdaddr != nullptr)
        *thrdaddr = id;
    return reinterpret_cast<std::uintptr_t>(handle);
}

void _endthreadex(unsigned retval) {
    EndThread(retval, false, "_endthreadex");
}

void ExitThread(DWORD dwExitCode) {
    EndThread(dwExitCode, false, "ExitThread");
}

void ExitProcess(UINT uExitCode) {
    EndThread(uExitCode, true, "ExitProcess");
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    ThreadReference thread(hThread, THREAD_QUERY_INFORMATION, *PsThreadType);
    if (!thread)
        return FALSE;
    const bool ended = platform::kernel::CurrentScheduler().ReadState(thread->Object()) > 0;
    *lpExitCode = ended ? thread->ExitCode() : STILL_ACTIVE;
    return TRUE;
}

DWORD ResumeThread(HANDLE hThread) {
    ThreadReference thread(hThread, THREAD_SUSPEND_RESUME, *PsThreadType);
    if (!thread)
        return static_cast<DWORD>(-1);
    auto record = Subsystem::Current().FindThread(thread.Get());
    return record ? record->Resume() : 0;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    if (!ValidPriority(nPriority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ThreadReference thread(hThread, THREAD_SET_INFORMATION, *PsThreadType);
    if (!thread)
        return FALSE;
    KeSetPriorityThread(thread.Get(), nPriority);
    return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
    ThreadReference thread(hThread, THREAD_QUERY_INFORMATION, *PsThreadType);
    return thread ? KeQueryPriorityThread(thread.Get()) : THREAD_PRIORITY_ERROR_RETURN;
}

DWORD QueueUserAPC(PAPCFUNC pfnAPC, HANDLE hThread, ULONG_PTR dwData) {
    if (pfnAPC == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ThreadReference thread(hThread, THREAD_SET_CONTEXT, *PsThreadType);
    if (!thread)
        return 0;
    auto record = Subsystem::Current().FindThread(thread.Get());
    if (!record || record->Finished()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    record->QueueApc(pfnAPC, dwData);
    return 1;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    ProcessReference process(hProcess, PROCESS_QUERY_LIMITED_INFORMATION, *PsProcessType);
    if (!process)
        return FALSE;
    // A running process reports STATUS_PENDING, which is STILL_ACTIVE.
    *lpExitCode = static_cast<DWORD>(process->ExitStatus());
    return TRUE;
}

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
    if ((lpApplicationName == nullptr && lpCommandLine == nullptr) ||
        lpProcessInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::win32::ProcessStart start;
    start.image = lpApplicationName != nullptr
                      ? std::u16string(lpApplicationName)
                      : platform::win32::ProgramOfCommandLine(lpCommandLine);
    start.commandLine =
        lpCommandLine != nullptr ? std::u16string(lpCommandLine) : u"\"" + start.image + u"\"";
    start.suspended = (dwCreationFlags & CREATE_SUSPENDED) != 0;
    auto& subsystem = Subsystem::Current();
    if (subsystem.Images().Find(start.image) == nullptr &&
        start.image.find(u'.') == std::u16string::npos)
        start.image += u".exe";
    std::shared_ptr<platform::win32::Process> process;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    const DWORD error = subsystem.StartProcess(start, &process, &thread, &threadId);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    HANDLE handle = nullptr;
    ObOpenObjectByPointer(process->KernelProcess(), bInheritHandles ? OBJ_INHERIT : 0, nullptr,
                          PROCESS_ALL_ACCESS, *PsProcessType, UserMode, &handle);
    *lpProcessInformation = PROCESS_INFORMATION{handle, thread, process->Id(), threadId};
    return TRUE;
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    PEPROCESS process = platform::kernel::Kernel::Current().Processes().Find(dwProcessId);
    if (process == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE handle = nullptr;
    const NTSTATUS status =
        ObOpenObjectByPointer(process, bInheritHandle ? OBJ_INHERIT : 0, nullptr, dwDesiredAccess,
                              *PsProcessType, UserMode, &handle);
    ObDereferenceObject(process);
    if (!NT_SUCCESS(status)) {
        platform::win32::SetLastNtStatus(status);
        return nullptr;
    }
    return handle;
}

LPWSTR GetCommandLineW() {
    static WCHAR empty[1] = {0};
    auto* subsystem = Subsystem::TryCurrent();
    auto process = subsystem != nullptr ? subsystem->CurrentProcess() : nullptr;
    if (!process)
        return empty;
    return const_cast<LPWSTR>(process->CommandLine().c_str());
}
