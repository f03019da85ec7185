#include "lib/wn/wn_device_notification_list.h"

WnDeviceNotificationList::~WnDeviceNotificationList() {
    RemoveAll();
}

DWORD WnDeviceNotificationList::RegisterOne(Registration& registration, HANDLE recipient,
                                            DWORD flags) {
    // The filter: a device-interface record of its own size with the class and no name.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = registration.interfaceClass;
    registration.handle = RegisterDeviceNotificationW(recipient, &filter, flags);
    return registration.handle != nullptr ? ERROR_SUCCESS : GetLastError();
}

DWORD WnDeviceNotificationList::Add(HANDLE recipient, const GUID& interfaceClass, DWORD flags) {
    Registration registration;
    registration.interfaceClass = interfaceClass;
    const DWORD result = RegisterOne(registration, recipient, flags);
    if (result == ERROR_SUCCESS) {
        WnCriticalSectionLock lock(section_);
        registrations_.push_back(registration);
    }
    return result;
}

DWORD WnDeviceNotificationList::AddForService(SERVICE_STATUS_HANDLE status,
                                              const GUID& interfaceClass) {
    return Add(status, interfaceClass, DEVICE_NOTIFY_SERVICE_HANDLE);
}

DWORD WnDeviceNotificationList::AddForWindow(HWND window, const GUID& interfaceClass) {
    return Add(window, interfaceClass, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void WnDeviceNotificationList::RemoveAll() {
    WnCriticalSectionLock lock(section_);
    for (const Registration& registration : registrations_)
        UnregisterDeviceNotification(registration.handle);
    registrations_.clear();
}
