// Starting services, the service program's dispatcher and status reports, and controls.
#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/service_runtime.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_thread.h"
#include "platform/win32/winerror.h"

namespace platform::win32 {
namespace {

// Services of the machine itself, always running.
bool BuiltIn(std::u16string_view name) {
    for (std::u16string_view known : {u"EventLog", u"PlugPlay", u"RpcSs"})
        if (base::EqualNoCase(name, known))
            return true;
    return false;
}

// The program of an image path: the quoted first part, or what comes before the first blank.
std::u16string ProgramOf(const std::u16string& imagePath) {
    if (!imagePath.empty() && imagePath.front() == u'"') {
        const size_t end = imagePath.find(u'"', 1);
        return imagePath.substr(1, end == std::u16string::npos ? std::u16string::npos : end - 1);
    }
    return imagePath.substr(0, imagePath.find(u' '));
}

ULONG CallerProcess() {
    return static_cast<ULONG>(PsGetCurrentProcess()->Id());
}

LONGLONG DeadlineIn(LONGLONG ms) {
    return kernel::CurrentScheduler().Now() + ms * sched::kTicksPerMillisecond;
}

// Waits for an event or the end of a process, until the deadline.
void WaitFor(sched::Event& event, Process* process, LONGLONG deadline, const char* reason) {
    sched::DispatcherHeader* objects[2] = {&event.Header, nullptr};
    size_t count = 1;
    if (process != nullptr)
        objects[count++] = &process->KernelProcess()->Dispatcher().Header;
    kernel::CurrentScheduler().Wait(std::span(objects, count), sched::WaitType::Any, deadline,
                                    false, reason);
}

} // namespace

DWORD ServiceManager::Start(SC_HANDLE service, std::vector<std::u16string> arguments) {
    Guard guard(mutex_);
    Handle* handle = nullptr;
    if (const DWORD error = FindHandleLocked(service, false, SERVICE_START, &handle))
        return error;
    return StartLocked(guard, handle->service, std::move(arguments), 0);
}

DWORD ServiceManager::StartLocked(Guard& guard, std::u16string name,
                                  std::vector<std::u16string> arguments, int depth) {
    if (depth > 16)
        return ERROR_CIRCULAR_DEPENDENCY;
    const auto config = ReadService(name);
    if (!config)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (config->markedForDelete)
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (config->start == SERVICE_DISABLED)
        return ERROR_SERVICE_DISABLED;
    if ((config->type & SERVICE_WIN32) == 0)
        return ERROR_NOT_SUPPORTED;
    const std::shared_ptr<Runtime> runtime = [&] {
        RuntimeLocked(config->name);
        return runtimes_.at(config->name);
    }();
    RefreshLocked(*runtime);
    if (runtime->status.dwCurrentState != SERVICE_STOPPED)
        return ERROR_SERVICE_ALREADY_RUNNING;
    // Dependencies start first.
    for (const auto& dependency : config->dependencies) {
        if (BuiltIn(dependency))
            continue;
        const auto needed = ReadService(dependency);
        if (!needed || needed->markedForDelete)
            return ERROR_SERVICE_DEPENDENCY_DELETED;
        Runtime& other = RuntimeLocked(needed->name);
        RefreshLocked(other);
        if (other.status.dwCurrentState == SERVICE_STOPPED &&
            StartLocked(guard, needed->name, {}, depth + 1) != ERROR_SUCCESS)
            return ERROR_SERVICE_DEPENDENCY_FAIL;
    }
    runtime->status =
        SERVICE_STATUS_PROCESS{config->type, SERVICE_START_PENDING, 0, 0, 0, 0, 2000, 0, 0};
    runtime->connected = false;
    runtime->startResult = ERROR_SERVICE_REQUEST_TIMEOUT;
    runtime->handler = nullptr;
    runtime->context = nullptr;
    runtime->dispatcher.reset();
    runtime->arguments = {config->name};
    runtime->arguments.insert(runtime->arguments.end(), arguments.begin(), arguments.end());
    kernel::CurrentScheduler().ResetEvent(&runtime->started);

    guard.unlock();
    // The program starts suspended, so that its dispatcher finds the service's process id
    // when it connects.
    ProcessStart start;
    start.image = ProgramOf(config->imagePath);
    start.commandLine = config->imagePath;
    start.suspended = true;
    std::shared_ptr<Process> process;
    HANDLE mainThread = nullptr;
    const DWORD started = subsystem_.StartProcess(start, &process, &mainThread);
    sched::HoldPoint("service process started");
    guard.lock();
    if (started != ERROR_SUCCESS) {
        runtime->status.dwCurrentState = SERVICE_STOPPED;
        runtime->status.dwWin32ExitCode = started;
        return started;
    }
    runtime->process = process;
    runtime->status.dwProcessId = process->Id();
    guard.unlock();
    ResumeThread(mainThread);
    CloseHandle(mainThread);
    WaitFor(runtime->started, process.get(), DeadlineIn(kStartTimeoutMs), "service start");
    guard.lock();
    if (runtime->connected)
        return runtime->startResult;
    // The program never connected: it ended, or it took too long.
    const DWORD error = process->Exited() ? ERROR_PROCESS_ABORTED : ERROR_SERVICE_REQUEST_TIMEOUT;
    runtime->status.dwCurrentState = SERVICE_STOPPED;
    runtime->status.dwWin32ExitCode = error;
    runtime->status.dwProcessId = 0;
    return error;
}

DWORD ServiceManager::RunDispatcher(const SERVICE_TABLE_ENTRYW* table) {
    if (table == nullptr || table[0].lpServiceName == nullptr || table[0].lpServiceProc == nullptr)
        return ERROR_INVALID_DATA;
    const ULONG processId = CallerProcess();
    Guard guard(mutex_);
    if (dispatchers_.count(processId) != 0)
        return ERROR_SERVICE_ALREADY_RUNNING;
    std::shared_ptr<Runtime> runtime;
    for (const auto& [name, candidate] : runtimes_)
        if (candidate->status.dwProcessId == processId && !candidate->connected &&
            candidate->status.dwCurrentState == SERVICE_START_PENDING)
            runtime = candidate;
    if (!runtime)
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    auto dispatcher = std::make_shared<Dispatcher>();
    dispatcher->processId = processId;
    dispatcher->services = {runtime->name};
    sched::InitializeEvent(&dispatcher->wake, false, false);
    dispatcher->wake.Header.Name = "service dispatcher";
    dispatchers_[processId] = dispatcher;
    runtime->dispatcher = dispatcher;
    runtime->connected = true;
    // A program of its own runs the table's first service whatever its name; a shared one
    // the entry with the service's name.
    runtime->main = table[0].lpServiceProc;
    for (const SERVICE_TABLE_ENTRYW* entry = table; entry->lpServiceName != nullptr; ++entry)
        if (entry->lpServiceProc != nullptr &&
            base::EqualNoCase(entry->lpServiceName, runtime->name))
            runtime->main = entry->lpServiceProc;
    runtime->argv.clear();
    for (auto& argument : runtime->arguments)
        runtime->argv.push_back(argument.data());
    runtime->argv.push_back(nullptr);
    guard.unlock();

    auto* keep = new std::shared_ptr<Runtime>(runtime);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            std::unique_ptr<std::shared_ptr<Runtime>> owned(
                static_cast<std::shared_ptr<Runtime>*>(parameter));
            Runtime& self = **owned;
            self.main(static_cast<DWORD>(self.argv.size() - 1), self.argv.data());
            return 0;
        },
        keep, 0, nullptr);
    const DWORD created = thread == nullptr ? GetLastError() : ERROR_SUCCESS;
    if (thread == nullptr)
        delete keep;
    else
        CloseHandle(thread);

    guard.lock();
    runtime->startResult = created;
    if (created != ERROR_SUCCESS)
        runtime->status.dwCurrentState = SERVICE_STOPPED;
    kernel::CurrentScheduler().SetEvent(&runtime->started);
    for (;;) {
        if (!dispatcher->requests.empty()) {
            const std::shared_ptr<Request> request = dispatcher->requests.front();
            dispatcher->requests.pop_front();
            const auto it = runtimes_.find(request->service);
            const LPHANDLER_FUNCTION_EX handler =
                it != runtimes_.end() ? it->second->handler : nullptr;
            const LPVOID context = it != runtimes_.end() ? it->second->context : nullptr;
            guard.unlock();
            const DWORD result =
                handler != nullptr
                    ? handler(request->control, request->eventType,
                              request->data ? request->data->data() : nullptr, context)
                    : ERROR_CALL_NOT_IMPLEMENTED;
            guard.lock();
            request->result = result;
            request->finished = true;
            kernel::CurrentScheduler().SetEvent(&request->done);
            continue;
        }
        const bool stopped =
            std::all_of(dispatcher->services.begin(), dispatcher->services.end(), [&](auto& name) {
                const auto it = runtimes_.find(name);
                return it == runtimes_.end() ||
                       it->second->status.dwCurrentState == SERVICE_STOPPED;
            });
        if (stopped)
            break;
        guard.unlock();
        // A user-mode wait: when the program's process ends, the thread ends here and the
        // dispatcher's records go with it.
        const auto waited = kernel::CurrentScheduler().WaitOne(
            &dispatcher->wake.Header, std::nullopt, "service control dispatcher", true);
        guard.lock();
        if (waited.status == sched::WaitStatus::Terminated) {
            EndDispatcherLocked(*dispatcher);
            guard.unlock();
            UserThread::EndHere();
        }
    }
    EndDispatcherLocked(*dispatcher);
    return ERROR_SUCCESS;
}

