// Device-interface notifications registered with the system for a window or a service status
// handle, kept so that they can all be removed together.
#pragma once

#include <list>

#include "lib/wn/wn_critical_section.h"
#include "platform/gui/winuser.h"

class WnDeviceNotificationList {
public:
    struct Registration {
        GUID interfaceClass{};
        HDEVNOTIFY handle = nullptr;
    };

    WnDeviceNotificationList() = default;
    // Removes every registration.
    ~WnDeviceNotificationList();
    WnDeviceNotificationList(const WnDeviceNotificationList&) = delete;
    WnDeviceNotificationList& operator=(const WnDeviceNotificationList&) = delete;

    // Registers the registration's class for the recipient (DEVICE_NOTIFY_* flags) and keeps
    // the handle: 0 or the error of RegisterDeviceNotificationW.
    static DWORD RegisterOne(Registration& registration, HANDLE recipient, DWORD flags);
    // Register and, on success, keep the registration (under the list's lock).
    DWORD AddForService(SERVICE_STATUS_HANDLE status, const GUID& interfaceClass);
    DWORD AddForWindow(HWND window, const GUID& interfaceClass);
    // Unregisters (failures ignored) and forgets every registration.
    void RemoveAll();

private:
    DWORD Add(HANDLE recipient, const GUID& interfaceClass, DWORD flags);

    WnCriticalSection section_;
    std::list<Registration> registrations_;
};
