#include "service/service_base.h"

#include "lib/wn/wn_event_log.h"
#include "lib/wn/wn_module_path.h"
#include "lib/wn/wn_string.h"

namespace {

constexpr DWORD kStopPolls = 50;
constexpr DWORD kStopPollMs = 100;
// The quoted path, " -service" and the terminator.
constexpr size_t kCommandLineChars = 280;

// The manager and a service opened with the given access.
DWORD OpenService(const WCHAR* name, DWORD access, WnServiceCtrlMgr* manager,
                  WnServiceCtrl* service) {
    manager->Set(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
    if (manager->IsNull())
        return GetLastError();
    return service->Open(manager->Get(), name, access);
}

} // namespace

ServiceBase::ServiceBase() {
    controlForwarder_.Bind(this, &ServiceBase::OnServiceControl);
    deviceForwarder_.Bind(this, &ServiceBase::ForwardDeviceEvent);
    stopEvent_.Set(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

ServiceBase::~ServiceBase() {
    notifications_.RemoveAll();
    notifier_.Stop(INFINITE);
}

DWORD ServiceBase::Install() {
    WnModulePath path;
    if (const DWORD result = path.Load(nullptr))
        return result;
    WnServiceCtrlMgr manager;
    manager.Set(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
    if (manager.IsNull())
        return GetLastError();
    WCHAR commandLine[kCommandLineChars];
    if (WnFormatString(commandLine, kCommandLineChars, u"\"%s\" -service", path.FullPath) != 0)
        return ERROR_BUFFER_OVERFLOW;
    WnServiceCtrl service;
    if (const DWORD result =
            service.Create(manager.Get(), GetServiceName(), GetDisplayName(), SERVICE_ALL_ACCESS,
                           kServiceType, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine,
                           u"PlugPlay", nullptr, u"eventlog\0PlugPlay\0", nullptr, nullptr))
        return result;
    SERVICE_DESCRIPTIONW description{const_cast<WCHAR*>(GetDescription())};
    if (!ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &description))
        (void)GetLastError(); // the service works without its description
    return WnInstallEventSource(u"Application", GetServiceName(), path.FullPath);
}

DWORD ServiceBase::Uninstall() {
    WnServiceCtrlMgr manager;
    WnServiceCtrl service;
    if (const DWORD result = OpenService(GetServiceName(), DELETE, &manager, &service))
        return result;
    if (!DeleteService(service.Get()))
        return GetLastError();
    WnRemoveEventSource(u"Application", GetServiceName());
    return 0;
}

DWORD ServiceBase::Start() {
    WnServiceCtrlMgr manager;
    WnServiceCtrl service;
    if (const DWORD result = OpenService(GetServiceName(), SERVICE_START, &manager, &service))
        return result;
    return StartServiceW(service.Get(), 0, nullptr) ? 0 : GetLastError();
}

DWORD ServiceBase::Stop() {
    WnServiceCtrlMgr manager;
    WnServiceCtrl service;
    if (const DWORD result =
            OpenService(GetServiceName(), SERVICE_STOP | SERVICE_QUERY_STATUS, &manager, &service))
        return result;
    SERVICE_STATUS status{};
    if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status))
        return GetLastError();
    for (DWORD poll = 0; poll < kStopPolls; ++poll) {
        if (!QueryServiceStatus(service.Get(), &status))
            return GetLastError();
        if (status.dwCurrentState == SERVICE_STOPPED)
            return 0;
        Sleep(kStopPollMs);
    }
    return ERROR_TIMEOUT;
}

void ServiceBase::EndNotificationsAndSignalStop() {
    notifications_.RemoveAll();
    notifier_.Stop(INFINITE);
    SetEvent(stopEvent_.Get());
}

DWORD ServiceBase::OnServiceControl(DWORD control, DWORD eventType, LPVOID eventData) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        EndNotificationsAndSignalStop();
        break;
    case SERVICE_CONTROL_DEVICEEVENT:
        OnDeviceEvent(eventType, static_cast<PDEV_BROADCAST_HDR>(eventData));
        break;
    default:
        break;
    }
    return NO_ERROR;
}

void ServiceBase::StopFromConsole() {
    EndNotificationsAndSignalStop();
}

void ServiceBase::SetStatus(DWORD state, DWORD waitHint, DWORD checkPoint, DWORD win32Exit,
                            DWORD serviceExit) {
    if (status_ == nullptr)
        return;
    SERVICE_STATUS status{kServiceType, state,      kAcceptedControls, win32Exit,
                          serviceExit,  checkPoint, waitHint};
    SetServiceStatus(status_, &status);
}

bool ServiceBase::RegisterHandler() {
    status_ =
        RegisterServiceCtrlHandlerExW(GetServiceName(), &WnService::HandlerEx,
                                      static_cast<WnServiceCallbackInterface*>(&controlForwarder_));
    if (status_ == nullptr)
        return false;
    ResetEvent(stopEvent_.Get());
    return true;
}

DWORD ServiceBase::RegisterDeviceNotifications(const GUID& interfaceClass) {
    if (status_ == nullptr)
        return 0;
    return notifications_.AddForService(status_, interfaceClass);
}

DWORD ServiceBase::RegisterConsoleNotifications(const GUID& interfaceClass) {
    // A start on a running notifier is refused; the first window stays.
    const DWORD started = notifier_.Start(&deviceForwarder_, GetModuleHandleW(nullptr));
    if (started != 0 && started != ERROR_ALREADY_INITIALIZED)
        return started;
    if (notifier_.RegisterInterface(interfaceClass) != 0)
        return ERROR_OPEN_FAILED;
    return 0;
}
