// The service control manager's run-time records (service_manager.h): what each service is
// doing, the dispatcher of each service program, and the controls queued for it. Guarded by
// the manager's lock.
#pragma once

#include "platform/win32/service_manager.h"
#include "platform/win32/user_process.h"

namespace platform::win32 {

// A control for a service's handler, run by its program's dispatcher thread.
struct ServiceManager::Request {
    std::u16string service;
    DWORD control = 0;
    DWORD eventType = 0;
    DeviceRecord data; // the event data lpEventData points to, kept until handled
    bool finished = false;
    DWORD result = 0;
    sched::Event done{}; // notification event, set when finished
};

struct ServiceManager::Dispatcher {
    ULONG processId = 0;
    std::vector<std::u16string> services;
    std::deque<std::shared_ptr<Request>> requests;
    sched::Event wake{}; // synchronization event: a request or a status change
};

struct ServiceManager::Runtime {
    std::u16string name;
    SERVICE_STATUS_PROCESS status{};
    std::shared_ptr<Process> process;
    std::shared_ptr<Dispatcher> dispatcher;
    // The start handshake: set when the dispatcher has started ServiceMain.
    bool connected = false;
    sched::Event started{}; // notification event
    DWORD startResult = 0;
    // ServiceMain's arguments: the service name first.
    std::vector<std::u16string> arguments;
    std::vector<WCHAR*> argv;
    LPSERVICE_MAIN_FUNCTIONW main = nullptr;
    // The handler and its status handle (RegisterServiceCtrlHandlerExW).
    LPHANDLER_FUNCTION_EX handler = nullptr;
    LPVOID context = nullptr;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
};

} // namespace platform::win32
