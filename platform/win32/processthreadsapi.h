// Processes and threads of the machine's programs. Thread and process handles are kernel
// object handles of the calling process; a thread handle is signalled when the thread has
// ended, a process handle when the process has exited. Ids are the machine's. See
// subsystem.h for how programs start and end.
#pragma once

#include "platform/kernel/ob.h"
#include "platform/win32/minwinbase.h"

#define STILL_ACTIVE 259

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define THREAD_SET_CONTEXT 0x0010
#define THREAD_SUSPEND_RESUME 0x0002

#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000
#define DEBUG_PROCESS 0x00000001
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define IDLE_PRIORITY_CLASS 0x00000040
#define HIGH_PRIORITY_CLASS 0x00000080
#define REALTIME_PRIORITY_CLASS 0x00000100
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000

#define STARTF_USESHOWWINDOW 0x00000001

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// The pseudo-handles of the calling process (-1) and thread (-2); closing them does nothing.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
DWORD GetProcessId(HANDLE Process);
DWORD GetThreadId(HANDLE Thread);

// A new thread of the calling program running lpStartAddress(lpParameter); its return value
// is the thread's exit code. Flags: CREATE_SUSPENDED, STACK_SIZE_PARAM_IS_A_RESERVATION
// (the stack size is not modelled). Only a program's threads create threads.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);
// Ends the calling thread with an exit code (the thread's stack is unwound).
[[noreturn]] void ExitThread(DWORD dwExitCode);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// Returns the previous suspend count: 1 for a thread created suspended, then 0.
DWORD ResumeThread(HANDLE hThread);
// The THREAD_PRIORITY_* values; recorded only (the scheduler does not use priorities).
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);
// Queues a user APC; it runs in the thread's next alertable wait or sleep, which then
// returns WAIT_IO_COMPLETION.
DWORD QueueUserAPC(PAPCFUNC pfnAPC, HANDLE hThread, ULONG_PTR dwData);

// Ends the calling program: the calling thread's stack is unwound, the process waits for its
// other threads, then closes its handles and is signalled with the exit code.
[[noreturn]] void ExitProcess(UINT uExitCode);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Starts a registered program: the image is the application name, or else the program name
// of the command line (a file name or a full path; ".exe" is assumed without an extension).
// CREATE_SUSPENDED holds the main thread until ResumeThread. ERROR_FILE_NOT_FOUND for an
// image the machine does not know.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
// ERROR_INVALID_PARAMETER for an id that names no running program.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// The calling program's command line (an empty string outside every program).
LPWSTR GetCommandLineW();
