// Attaching and detaching threads, and the per-thread settings.
#include "panel/support/trace_internal.h"

using namespace qxdebug;

namespace {

constexpr int kCountLimit = 127; // the counters are signed 8-bit

constexpr const char16_t* kRule = u"-----------------------------------------------------------\n";
constexpr const char16_t* kHeading =
    u"--- QXDEBUG -----------------------------------------------\n";

void ReportThreadMissing(const CallPrefix& prefix, DWORD threadId, int active, bool warning) {
    if (active >= QXDEBUG_MAX_THREADS)
        Report(u"%s Thread %03X not found: Max. number of threads (%d) reached!!! \n", prefix.text,
               threadId, QXDEBUG_MAX_THREADS);
    else if (warning)
        Report(u"WARNING: %s Thread %03X not found: Currently %d threads are active!!!\n",
               prefix.text, threadId, active);
    else
        Report(u"%s Thread %03X not found: Currently %d threads are active!!!\n", prefix.text,
               threadId, active);
}

// Applies the outputs and the log file of an attachment.
void ApplyOutputs(TraceThreadRecord& thread, DWORD outputs, LPCWSTR logPath, BOOL rotate) {
    if ((outputs & QX_TRACE_TO_FILE) != 0 && (logPath == nullptr || logPath[0] == 0))
        outputs &= ~static_cast<DWORD>(QX_TRACE_TO_FILE);
    TraceStore(thread.outputs, static_cast<std::uint32_t>(outputs));
    if ((outputs & QX_TRACE_TO_FILE) == 0)
        return;
    // A longer path is cut to the record's room.
    StoreField(thread.logPath, kTraceLogPathUnits, logPath);
    if (rotate == TRUE) {
        WCHAR path[kTraceLogPathUnits];
        CopyField(path, kTraceLogPathUnits, thread.logPath, kTraceLogPathUnits);
        RotateLogs(path);
    }
}

} // namespace

BOOL TraceInitInternal(DWORD processId, DWORD threadId, DWORD outputs, LPCWSTR logPath, BOOL rotate,
                       BOOL overwrite, BOOL* attachedBefore) {
    const CallPrefix prefix(processId, threadId, u"TraceInitInternal");
    const TableUse use;
    // Under the lock, so that two threads of the process attaching at once make one record.
    LockProcess();
    TraceProcessRecord* process = QXDEBUG_GetProcInfoPtr(processId, 0, 1);
    if (process == nullptr) {
        UnlockProcess();
        return FALSE;
    }
    TraceThreadRecord* thread = FindThreadRecord(processId, threadId, 0, 1);
    if (thread == nullptr) {
        ReportThreadMissing(prefix, threadId, ActiveThreads(*process), false);
        UnlockProcess();
        return FALSE;
    }
    const int processCount = TraceLoadCount(process->referenceCount);
    const int threadCount = TraceLoadCount(thread->referenceCount);
    // One more attachment must not wrap either counter.
    if (processCount >= kCountLimit || threadCount >= kCountLimit) {
        Report(u"%s Too many attachments: Process %d / Thread %d (max. %d)!!!\n", prefix.text,
               processCount, threadCount, kCountLimit);
        if (threadCount <= 0)
            ResetThreadRecord(*thread, 0); // made for this attachment
        UnlockProcess();
        return FALSE;
    }
    const bool before = processCount > 0;
    if ((!before && threadCount <= 0) || overwrite == TRUE)
        ApplyOutputs(*thread, outputs, logPath, rotate);
    TraceStoreCount(thread->referenceCount, (threadCount < 0 ? 0 : threadCount) + 1);
    TraceStoreCount(process->referenceCount, (processCount < 0 ? 0 : processCount) + 1);
    if (attachedBefore != nullptr)
        *attachedBefore = before ? TRUE : FALSE;
    UnlockProcess();
    return TRUE;
}

