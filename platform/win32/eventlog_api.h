// Event sources: programs write entries into the machine's event log under a source name,
// with the message id of the source's message file and insertion strings; the text a reader
// sees is the message file's text with the strings inserted (event_message.h).
#pragma once

#include "platform/win32/minwindef.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

using PSID = PVOID;

// A handle of its own kind (not a kernel handle), for DeregisterEventSource. Only the local
// machine's log exists (ERROR_INVALID_PARAMETER for a server name or no source name).
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);
// ERROR_INVALID_HANDLE for a handle RegisterEventSourceW did not give; ERROR_INVALID_PARAMETER
// for an unknown type, a missing string or data pointer, a string over 31839 characters or
// more than 61440 bytes of data.
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);
