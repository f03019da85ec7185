// QXDEBUG, the trace library: per-process and per-thread trace settings in a table that every
// process of the machine shares (trace_layout.h), trace lines with a time, memory and thread
// prefix and a type tag, indentation of nested function traces, and three outputs: the
// debugger, the console and an appended log file (optionally rotating old logs at start).
// A thread traces between TraceInitEx and TraceTerminateThread. The library reports its own
// troubles to the debugger only ("QX:  ..."); a call that fails does nothing.
#pragma once

#include "panel/support/trace_layout.h"
#include "platform/win32/windows.h"

// Trace types: a line of type t is written only when the thread's level is at least t.
#define QX_TRACE_MSG 1
#define QX_TRACE_ERR 2
#define QX_TRACE_WRN 3
#define QX_TRACE_USR 4
#define QX_TRACE_INFO 5
#define QX_TRACE_IO 6
// Function traces (TraceFunction) enter and leave with this type.
#define QX_TRACE_FUNCTION 6

// Outputs.
#define QX_TRACE_TO_DEBUGGER 0x01
#define QX_TRACE_TO_CONSOLE 0x02
#define QX_TRACE_TO_FILE 0x04

// Prefix modes.
#define QX_TRACE_PREFIX_NONE 1
#define QX_TRACE_PREFIX_TIME 2
#define QX_TRACE_PREFIX_FULL 3

// Modes of TraceSetVerboseLevel and TraceTerminateThread.
#define QX_TRACE_ALL_THREADS 0
#define QX_TRACE_THIS_THREAD 1

// Formatted texts are cut to this many characters; so are whole lines.
inline constexpr int kTraceTextChars = 511;

// Attaches the calling thread: TRUE on success. The first attachment of a process applies the
// outputs, log path (rotating old logs when asked), level and context mask and writes a header;
// a later one applies them only with overwrite TRUE.
BOOL TraceInitEx(DWORD outputs, LPCWSTR logPath, BOOL rotate, int level, DWORD contextMask,
                 BOOL overwrite);
// Attaches a thread and applies the output settings; *attachedBefore tells whether the
// process had an attachment already.
BOOL TraceInitInternal(DWORD processId, DWORD threadId, DWORD outputs, LPCWSTR logPath, BOOL rotate,
                       BOOL overwrite, BOOL* attachedBefore);
// Detaches a thread; QX_TRACE_THIS_THREAD also frees its record once its last attachment
// goes. The process's last detachment frees the process's record, and the last process unmaps
// the table.
void TraceTerminateThread(DWORD threadId, int mode);
void TraceSetVerboseLevel(int level, int mode);
void TraceSetContextMask(DWORD mask);
// Whether a line of `type` and `mask` would be written for the thread (its record is looked up
// when none is given).
bool TraceIsOn(DWORD processId, DWORD threadId, int type, DWORD mask,
               const TraceThreadRecord* record);

// printf-style lines of the calling thread. The library adds no newline.
void TracePrintf(int type, DWORD mask, LPCWSTR format, ...);
// As TracePrintf, then one level deeper ("\ " before the text).
void TraceEnter(int type, DWORD mask, LPCWSTR format, ...);
// One level back, then the line ("/ " before the text).
void TraceLeave(int type, DWORD mask, LPCWSTR format, ...);

// The shared table mapped into the calling process, or null (reported).
BYTE* QXDEBUG_GM_GetProcessCachePtr();
// The process's record: found, or (create) made in the first free one. With check 1 a record
// without attachments is refused (reported).
TraceProcessRecord* QXDEBUG_GetProcInfoPtr(DWORD processId, int check, int create);

// Traces a function: entered at construction, left (with the seconds it took) at scope end,
// when the calling thread traces `type` and `mask`.
class TraceFunction {
public:
    TraceFunction(int type, DWORD mask, LPCWSTR function, LPCWSTR arguments = nullptr);
    ~TraceFunction();
    TraceFunction(const TraceFunction&) = delete;
    TraceFunction& operator=(const TraceFunction&) = delete;

private:
    bool on_ = false;
    DWORD mask_ = 0;
    DWORD start_ = 0;
    WCHAR name_[kTraceIndentUnits] = {};
};

// Attaches the thread that builds it and detaches it when destroyed.
class CQXTraceInit {
public:
    CQXTraceInit(int level, DWORD contextMask, DWORD outputs, LPCWSTR logPath, BOOL rotate);
    virtual ~CQXTraceInit();
    CQXTraceInit(const CQXTraceInit&) = delete;
    CQXTraceInit& operator=(const CQXTraceInit&) = delete;

private:
    int detachMode_ = QX_TRACE_THIS_THREAD;
};
