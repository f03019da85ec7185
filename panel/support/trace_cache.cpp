// The shared table: mapping it into a process, the process's own state, and finding, making
// and resetting process and thread records.
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "panel/support/trace_internal.h"
#include "platform/win32/crt_stdio.h"

namespace qxdebug {
namespace {

// The library's own state in one process. On this machine several programs can run this code
// in one address space, so the state is kept per process id; each entry holds a marker event
// with a name of its own, which goes with the program, so that an entry left by a program that
// ended still attached is recognised and dropped.
struct ProcessState {
    DWORD processId = 0; // 0: free
    HANDLE marker = nullptr;
    WCHAR markerName[64] = {};
    HANDLE mapping = nullptr;
    BYTE* view = nullptr;
    CRITICAL_SECTION lock;
    // Calls of the process's threads inside the library (TableUse), and a release of the view
    // left to the last of them.
    int users = 0;
    bool releasePending = false;
};

constexpr std::size_t kMaxStates = 64;
std::mutex gStatesMutex;
ProcessState gStates[kMaxStates];
std::atomic<unsigned> gGeneration{0};

bool Alive(const ProcessState& state) {
    HANDLE marker = OpenEventW(SYNCHRONIZE, FALSE, state.markerName);
    if (marker == nullptr)
        return false;
    CloseHandle(marker);
    return true;
}

// The calling process's state (made when `create`), or null. Caller holds gStatesMutex.
ProcessState* StateLocked(bool create) {
    const DWORD self = GetCurrentProcessId();
    ProcessState* free = nullptr;
    for (ProcessState& state : gStates) {
        if (state.processId == self) {
            if (Alive(state))
                return &state;
            // Left by a program that ended: its handles and view went with it.
            state.processId = 0;
            state.marker = state.mapping = nullptr;
            state.view = nullptr;
            state.users = 0;
            state.releasePending = false;
        }
        if (state.processId == 0 && free == nullptr)
            free = &state;
    }
    if (!create || free == nullptr)
        return nullptr;
    _snwprintf_s(free->markerName, _TRUNCATE, u"QXDEBUG_PROCESS_%u_%u", self,
                 gGeneration.fetch_add(1) + 1);
    free->marker = CreateEventW(nullptr, TRUE, FALSE, free->markerName);
    if (free->marker == nullptr)
        return nullptr;
    free->processId = self;
    InitializeCriticalSection(&free->lock);
    return free;
}

TraceProcessRecord* Records() {
    return reinterpret_cast<TraceProcessRecord*>(QXDEBUG_GM_GetProcessCachePtr());
}

} // namespace

void Report(LPCWSTR format, ...) {
    WCHAR text[kTraceIndentUnits] = u"QX:  ";
    const std::size_t prefix = wcslen(text);
    va_list args;
    va_start(args, format);
    _vsnwprintf_s(text + prefix, kTraceIndentUnits - prefix, _TRUNCATE, format, args);
    va_end(args);
    OutputDebugStringW(text);
}

CallPrefix::CallPrefix(DWORD processId, DWORD threadId, LPCWSTR function) {
    _snwprintf_s(text, _TRUNCATE, u"%03X-%03X %s()", processId, threadId, function);
}

TraceProcessRecord* FindProcessRecord(DWORD processId) {
    TraceProcessRecord* records = nullptr;
    {
        std::lock_guard lock(gStatesMutex);
        const ProcessState* state = StateLocked(false);
        if (state == nullptr || state->view == nullptr)
            return nullptr;
        records = reinterpret_cast<TraceProcessRecord*>(state->view);
    }
    for (int i = 0; i < QXDEBUG_MAX_PROCESSES; ++i)
        if (TraceLoad(records[i].processId) == processId)
            return &records[i];
    return nullptr;
}

void ResetThreadRecord(TraceThreadRecord& record, DWORD threadId) {
    TraceStore(record.magic, kTraceThreadMagic);
    TraceStore(record.threadId, static_cast<std::uint32_t>(threadId));
    TraceStore(record.workingSetKb, 0);
    record.indentation[0] = 0;
    TraceStore(record.outputs, 0u);
    TraceStore(record.prefixMode, kTraceDefaultPrefixMode);
    TraceStore(record.contextMask, 0u);
    TraceStore(record.verboseLevel, 0);
    TraceStoreCount(record.referenceCount, 0);
    record.logPath[0] = 0;
}

int ActiveThreads(const TraceProcessRecord& process) {
    int active = 0;
    for (const TraceThreadRecord& thread : process.threads)
        if (TraceLoad(thread.threadId) != 0)
            ++active;
    return active;
}

TraceThreadRecord* FindThreadRecord(DWORD processId, DWORD threadId, int check, int create) {
    TraceProcessRecord* process = QXDEBUG_GetProcInfoPtr(processId, check, create);
    if (process == nullptr || threadId == 0)
        return nullptr;
    for (TraceThreadRecord& thread : process->threads)
        if (TraceLoad(thread.threadId) == threadId)
            return &thread;
    if (!create)
        return nullptr;
    for (TraceThreadRecord& thread : process->threads) {
        if (TraceLoad(thread.threadId) != 0)
            continue;
        ResetThreadRecord(thread, threadId);
        const TraceThreadRecord& first = process->threads[0];
        if (&thread != &first && TraceLoad(first.threadId) != 0) {
            TraceStore(thread.outputs, TraceLoad(first.outputs));
            TraceStore(thread.prefixMode, TraceLoad(first.prefixMode));
            TraceStore(thread.contextMask, TraceLoad(first.contextMask));
            TraceStore(thread.verboseLevel, TraceLoad(first.verboseLevel));
            TraceStore(thread.workingSetKb, TraceLoad(first.workingSetKb));
            CopyField(thread.logPath, kTraceLogPathUnits, first.logPath, kTraceLogPathUnits);
        }
        return &thread;
    }
    return nullptr;
}

namespace {

// The calling process's attachment lock (made with its state when `create`), or null.
CRITICAL_SECTION* ProcessLock(bool create) {
    std::lock_guard guard(gStatesMutex);
    ProcessState* state = StateLocked(create);
    return state != nullptr ? &state->lock : nullptr;
}

} // namespace

void LockProcess() {
    if (CRITICAL_SECTION* lock = ProcessLock(true))
        EnterCriticalSection(lock);
}

void UnlockProcess() {
    if (CRITICAL_SECTION* lock = ProcessLock(false))
        LeaveCriticalSection(lock);
}

namespace {

bool ReleaseLocked(ProcessState& state) {
    bool released = true;
    if (state.view != nullptr && !UnmapViewOfFile(state.view))
        released = false;
    if (state.mapping != nullptr && !CloseHandle(state.mapping))
        released = false;
    state.view = nullptr;
    state.mapping = nullptr;
    state.releasePending = false;
    return released;
}

bool AnyRecordReferenced(const BYTE* view) {
    const auto* records = reinterpret_cast<const TraceProcessRecord*>(view);
    for (int i = 0; i < QXDEBUG_MAX_PROCESSES; ++i)
        if (TraceLoadCount(records[i].referenceCount) != 0)
            return true;
    return false;
}

} // namespace

TableUse::TableUse() {
    std::lock_guard guard(gStatesMutex);
    if (ProcessState* state = StateLocked(true))
        ++state->users;
}

TableUse::~TableUse() {
    std::lock_guard guard(gStatesMutex);
    ProcessState* state = StateLocked(false);
    if (state == nullptr || state->users <= 0)
        return;
    if (--state->users != 0 || !state->releasePending)
        return;
    // The release another thread asked for while this one was inside; a thread that attached
    // meanwhile keeps the view.
    if (state->view != nullptr && AnyRecordReferenced(state->view))
        state->releasePending = false;
    else if (!ReleaseLocked(*state))
        Report(u"ERROR: Global memory could no be freed!\n");
}

bool ReleaseTable() {
    std::lock_guard guard(gStatesMutex);
    ProcessState* state = StateLocked(false);
    if (state == nullptr)
        return true;
    if (state->users > 1) {
        state->releasePending = true;
        return true;
    }
    return ReleaseLocked(*state);
}

std::size_t CopyField(WCHAR* dest, std::size_t destUnits, const WCHAR* field,
                      std::size_t fieldUnits) {
    if (destUnits == 0)
        return 0;
    std::size_t length = 0;
    while (length < fieldUnits && length + 1 < destUnits && field[length] != 0) {
        dest[length] = field[length];
        ++length;
    }
    dest[length] = 0;
    return length;
}

void StoreField(WCHAR* field, std::size_t fieldUnits, const WCHAR* text) {
    std::size_t length = 0;
    while (text != nullptr && length + 1 < fieldUnits && text[length] != 0) {
        field[length] = text[length];
        ++length;
    }
    field[length] = 0;
}

} // namespace qxdebug

