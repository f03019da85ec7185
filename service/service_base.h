// A Windows service that also runs as a console program: installation and removal with its
// event source, start and stop through the service control manager, the control handler,
// status reports, and device-interface notifications (for the service status handle, or for
// a hidden notifier window in console mode).
#pragma once

#include "lib/wn/wn_device_notification_list.h"
#include "lib/wn/wn_handle.h"
#include "lib/wn/wn_pnp_notificator.h"
#include "lib/wn/wn_service.h"

class ServiceBase {
public:
    ServiceBase();
    virtual ~ServiceBase();
    ServiceBase(const ServiceBase&) = delete;
    ServiceBase& operator=(const ServiceBase&) = delete;

    virtual const WCHAR* GetServiceName() const = 0;
    virtual const WCHAR* GetDisplayName() const = 0;
    virtual const WCHAR* GetDescription() const = 0;
    virtual LPSERVICE_MAIN_FUNCTIONW GetServiceMain() const = 0;
    // The service's work in console mode, on a host thread; returns when stopped.
    virtual DWORD RunConsole() = 0;
    virtual void OnDeviceEvent(DWORD eventType, PDEV_BROADCAST_HDR header) {}
    // Stop and shutdown end the service; device events go to OnDeviceEvent. Always NO_ERROR.
    virtual DWORD OnServiceControl(DWORD control, DWORD eventType, LPVOID eventData);

    // Registers the program (quoted path and " -service") as an auto-start service with its
    // description and event source.
    DWORD Install();
    DWORD Uninstall();
    DWORD Start();
    // Stops the service and waits up to 5000 ms for it to report stopped (ERROR_TIMEOUT).
    DWORD Stop();
    // Ctrl+C in console mode: the same steps as the stop control.
    void StopFromConsole();

    void SetStatus(DWORD state, DWORD waitHint = 0, DWORD checkPoint = 0, DWORD win32Exit = 0,
                   DWORD serviceExit = 0);
    bool RegisterHandler();
    DWORD RegisterDeviceNotifications(const GUID& interfaceClass);
    // Starts the hidden notifier window (once) and registers the class for it.
    DWORD RegisterConsoleNotifications(const GUID& interfaceClass);
    HANDLE StopEvent() const { return stopEvent_.Get(); }

private:
    void EndNotificationsAndSignalStop();
    void ForwardDeviceEvent(DWORD eventType, PDEV_BROADCAST_HDR header) {
        OnDeviceEvent(eventType, header);
    }

    WnService service_;
    SERVICE_STATUS_HANDLE status_ = nullptr;
    WnServiceCallbackForwarderT<ServiceBase> controlForwarder_;
    WnDeviceNotificationList notifications_;
    static constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS;
    static constexpr DWORD kAcceptedControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    WnEvent stopEvent_;
    WnPnPNotificator notifier_;
    WnPnPNotificatorCallbackForwarderT<ServiceBase> deviceForwarder_;
};
