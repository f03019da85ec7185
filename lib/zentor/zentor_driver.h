// The driver connection a program opens first: it checks the interface version, registers
// the events of its two message queues, keeps one device object per physical device and
// reads notifications. Programs derive their own connection class from it.
#pragma once

#include "lib/zentor/zentor_device_list.h"

class ZentorDriver : public ZentorApiContext {
public:
    ZentorDriver();
    ~ZentorDriver() override;

    // Opens the control device under `name` and registers an auto-reset event for queue A
    // (requests or replies) and for queue B (notifications) as wanted. Any failure after
    // the open closes the connection.
    DWORD Open(const WCHAR* name, bool wantEventA, bool wantEventB);
    // Withdraws the events from the driver and closes the connection and both events. The
    // device objects stay until the next refresh or the destruction.
    void Close();

    // A new, unopened device object for a device not yet listed; null skips the device.
    virtual ZentorDevice* CreateDevice();

    // Rebuilds the device objects from the driver's device list, in its order: a device
    // still present keeps its object, a new one (or one whose id changed: re-plugged) gets a
    // new opened object, a vanished one is destroyed. `changed` tells whether the set of
    // objects changed. A failed list read destroys every object and returns the failure.
    DWORD RefreshDevices(bool* changed);

    // The next notification of queue B (other message types found there are dropped);
    // ZENTOR_STATUS_NO_MORE_ITEMS when the queue is empty.
    DWORD GetNotification(ZentorMessage* message);
    // Reads and drops notifications until the queue is empty; 0 then, else the failure.
    DWORD FlushNotifications();

    ZentorDeviceList& Devices() { return devices_; }
    const WCHAR* Name() const { return name_; }
    HANDLE EventA() const { return eventA_.Get(); }
    HANDLE EventB() const { return eventB_.Get(); }

private:
    static DWORD CreateAutoResetEvent(WnEvent* event);

    ZentorDeviceList devices_;
    WnEvent eventA_;
    WnEvent eventB_;
    WCHAR name_[kZentorNameChars];
};
