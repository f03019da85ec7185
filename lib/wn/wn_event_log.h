// The service's event log: an event-source handle that writes information and error entries
// under the message ids of wn_event_messages.h, and the installation and removal of the event
// source in the registry.
#pragma once

#include "lib/wn/wn_event_messages.h"
#include "platform/win32/windows.h"

class WnEventLogHandle {
public:
    WnEventLogHandle() = default;
    virtual ~WnEventLogHandle() = default;
    WnEventLogHandle(const WnEventLogHandle&) = delete;
    WnEventLogHandle& operator=(const WnEventLogHandle&) = delete;

    virtual DWORD Close() = 0;
    HANDLE Get() const { return handle_; }
    // Takes a handle of RegisterEventSourceW, closing the one held before.
    void Set(HANDLE handle) {
        Close();
        handle_ = handle;
    }

protected:
    HANDLE handle_ = nullptr;
};

class WnEventLogWriter : public WnEventLogHandle {
public:
    ~WnEventLogWriter() override { Close(); }

    // 0, or the error of DeregisterEventSource.
    DWORD Close() override;
    // An information entry with the formatted text (cut at 4095 characters): 0 or the error
    // of ReportEventW.
    DWORD ReportInfo(const WCHAR* format, ...);
    DWORD ReportError(const WCHAR* text);

private:
    DWORD Report(WORD type, DWORD id, const WCHAR* text);
};

// Registers an event source under a log ("Application"): its message file and the types it
// writes. 0 or the first failure. A log or source name that does not fit the key path gives
// ERROR_BUFFER_OVERFLOW and writes nothing.
DWORD WnInstallEventSource(const WCHAR* log, const WCHAR* source, const WCHAR* messageFile);
// Removes the source's key; 0 whether or not it existed, once the log's key opens.
DWORD WnRemoveEventSource(const WCHAR* log, const WCHAR* source);
