// Device-interface notifications: the registrations of RegisterDeviceNotificationW, fed by the
// PnP manager's interface arrivals and removals. An arrival reaches a registered window as
// WM_DEVICECHANGE DBT_DEVICEARRIVAL, a removal as DBT_DEVICEREMOVECOMPLETE, each with a
// DEV_BROADCAST_DEVICEINTERFACE_W naming the interface ("\\?\..."); a registered service gets
// SERVICE_CONTROL_DEVICEEVENT with the same event and record in its control handler.
// Delivery never waits for the recipient: the PnP manager's thread only queues the event (the
// record lives until the recipient has handled it), so a recipient that calls into the driver
// from its handler cannot block the PnP step that announced the interface.
//
// One per machine, created after the kernel and the Win32 subsystem; the window manager and
// the service control manager install themselves as the deliverers of their recipients.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/pnp_manager.h"
#include "platform/win32/dbt.h"

namespace platform::win32 {

using DeviceRecord = std::shared_ptr<std::vector<BYTE>>;

// The recipients of one kind (windows, service status handles).
class DeviceEventRecipients {
public:
    virtual bool IsRecipient(HANDLE recipient) = 0;
    // Queues the event for the recipient without waiting; false when it is gone.
    virtual bool Deliver(HANDLE recipient, DWORD event, DeviceRecord record) = 0;

protected:
    ~DeviceEventRecipients() = default;
};

class DeviceNotifications {
public:
    explicit DeviceNotifications(kernel::PnpManager& pnp);
    ~DeviceNotifications();
    DeviceNotifications(const DeviceNotifications&) = delete;
    DeviceNotifications& operator=(const DeviceNotifications&) = delete;

    // The current one, or null.
    static DeviceNotifications* TryCurrent();

    // Null removes the deliverer.
    void SetWindows(DeviceEventRecipients* windows);
    void SetServices(DeviceEventRecipients* services);

    // RegisterDeviceNotificationW and UnregisterDeviceNotification: 0 or a Win32 error.
    DWORD Register(HANDLE recipient, const void* filter, DWORD flags, HDEVNOTIFY* handle);
    DWORD Unregister(HDEVNOTIFY handle);
    size_t Registrations() const;

    // The record of an interface event: "\??\X" becomes "\\?\X".
    static DeviceRecord InterfaceRecord(const GUID& interfaceClass, std::u16string_view link);

private:
    struct Registration {
        HANDLE recipient;
        bool service;
        bool allClasses;
        GUID interfaceClass;
        ULONG processId;
    };
    void OnInterface(const GUID& interfaceClass, const std::u16string& link, bool arrival);

    kernel::PnpManager& pnp_;
    int token_ = 0;
    mutable std::mutex mutex_;
    std::map<ULONG_PTR, Registration> registrations_;
    ULONG_PTR next_ = 0x1000;
    DeviceEventRecipients* windows_ = nullptr;
    DeviceEventRecipients* services_ = nullptr;
};

} // namespace platform::win32
