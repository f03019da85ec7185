// The machine's service control manager: the service database in the registry
// (service_database.h), the handles programs hold, and the services' run-time state.
//
// Starting a service starts its program (the image named by "ImagePath") as a process of the
// machine with that command line; the program's StartServiceCtrlDispatcherW connects to the
// manager, which then runs the service's ServiceMain on a new thread of the program. Every
// control (ControlService, device events, shutdown) is run by the program's dispatcher
// thread in the handler the service registered, one at a time; ControlService waits for it.
// A service whose process ends without reporting SERVICE_STOPPED is stopped with
// ERROR_PROCESS_ABORTED. Handles a program left open go when it ends. The machine's own
// services ("EventLog", "PlugPlay", "RpcSs") are always running, as dependencies.
//
// One per machine, created after the Win32 subsystem (and the device notifications); destroyed
// once no program can call it any more, before the device notifications.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/wide_string.h"
#include "platform/sched/dispatcher.h"
#include "platform/win32/device_notifications.h"
#include "platform/win32/service_database.h"
#include "platform/win32/winsvc.h"

namespace platform::win32 {

class Process;
class Subsystem;

class ServiceManager final : public DeviceEventRecipients {
public:
    explicit ServiceManager(Subsystem& subsystem);
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    // The current one, or null.
    static ServiceManager* TryCurrent();

    // The routines of winsvc.h; each returns 0 or a Win32 error.
    DWORD OpenManager(LPCWSTR machine, LPCWSTR database, DWORD access, SC_HANDLE* handle);
    DWORD Create(SC_HANDLE manager, ServiceConfig config, DWORD access, SC_HANDLE* handle);
    DWORD Open(SC_HANDLE manager, LPCWSTR name, DWORD access, SC_HANDLE* handle);
    DWORD Close(SC_HANDLE handle);
    DWORD Delete(SC_HANDLE service);
    DWORD SetDescription(SC_HANDLE service, const SERVICE_DESCRIPTIONW* description);
    DWORD Start(SC_HANDLE service, std::vector<std::u16string> arguments);
    DWORD Control(SC_HANDLE service, DWORD control, SERVICE_STATUS_PROCESS* status);
    DWORD Query(SC_HANDLE service, SERVICE_STATUS_PROCESS* status);
    DWORD RunDispatcher(const SERVICE_TABLE_ENTRYW* table);
    DWORD RegisterHandler(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context,
                          SERVICE_STATUS_HANDLE* handle);
    DWORD SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status);

    // The machine's shutdown: SERVICE_CONTROL_SHUTDOWN to every running service that accepts
    // it, then waits until they have stopped and their programs have ended, or `timeoutMs`
    // has passed.
    void Shutdown(LONGLONG timeoutMs);

    // Device events for service status handles.
    bool IsRecipient(HANDLE recipient) override;
    bool Deliver(HANDLE recipient, DWORD event, DeviceRecord record) override;

    // Time a starting program has to connect, and a control to be handled.
    static constexpr LONGLONG kStartTimeoutMs = 30000;
    static constexpr LONGLONG kControlTimeoutMs = 30000;

private:
    struct Request;
    struct Dispatcher;
    struct Runtime;
    struct Handle {
        bool manager = false;
        std::u16string service;
        DWORD access = 0;
        ULONG processId = 0;
    };
    using Guard = std::unique_lock<std::mutex>;

    DWORD FindHandleLocked(SC_HANDLE handle, bool manager, DWORD access, Handle** found);
    Runtime& RuntimeLocked(std::u16string_view name);
    void RefreshLocked(Runtime& runtime);
    void ForgetEndedProcessesLocked();
    void RemoveIfUnusedLocked(std::u16string name);
    SC_HANDLE AddHandleLocked(Handle handle);
    DWORD StartLocked(Guard& guard, std::u16string name, std::vector<std::u16string> arguments,
                      int depth);
    void QueueLocked(Runtime& runtime, std::shared_ptr<Request> request);
    // The dispatcher's end: queued controls fail, its records go.
    void EndDispatcherLocked(Dispatcher& dispatcher);
    void ReportLocked(const Runtime& runtime, SERVICE_STATUS_PROCESS* status) const;

    Subsystem& subsystem_;
    std::mutex mutex_;
    std::map<ULONG_PTR, Handle> handles_;
    ULONG_PTR nextHandle_ = 0x5C0000;
    std::map<std::u16string, std::shared_ptr<Runtime>, base::NoCaseLess> runtimes_;
    std::map<ULONG, std::shared_ptr<Dispatcher>> dispatchers_; // by process id
};

} // namespace platform::win32
