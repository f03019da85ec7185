// What the trace library's parts share: the calling process's own state (its view of the
// shared table and the lock that serialises its attachments), record lookup and reset,
// diagnostics, and bounded copies out of the shared table.
#pragma once

#include <cstddef>

#include "panel/support/trace.h"

namespace qxdebug {

// Reports a diagnostic of the library to the debugger: "QX:  " and the formatted text.
void Report(LPCWSTR format, ...);
// "%03X-%03X <function>()" with the ids, the start of most diagnostics.
struct CallPrefix {
    CallPrefix(DWORD processId, DWORD threadId, LPCWSTR function);
    WCHAR text[64];
};

// The calling process's thread records, or null when it has no record (or the table is not
// mapped). No creation, no diagnostics.
TraceProcessRecord* FindProcessRecord(DWORD processId);
// A thread's record: the process looked up (check, create) as QXDEBUG_GetProcInfoPtr does,
// then the thread; with create the first free record is taken for it, inheriting the settings
// of the process's first thread record when that one is in use. Null when there is none.
TraceThreadRecord* FindThreadRecord(DWORD processId, DWORD threadId, int check, int create);
void ResetThreadRecord(TraceThreadRecord& record, DWORD threadId);
// Thread records of the process in use.
int ActiveThreads(const TraceProcessRecord& process);

// The lock that serialises the attachments of the calling process's threads.
void LockProcess();
void UnlockProcess();

// Held by every call of the library while it reads or writes the table: the calling process's
// view stays mapped until the last such call of any of its threads has returned.
class TableUse {
public:
    TableUse();
    ~TableUse();
    TableUse(const TableUse&) = delete;
    TableUse& operator=(const TableUse&) = delete;
};

// Unmaps the table from the calling process, which holds a TableUse; false when the view or the
// mapping could not be released. While another thread of the process is inside the library the
// view stays: the last one to leave unmaps it, unless a record of the table is referenced
// again by then.
bool ReleaseTable();

// Copies a string field of the shared table (at most `fieldUnits` units, terminated or not)
// into `dest` of `destUnits`, always terminated; the length copied.
std::size_t CopyField(WCHAR* dest, std::size_t destUnits, const WCHAR* field,
                      std::size_t fieldUnits);
// Sets a string field from a string, cut to the field and terminated.
void StoreField(WCHAR* field, std::size_t fieldUnits, const WCHAR* text);

// Moves the logs of `path` one generation on: the tenth is deleted, each other renamed to the
// next number ("VORN.Log" -> "VORN01.Log" ... "VORN09.Log" -> "VORN10.Log").
void RotateLogs(const WCHAR* path);
// The current date as the log header shows it ("Monday - 01. January 2024").
void FormatDate(WCHAR* text, std::size_t units);

} // namespace qxdebug