BOOL TraceInitEx(DWORD outputs, LPCWSTR logPath, BOOL rotate, int level, DWORD contextMask,
                 BOOL overwrite) {
    const TableUse use;
    const DWORD processId = GetCurrentProcessId();
    const DWORD threadId = GetCurrentThreadId();
    Report(u"%03X-%03X %s\n", processId, threadId, u"TraceInitEx");
    BOOL before = FALSE;
    if (!TraceInitInternal(processId, threadId, outputs, logPath, rotate, overwrite, &before))
        return FALSE;
    const CallPrefix prefix(processId, threadId, u"TraceInitEx");
    Report(u"%s\n", prefix.text);
    if (!before)
        Report(u"%s QXDEBUG Version %d: #Processes=%d #Threads=%d Memory=%d KB\n", prefix.text,
               QXDEBUG_VERSION, QXDEBUG_MAX_PROCESSES, QXDEBUG_MAX_THREADS,
               static_cast<int>(kTraceProcessCacheSize / 1024));
    const TraceProcessRecord* process = QXDEBUG_GetProcInfoPtr(processId, 1, 0);
    const TraceThreadRecord* thread = FindThreadRecord(processId, threadId, 1, 0);
    if (process == nullptr || thread == nullptr)
        return FALSE;
    const int processCount = TraceLoadCount(process->referenceCount);
    const int threadCount = TraceLoadCount(thread->referenceCount);
    Report(u"%s Reference count - Process %d -> %d / Thread  %d -> %d\n", prefix.text,
           processCount - 1, processCount, threadCount - 1, threadCount);
    if (overwrite == TRUE) {
        TraceSetVerboseLevel(level, QX_TRACE_ALL_THREADS);
        TraceSetContextMask(contextMask);
    }
    if (before) {
        TraceFunction function(7, 0xFFFFFFFF, u"TraceInitEx");
        TracePrintf(7, 0xFFFFFFFF, kHeading);
        TracePrintf(7, 0xFFFFFFFF,
                    u"QXDEBUG: Another thread (0x%x) has already attached to QXDEBUG\n", threadId);
        TracePrintf(
            7, 0xFFFFFFFF,
            overwrite == TRUE
                ? u"QXDEBUG: -> Debug parameters are overwritten by the new thread!\n"
                : u"QXDEBUG: -> Debug parameters are ignored. Current settings are kept!\n");
        TracePrintf(7, 0xFFFFFFFF, kRule);
        return TRUE;
    }
    TraceSetVerboseLevel(level, QX_TRACE_ALL_THREADS);
    TraceSetContextMask(contextMask);
    WCHAR path[kTraceLogPathUnits];
    CopyField(path, kTraceLogPathUnits, thread->logPath, kTraceLogPathUnits);
    WCHAR date[128];
    FormatDate(date, 128);
    TracePrintf(QX_TRACE_MSG, 0xFFFFFFFF, kHeading);
    TracePrintf(QX_TRACE_MSG, 0xFFFFFFFF, u"Logfile       = %s    \n", path);
    TracePrintf(QX_TRACE_MSG, 0xFFFFFFFF, u"Date          = %s\n", date);
    TracePrintf(QX_TRACE_MSG, 0xFFFFFFFF, u"Debug level   = %d    \n", level);
    TracePrintf(QX_TRACE_MSG, 0xFFFFFFFF, u"Context flags = 0x%08X\n", contextMask);
    TracePrintf(QX_TRACE_MSG, 0xFFFFFFFF, kRule);
    return TRUE;
}