using namespace qxdebug;

BYTE* QXDEBUG_GM_GetProcessCachePtr() {
    std::lock_guard guard(gStatesMutex);
    ProcessState* state = StateLocked(true);
    if (state == nullptr) {
        Report(u"QXDEBUG_GM_GetProcessCachePtr(): ERROR: Could not create file mapping object.");
        return nullptr;
    }
    if (state->view != nullptr)
        return state->view;
    WCHAR name[64];
    _snwprintf_s(name, _TRUNCATE, QXDEBUG_PROCESS_CACHE_NAME_FORMAT, QXDEBUG_VERSION);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(kTraceProcessCacheSize), name);
    if (mapping == nullptr) {
        Report(u"QXDEBUG_GM_GetProcessCachePtr(): ERROR: Could not create file mapping object.");
        return nullptr;
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (view == nullptr) {
        Report(u"QXDEBUG_GM_GetProcessCachePtr(): ERROR: Could not map view of file.");
        CloseHandle(mapping);
        return nullptr;
    }
    if (!existed)
        std::memset(view, 0, kTraceProcessCacheSize);
    state->mapping = mapping;
    state->view = view;
    return view;
}

TraceProcessRecord* QXDEBUG_GetProcInfoPtr(DWORD processId, int check, int create) {
    const TableUse use;
    TraceProcessRecord* records = Records();
    if (records == nullptr || processId == 0)
        return nullptr;
    for (int i = 0; i < QXDEBUG_MAX_PROCESSES; ++i) {
        TraceProcessRecord& process = records[i];
        if (TraceLoad(process.processId) != processId)
            continue;
        if (check == 1 && TraceLoadCount(process.referenceCount) <= 0) {
            Report(u"QXDEBUG_GetProcInfoPtr() - ERROR function called before "
                   u"TraceInitInternal()\n");
            return nullptr;
        }
        return &process;
    }
    if (!create)
        return nullptr;
    for (int i = 0; i < QXDEBUG_MAX_PROCESSES; ++i) {
        TraceProcessRecord& process = records[i];
        // Another process may take the same free record at the same moment: only one claim
        // succeeds, the other looks further.
        if (!TraceClaim(process.processId, 0u, static_cast<std::uint32_t>(processId)))
            continue;
        TraceStoreCount(process.referenceCount, 0);
        for (TraceThreadRecord& thread : process.threads)
            ResetThreadRecord(thread, 0);
        return &process;
    }
    return nullptr;
}
