#include "platform/win32/device_notifications.h"

#include <atomic>
#include <cstring>

#include "platform/kernel/process.h"
#include "platform/kernel/verifier.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/user_process.h"
#include "platform/win32/winerror.h"

namespace platform::win32 {
namespace {

std::atomic<DeviceNotifications*> gCurrent{nullptr};

constexpr DWORD kKnownFlags = DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES;

ULONG CallerProcess() {
    return static_cast<ULONG>(PsGetCurrentProcess()->Id());
}

bool ProcessEnded(ULONG processId) {
    Subsystem* subsystem = Subsystem::TryCurrent();
    if (subsystem == nullptr)
        return false;
    const auto process = subsystem->FindProcessById(processId);
    return process && process->Exited();
}

} // namespace

DeviceNotifications::DeviceNotifications(kernel::PnpManager& pnp) : pnp_(pnp) {
    DeviceNotifications* expected = nullptr;
    if (!gCurrent.compare_exchange_strong(expected, this))
        kernel::VerifierStop("DEVICE_NOTIFICATIONS_ALREADY_ACTIVE",
                             "a second device-notification registry was created");
    token_ = pnp_.SubscribeInterfaces(
        [this](const GUID& interfaceClass, const std::u16string& link, bool arrival) {
            OnInterface(interfaceClass, link, arrival);
        });
}

DeviceNotifications::~DeviceNotifications() {
    pnp_.Unsubscribe(token_);
    gCurrent.store(nullptr);
}

DeviceNotifications* DeviceNotifications::TryCurrent() {
    return gCurrent.load(std::memory_order_acquire);
}

void DeviceNotifications::SetWindows(DeviceEventRecipients* windows) {
    std::lock_guard lock(mutex_);
    windows_ = windows;
}

void DeviceNotifications::SetServices(DeviceEventRecipients* services) {
    std::lock_guard lock(mutex_);
    services_ = services;
}

DWORD DeviceNotifications::Register(HANDLE recipient, const void* filter, DWORD flags,
                                    HDEVNOTIFY* handle) {
    *handle = nullptr;
    if ((flags & ~kKnownFlags) != 0)
        return ERROR_INVALID_PARAMETER;
    if (filter == nullptr)
        return ERROR_INVALID_DATA;
    DEV_BROADCAST_HDR header;
    std::memcpy(&header, filter, sizeof(header));
    if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return header.dbch_devicetype == DBT_DEVTYP_HANDLE ? ERROR_NOT_SUPPORTED
                                                           : ERROR_INVALID_DATA;
    if (header.dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
        return ERROR_INVALID_DATA;
    DEV_BROADCAST_DEVICEINTERFACE_W record;
    std::memcpy(&record, filter, sizeof(record));
    const bool service = (flags & DEVICE_NOTIFY_SERVICE_HANDLE) != 0;
    std::lock_guard lock(mutex_);
    DeviceEventRecipients* recipients = service ? services_ : windows_;
    if (recipients == nullptr || recipient == nullptr || !recipients->IsRecipient(recipient))
        return service ? ERROR_INVALID_HANDLE : ERROR_INVALID_WINDOW_HANDLE;
    const ULONG_PTR value = next_;
    next_ += 8;
    registrations_[value] =
        Registration{recipient, service, (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0,
                     record.dbcc_classguid, CallerProcess()};
    *handle = reinterpret_cast<HDEVNOTIFY>(value);
    return ERROR_SUCCESS;
}

DWORD DeviceNotifications::Unregister(HDEVNOTIFY handle) {
    std::lock_guard lock(mutex_);
    const auto it = registrations_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == registrations_.end() || it->second.processId != CallerProcess())
        return ERROR_INVALID_HANDLE;
    registrations_.erase(it);
    return ERROR_SUCCESS;
}

size_t DeviceNotifications::Registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_.size();
}

DeviceRecord DeviceNotifications::InterfaceRecord(const GUID& interfaceClass,
                                                  std::u16string_view link) {
    std::u16string name(link);
    if (name.starts_with(u"\\??\\"))
        name.replace(0, 4, u"\\\\?\\");
    const size_t size =
        offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(WCHAR);
    auto bytes = std::make_shared<std::vector<BYTE>>(
        std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)), BYTE{0});
    DEV_BROADCAST_DEVICEINTERFACE_W header{};
    header.dbcc_size = static_cast<DWORD>(size);
    header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    header.dbcc_classguid = interfaceClass;
    std::memcpy(bytes->data(), &header, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
    std::memcpy(bytes->data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), name.data(),
                name.size() * sizeof(WCHAR));
    return bytes;
}

void DeviceNotifications::OnInterface(const GUID& interfaceClass, const std::u16string& link,
                                      bool arrival) {
    const DWORD event = arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    const DeviceRecord record = InterfaceRecord(interfaceClass, link);
    std::lock_guard lock(mutex_);
    for (auto it = registrations_.begin(); it != registrations_.end();) {
        const Registration& registration = it->second;
        // A program that ended takes its registrations with it.
        if (ProcessEnded(registration.processId)) {
            it = registrations_.erase(it);
            continue;
        }
        if (registration.allClasses || registration.interfaceClass == interfaceClass) {
            DeviceEventRecipients* recipients = registration.service ? services_ : windows_;
            if (recipients != nullptr)
                recipients->Deliver(registration.recipient, event, record);
        }
        ++it;
    }
}

} // namespace platform::win32

using platform::win32::DeviceNotifications;

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
    DeviceNotifications* notifications = DeviceNotifications::TryCurrent();
    HDEVNOTIFY handle = nullptr;
    const DWORD error =
        notifications == nullptr
            ? ERROR_NOT_SUPPORTED
            : notifications->Register(hRecipient, NotificationFilter, Flags, &handle);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    return handle;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle) {
    DeviceNotifications* notifications = DeviceNotifications::TryCurrent();
    const DWORD error =
        notifications == nullptr ? ERROR_INVALID_HANDLE : notifications->Unregister(Handle);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