namespace {

// Takes one attachment of a thread away; true when it was the process's last. Runs under the
// process's lock: detaching threads change the same counters (and attaching ones read them).
bool Detach(const CallPrefix& prefix, DWORD processId, DWORD threadId, int mode) {
    TraceProcessRecord* process = QXDEBUG_GetProcInfoPtr(processId, 1, 0);
    if (process == nullptr)
        return false;
    TraceThreadRecord* thread = FindThreadRecord(processId, threadId, 1, 0);
    if (thread == nullptr) {
        ReportThreadMissing(prefix, threadId, ActiveThreads(*process), true);
        return false;
    }
    const int processCount = TraceLoadCount(process->referenceCount);
    const int threadCount = TraceLoadCount(thread->referenceCount);
    // A record without attachments (a thread detached once too often) must not take away the
    // attachments of other threads.
    if (threadCount <= 0) {
        Report(u"%s Thread %03X is not attached!\n", prefix.text, threadId);
        return false;
    }
    Report(u"%s Reference count - Process %d -> %d / Thread  %d -> %d\n", prefix.text, processCount,
           processCount - 1, threadCount, threadCount - 1);
    TraceStoreCount(thread->referenceCount, threadCount - 1);
    TraceStoreCount(process->referenceCount, processCount - 1);
    if (threadCount == 1) {
        if (mode == QX_TRACE_THIS_THREAD)
            ResetThreadRecord(*thread, 0);
        Report(u"%s Last reference for this thread was removed!\n", prefix.text);
    }
    if (processCount - 1 != 0)
        return false;
    for (TraceThreadRecord& record : process->threads)
        ResetThreadRecord(record, 0);
    TraceStore(process->processId, 0u);
    Report(u"%s Last reference for this process was removed!\n", prefix.text);
    return true;
}

} // namespace

void TraceTerminateThread(DWORD threadId, int mode) {
    const TableUse use;
    const DWORD processId = GetCurrentProcessId();
    const CallPrefix prefix(processId, threadId, u"TraceTerminateThread");
    Report(u"%s\n", prefix.text);
    LockProcess();
    const bool last = Detach(prefix, processId, threadId, mode);
    UnlockProcess();
    if (!last)
        return;
    const auto* records =
        reinterpret_cast<const TraceProcessRecord*>(QXDEBUG_GM_GetProcessCachePtr());
    if (records == nullptr)
        return;
    for (int i = 0; i < QXDEBUG_MAX_PROCESSES; ++i)
        if (TraceLoadCount(records[i].referenceCount) != 0)
            return;
    Report(u"%s Last process was removed!\n", prefix.text);
    if (!ReleaseTable())
        Report(u"%s ERROR: Global memory could no be freed!\n", prefix.text);
}

void TraceSetVerboseLevel(int level, int mode) {
    Report(u"%s(%d)\n", u"TraceSetVerboseLevel", level);
    const TableUse use;
    const DWORD processId = GetCurrentProcessId();
    TraceProcessRecord* process = QXDEBUG_GetProcInfoPtr(processId, 1, 0);
    if (process == nullptr)
        return;
    if (mode == QX_TRACE_THIS_THREAD) {
        if (TraceThreadRecord* thread = FindThreadRecord(processId, GetCurrentThreadId(), 1, 0)) {
            TraceStore(thread->verboseLevel, static_cast<std::int32_t>(level));
            return;
        }
    }
    for (TraceThreadRecord& thread : process->threads)
        if (TraceLoad(thread.threadId) != 0)
            TraceStore(thread.verboseLevel, static_cast<std::int32_t>(level));
}

void TraceSetContextMask(DWORD mask) {
    const TableUse use;
    const DWORD processId = GetCurrentProcessId();
    if (TraceThreadRecord* thread = FindThreadRecord(processId, GetCurrentThreadId(), 1, 0))
        TraceStore(thread->contextMask, static_cast<std::uint32_t>(mask));
}

CQXTraceInit::CQXTraceInit(int level, DWORD contextMask, DWORD outputs, LPCWSTR logPath,
                           BOOL rotate) {
    detachMode_ = QX_TRACE_THIS_THREAD;
    TraceInitEx(outputs, logPath, rotate, level, contextMask, FALSE);
}

CQXTraceInit::~CQXTraceInit() {
    TraceTerminateThread(GetCurrentThreadId(), detachMode_);
}