void ServiceManager::EndDispatcherLocked(Dispatcher& dispatcher) {
    for (const auto& request : dispatcher.requests) {
        request->result = ERROR_SERVICE_NOT_ACTIVE;
        request->finished = true;
        kernel::CurrentScheduler().SetEvent(&request->done);
    }
    dispatcher.requests.clear();
    dispatchers_.erase(dispatcher.processId);
    for (const auto& name : dispatcher.services)
        if (const auto it = runtimes_.find(name); it != runtimes_.end())
            it->second->dispatcher.reset();
}

DWORD ServiceManager::RegisterHandler(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context,
                                      SERVICE_STATUS_HANDLE* handle) {
    *handle = nullptr;
    if (handler == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    const auto dispatcher = dispatchers_.find(CallerProcess());
    if (dispatcher == dispatchers_.end())
        return ERROR_SERVICE_DOES_NOT_EXIST;
    // The program's service; a program of its own has one, whatever name it gives.
    std::shared_ptr<Runtime> runtime;
    for (const auto& service : dispatcher->second->services) {
        const auto it = runtimes_.find(service);
        if (it == runtimes_.end())
            continue;
        const bool ownProcess = (it->second->status.dwServiceType & SERVICE_WIN32_OWN_PROCESS) != 0;
        if (ownProcess || (name != nullptr && base::EqualNoCase(name, service)))
            runtime = it->second;
    }
    if (!runtime)
        return ERROR_SERVICE_NOT_IN_EXE;
    runtime->handler = handler;
    runtime->context = context;
    if (runtime->statusHandle == nullptr) {
        runtime->statusHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(nextHandle_);
        nextHandle_ += 8;
    }
    *handle = runtime->statusHandle;
    return ERROR_SUCCESS;
}

DWORD ServiceManager::SetStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(runtimes_.begin(), runtimes_.end(), [&](const auto& entry) {
        return handle != nullptr && entry.second->statusHandle == handle;
    });
    if (it == runtimes_.end())
        return ERROR_INVALID_HANDLE;
    if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED ||
        (status.dwServiceType & SERVICE_WIN32) == 0)
        return ERROR_INVALID_DATA;
    Runtime& runtime = *it->second;
    const DWORD processId = runtime.status.dwProcessId;
    std::memcpy(&runtime.status, &status, sizeof(status));
    runtime.status.dwProcessId = processId;
    if (status.dwCurrentState == SERVICE_STOPPED) {
        runtime.status.dwControlsAccepted = 0;
        runtime.status.dwProcessId = 0;
    }
    if (runtime.dispatcher)
        kernel::CurrentScheduler().SetEvent(&runtime.dispatcher->wake);
    if (status.dwCurrentState == SERVICE_STOPPED)
        RemoveIfUnusedLocked(runtime.name);
    return ERROR_SUCCESS;
}

