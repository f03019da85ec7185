#include "lib/zentor/zentor_driver.h"

#include <new>

#include "lib/wn/wn_string.h"
#include "zentor_status.h"

ZentorDriver::ZentorDriver() : name_{} {}

ZentorDriver::~ZentorDriver() {
    Close();
    devices_.DeleteAll();
}

DWORD ZentorDriver::CreateAutoResetEvent(WnEvent* event) {
    if (!event->IsNull())
        return 0;
    HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (handle == nullptr)
        return GetLastError();
    event->Set(handle);
    return 0;
}

DWORD ZentorDriver::Open(const WCHAR* name, bool wantEventA, bool wantEventB) {
    WnCopyString(name_, name, kZentorNameChars);
    DWORD result = ZentorApiContext::Open(name_);
    if (result != 0)
        return result;
    if (wantEventA)
        result = CreateAutoResetEvent(&eventA_);
    if (result == 0 && wantEventB)
        result = CreateAutoResetEvent(&eventB_);
    if (result == 0)
        result = SetEventHandles(wantEventA ? eventA_.Get() : nullptr,
                                 wantEventB ? eventB_.Get() : nullptr);
    if (result != 0)
        ZentorApiContext::Close();
    return result;
}

void ZentorDriver::Close() {
    if (IsOpen())
        (void)SetEventHandles(nullptr, nullptr);
    ZentorApiContext::Close();
    eventA_.Close();
    eventB_.Close();
}

ZentorDevice* ZentorDriver::CreateDevice() {
    return new (std::nothrow) ZentorDevice;
}

DWORD ZentorDriver::RefreshDevices(bool* changed) {
    *changed = false;
    ZentorDeviceList previous;
    devices_.MoveAllTo(&previous);

    ZENTOR_DEVICE_LIST list{};
    const DWORD result = GetDeviceList(&list);
    if (result == 0) {
        // The count comes from the driver: never more than the list holds.
        const DWORD count = list.Count < ZENTOR_MAX_DEVICES ? list.Count : ZENTOR_MAX_DEVICES;
        for (DWORD i = 0; i < count; ++i) {
            const ZENTOR_DEVICE_DESCRIPTOR& descriptor = list.Devices[i];
            // A device keeps its object only under the same id: the same device under another
            // id was unplugged and plugged again, its old binding is gone, so it gets a new
            // object and the old one is dropped below.
            ZentorDevice* device = previous.FindById(descriptor.DeviceId);
            if (device != nullptr && ZentorSameDevice(device->Descriptor(), descriptor)) {
                device->SetDescriptor(descriptor);
                previous.Remove(device);
                devices_.Add(device);
                continue;
            }
            device = CreateDevice();
            if (device == nullptr)
                continue;
            if (device->Open(name_, descriptor) != 0 || devices_.Add(device) != 0) {
                delete device;
                continue;
            }
            *changed = true;
        }
    }
    if (previous.DeleteAll() != 0)
        *changed = true;
    return result;
}

DWORD ZentorDriver::GetNotification(ZentorMessage* message) {
    for (;;) {
        const DWORD result = ReadNotification(message);
        if (result != 0)
            return result;
        if (message->Header.Type == ZENTOR_MSG_TYPE_NOTIFICATION)
            return 0;
    }
}

DWORD ZentorDriver::FlushNotifications() {
    ZentorMessage message;
    for (;;) {
        const DWORD result = ReadNotification(&message);
        if (result == ZENTOR_STATUS_NO_MORE_ITEMS)
            return 0;
        if (result != 0)
            return result;
    }
}
