// Writing trace lines: the filter, the prefix of each mode, indentation of nested function
// traces, and the three outputs.
#include <cstdarg>

#include "panel/support/trace_internal.h"
#include "platform/win32/crt_file.h"
#include "platform/win32/psapi.h"

using namespace qxdebug;

namespace {

enum class Nesting { None, Enter, Leave };

const WCHAR* TagOf(int type) {
    switch (type) {
    case QX_TRACE_MSG:
        return u"MSG ";
    case QX_TRACE_ERR:
        return u"ERR ";
    case QX_TRACE_WRN:
        return u"WRN ";
    case QX_TRACE_USR:
        return u"USR ";
    case QX_TRACE_IO:
        return u"I_O ";
    default:
        return u"    ";
    }
}

// Appends as much of `text` as fits into the line (kTraceIndentUnits with the terminator).
void Append(WCHAR* line, const WCHAR* text) {
    wcsncat_s(line, kTraceIndentUnits, text, _TRUNCATE);
}

int WorkingSetKb() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return static_cast<int>(counters.WorkingSetSize / 1024);
}

void WritePrefix(WCHAR* line, TraceThreadRecord& thread, DWORD processId, DWORD threadId) {
    const std::int32_t mode = TraceLoad(thread.prefixMode);
    if (mode == QX_TRACE_PREFIX_NONE)
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    WCHAR time[32];
    _snwprintf_s(time, _TRUNCATE, u"%d:%02d:%02d.%03d", now.wHour, now.wMinute, now.wSecond,
                 now.wMilliseconds);
    WCHAR prefix[96];
    if (mode == QX_TRACE_PREFIX_TIME) {
        _snwprintf_s(prefix, _TRUNCATE, u"%s 0x???: ", time);
    } else {
        const int workingSet = WorkingSetKb();
        const int before = TraceLoad(thread.workingSetKb);
        TraceStore(thread.workingSetKb, static_cast<std::int32_t>(workingSet));
        if (workingSet != before)
            _snwprintf_s(prefix, _TRUNCATE, u"%s %7dK(%+9d) %03X-%03X: ", time, workingSet,
                         workingSet - before, processId, threadId);
        else
            _snwprintf_s(prefix, _TRUNCATE, u"%s                     %03X-%03X: ", time, processId,
                         threadId);
    }
    Append(line, prefix);
}

void Output(const TraceThreadRecord& thread, const WCHAR* line) {
    const std::uint32_t outputs = TraceLoad(thread.outputs);
    if ((outputs & QX_TRACE_TO_DEBUGGER) != 0)
        OutputDebugStringW(line);
    if ((outputs & QX_TRACE_TO_CONSOLE) != 0)
        wprintf(u"%s", line);
    if ((outputs & QX_TRACE_TO_FILE) != 0) {
        WCHAR path[kTraceLogPathUnits];
        CopyField(path, kTraceLogPathUnits, thread.logPath, kTraceLogPathUnits);
        if (FILE* file = _wfopen(path, u"ac"); file != nullptr) {
            fputws(line, file);
            fclose(file);
        }
    }
}

void WriteLine(int type, DWORD mask, Nesting nesting, LPCWSTR format, va_list args) {
    const TableUse use;
    const DWORD processId = GetCurrentProcessId();
    const DWORD threadId = GetCurrentThreadId();
    TraceThreadRecord* thread = FindThreadRecord(processId, threadId, 0, 0);
    if (thread == nullptr || !TraceIsOn(processId, threadId, type, mask, thread))
        return;
    WCHAR text[kTraceIndentUnits];
    _vsnwprintf_s(text, kTraceIndentUnits, _TRUNCATE, format, args);

    // The indentation is read within its room whatever another process left there.
    WCHAR indentation[kTraceIndentUnits];
    std::size_t depth =
        CopyField(indentation, kTraceIndentUnits, thread->indentation, kTraceIndentUnits);
    if (nesting == Nesting::Leave && depth > 0)
        indentation[--depth] = 0;
    WCHAR body[kTraceIndentUnits];
    CopyField(body, kTraceIndentUnits, indentation, kTraceIndentUnits);
    Append(body, nesting == Nesting::Enter ? u"\\ " : nesting == Nesting::Leave ? u"/ " : u" ");
    Append(body, text);
    // Deeper nesting than the room holds keeps the deepest indentation.
    if (nesting == Nesting::Enter && depth + 1 < kTraceIndentUnits) {
        indentation[depth++] = u'|';
        indentation[depth] = 0;
    }
    if (nesting != Nesting::None)
        StoreField(thread->indentation, kTraceIndentUnits, indentation);

    WCHAR line[kTraceIndentUnits] = {};
    WritePrefix(line, *thread, processId, threadId);
    Append(line, TagOf(type));
    Append(line, body);
    Output(*thread, line);
}

} // namespace

bool TraceIsOn(DWORD processId, DWORD threadId, int type, DWORD mask,
               const TraceThreadRecord* record) {
    const TableUse use;
    if (record == nullptr)
        record = FindThreadRecord(processId, threadId, 0, 0);
    if (record == nullptr)
        return false;
    return TraceLoad(record->verboseLevel) >= type &&
           (mask & TraceLoad(record->contextMask)) != 0 && TraceLoad(record->outputs) != 0 &&
           TraceLoad(record->prefixMode) != 0;
}

void TracePrintf(int type, DWORD mask, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(type, mask, Nesting::None, format, args);
    va_end(args);
}

void TraceEnter(int type, DWORD mask, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(type, mask, Nesting::Enter, format, args);
    va_end(args);
}

void TraceLeave(int type, DWORD mask, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(type, mask, Nesting::Leave, format, args);
    va_end(args);
}

TraceFunction::TraceFunction(int type, DWORD mask, LPCWSTR function, LPCWSTR arguments) {
    if (!TraceIsOn(GetCurrentProcessId(), GetCurrentThreadId(), type, mask, nullptr))
        return;
    on_ = true;
    mask_ = mask;
    start_ = timeGetTime();
    StoreField(name_, kTraceIndentUnits, function);
    if (arguments != nullptr)
        TraceEnter(QX_TRACE_FUNCTION, mask_, u"%s(%s)\n", name_, arguments);
    else
        TraceEnter(QX_TRACE_FUNCTION, mask_, u"%s()\n", name_);
}

TraceFunction::~TraceFunction() {
    if (!on_)
        return;
    // Seconds with three decimals, from whole milliseconds.
    const DWORD elapsed = timeGetTime() - start_;
    TraceLeave(QX_TRACE_FUNCTION, mask_, u"%s() (%u.%03u sec)\n", name_, elapsed / 1000,
               elapsed % 1000);
}