void ServiceManager::QueueLocked(Runtime& runtime, std::shared_ptr<Request> request) {
    sched::InitializeEvent(&request->done, true, false);
    request->done.Header.Name = "service control";
    request->service = runtime.name;
    runtime.dispatcher->requests.push_back(std::move(request));
    kernel::CurrentScheduler().SetEvent(&runtime.dispatcher->wake);
}

DWORD ServiceManager::Control(SC_HANDLE service, DWORD control, SERVICE_STATUS_PROCESS* status) {
    DWORD access = 0;
    DWORD accept = 0;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        access = SERVICE_STOP;
        accept = SERVICE_ACCEPT_STOP;
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        access = SERVICE_PAUSE_CONTINUE;
        accept = SERVICE_ACCEPT_PAUSE_CONTINUE;
        break;
    case SERVICE_CONTROL_PARAMCHANGE:
        access = SERVICE_PAUSE_CONTINUE;
        accept = SERVICE_ACCEPT_PARAMCHANGE;
        break;
    case SERVICE_CONTROL_INTERROGATE:
        access = SERVICE_INTERROGATE;
        break;
    default:
        if (control < 128 || control > 255)
            return ERROR_INVALID_PARAMETER;
        access = SERVICE_USER_DEFINED_CONTROL;
        break;
    }
    Guard guard(mutex_);
    Handle* handle = nullptr;
    if (const DWORD error = FindHandleLocked(service, false, access, &handle))
        return error;
    const std::shared_ptr<Runtime> runtime = [&] {
        RuntimeLocked(handle->service);
        return runtimes_.at(handle->service);
    }();
    RefreshLocked(*runtime);
    ReportLocked(*runtime, status);
    const DWORD state = runtime->status.dwCurrentState;
    if (state == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || !runtime->dispatcher)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (accept != 0 && (runtime->status.dwControlsAccepted & accept) == 0)
        return ERROR_INVALID_SERVICE_CONTROL;
    auto request = std::make_shared<Request>();
    request->control = control;
    QueueLocked(*runtime, request);
    const std::shared_ptr<Process> process = runtime->process;
    guard.unlock();
    WaitFor(request->done, process.get(), DeadlineIn(kControlTimeoutMs), "ControlService");
    guard.lock();
    RefreshLocked(*runtime);
    ReportLocked(*runtime, status);
    if (request->finished)
        return request->result;
    if (runtime->dispatcher)
        std::erase(runtime->dispatcher->requests, request);
    return process && process->Exited() ? ERROR_PROCESS_ABORTED : ERROR_SERVICE_REQUEST_TIMEOUT;
}

