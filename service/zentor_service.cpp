#include "service/zentor_service.h"

#include "lib/wn/wn_event_log.h"
#include "lib/wn/wn_module_path.h"
#include "lib/wn/wn_string.h"
#include "service/service_host.h"

namespace {
// The service name, "-", the interface GUID string and the terminator.
constexpr size_t kMutexNameChars = 500;
} // namespace

ZentorService::ZentorService(std::unique_ptr<ZentorServer> server) : server_(std::move(server)) {
    arrivalEvent_.Set(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

ZentorService::~ZentorService() {
    server_.reset(); // the driver connection and its device objects go first
}

void ZentorService::OnDeviceEvent(DWORD eventType, PDEV_BROADCAST_HDR) {
    if (eventType == DBT_DEVICEARRIVAL)
        SetEvent(arrivalEvent_.Get());
}

DWORD ZentorService::CreateInstanceMutex() {
    WCHAR name[kMutexNameChars];
    WnFormatString(name, kMutexNameChars, u"%s-%s", GetServiceName(),
                   server_->GetInterfaceGuidString());
    instanceMutex_.Close();
    SetLastError(0);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
    const DWORD result = GetLastError();
    if (mutex != nullptr)
        instanceMutex_.Set(mutex);
    return mutex == nullptr ? result : (result == ERROR_ALREADY_EXISTS ? result : 0);
}

DWORD ZentorService::RunServer() {
    return server_->Run(StopEvent(), arrivalEvent_.Get());
}

void WINAPI ZentorService::ServiceMain(DWORD argc, LPWSTR* argv) {
    auto* service = dynamic_cast<ZentorService*>(ServiceHost::Find(argc > 0 ? argv[0] : nullptr));
    if (service != nullptr)
        service->RunService();
}

void ZentorService::RunService() {
    if (!RegisterHandler())
        return;
    SetStatus(SERVICE_START_PENDING, 3000);
    WnEventLogWriter log;
    log.Set(RegisterEventSourceW(nullptr, GetServiceName()));
    if (log.Get() == nullptr) {
        const DWORD error = GetLastError();
        SetStatus(SERVICE_STOPPED, 0, 0, error, error);
        return;
    }
    const WCHAR* failure = nullptr;
    WnModulePath path;
    DWORD error = path.Load(nullptr);
    if (error != 0) {
        failure = u"Failed to get module name.";
    } else {
        log.ReportInfo(u"%s started\r\nExePath: %s\r\nVersion %u.%u.%u\r\nInterface Version %u.%u",
                       GetServiceName(), path.FullPath, kServiceVersionMajor, kServiceVersionMinor,
                       kServiceVersionBuild, kInterfaceVersionMajor, kInterfaceVersionMinor);
        if ((error = CreateInstanceMutex()) != 0)
            failure = u"Unable to start because another instance is already running.";
        else if ((error = RegisterDeviceNotifications(server_->GetInterfaceGuid())) != 0)
            failure = u"Unable to register for PnP notifications.";
    }
    // Everything is done before STOPPED is reported: the manager may end the program then.
    if (failure != nullptr) {
        log.ReportError(failure);
        instanceMutex_.Close();
        log.Close();
        SetStatus(SERVICE_STOPPED, 0, 0, error, error);
        return;
    }
    SetStatus(SERVICE_RUNNING);
    const DWORD ended = RunServer();
    if (ended != 0) {
        // The worker could not wait any more: it ended rather than spin.
        WCHAR text[128];
        WnFormatString(text, 128, u"The worker stopped: its wait failed with error %u.", ended);
        log.ReportError(text);
    }
    instanceMutex_.Close();
    log.ReportInfo(u"%s terminating.", GetServiceName());
    log.Close();
    SetStatus(SERVICE_STOPPED, 0, 0, ended, ended);
}

DWORD ZentorService::RunConsole() {
    if (CreateInstanceMutex() != 0) {
        instanceMutex_.Close();
        wprintf(u"Cannot start, another instance is already running.\n");
        return 1;
    }
    if (RegisterConsoleNotifications(server_->GetInterfaceGuid()) != 0) {
        instanceMutex_.Close();
        wprintf(u"Failed to register PnP notifications.\n");
        return 1;
    }
    const DWORD ended = RunServer();
    if (ended != 0)
        wprintf(u"The worker stopped: its wait failed with error %u.\n", ended);
    instanceMutex_.Close();
    return ended;
}