bool ServiceManager::Deliver(HANDLE recipient, DWORD event, DeviceRecord record) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, runtime] : runtimes_) {
        if (runtime->statusHandle == nullptr ||
            runtime->statusHandle != static_cast<SERVICE_STATUS_HANDLE>(recipient))
            continue;
        RefreshLocked(*runtime);
        if (!runtime->dispatcher || runtime->status.dwCurrentState == SERVICE_STOPPED)
            return false;
        auto request = std::make_shared<Request>();
        request->control = SERVICE_CONTROL_DEVICEEVENT;
        request->eventType = event;
        request->data = std::move(record);
        QueueLocked(*runtime, std::move(request));
        return true;
    }
    return false;
}

void ServiceManager::Shutdown(LONGLONG timeoutMs) {
    std::vector<std::shared_ptr<Runtime>> stopping;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, runtime] : runtimes_) {
            RefreshLocked(*runtime);
            if (runtime->dispatcher && runtime->status.dwCurrentState != SERVICE_STOPPED &&
                (runtime->status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN)) {
                auto request = std::make_shared<Request>();
                request->control = SERVICE_CONTROL_SHUTDOWN;
                QueueLocked(*runtime, std::move(request));
                stopping.push_back(runtime);
            }
        }
    }
    const LONGLONG deadline = DeadlineIn(timeoutMs);
    auto& scheduler = kernel::CurrentScheduler();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Stopped, and its program ended too (it may still close what it holds).
            const bool stopped = std::all_of(stopping.begin(), stopping.end(), [&](auto& runtime) {
                RefreshLocked(*runtime);
                return runtime->status.dwCurrentState == SERVICE_STOPPED &&
                       (!runtime->process || runtime->process->Exited());
            });
            if (stopped || scheduler.Now() >= deadline)
                return;
        }
        scheduler.SleepUntil(std::min(deadline, DeadlineIn(10)), false, "service shutdown");
    }
}

} // namespace platform::win32
