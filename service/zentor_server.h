// The service's connection to the driver in the server role. Its worker thread opens the
// control device, registers as the one server, keeps one device object per physical device,
// answers the requests clients send through the driver's relay, reacts to the driver's
// notifications and drives the driver-wide streaming state: prepared while a device is
// present, running while something uses the stream, stopped when idle, and stopped and
// restarted around rate, buffer-size and streaming-mode changes.
#pragma once

#include "lib/zentor/zentor_driver.h"
#include "service/zentor_device_ctrl.h"
#include "zentor.h"

class ZentorServer : public ZentorDriver {
public:
    ZentorServer() = default;
    ~ZentorServer() override = default;

    ZentorDevice* CreateDevice() override;

    virtual const WCHAR* GetServiceName() const { return u"qxquintarasvc"; }
    virtual const WCHAR* GetDisplayName() const { return u"Quintara Control"; }
    virtual const WCHAR* GetDescription() const { return u"Quintara control service"; }
    virtual const GUID& GetInterfaceGuid() const { return ZENTOR_INTERFACE_GUID; }
    virtual const WCHAR* GetInterfaceGuidString() const { return ZENTOR_INTERFACE_GUID_STRING; }
    virtual const WCHAR* GetRegistryPath() const { return u"Software\\Korvane\\QuintaraUSB"; }

    // The worker: returns 0 when the stop event is set or another server is registered, or
    // the error of a wait that failed (the worker does not spin on a broken wait).
    DWORD Run(HANDLE stopEvent, HANDLE arrivalEvent);
    // Opens the control device with both events and takes the server role; 0 when already
    // open. A refused role closes the connection again.
    DWORD OpenAsServer();

    DWORD SendStreamingCommand(DWORD command, DWORD argument = 0);
    DWORD SetDeviceSampleRate(DWORD rate);
    DWORD SetIdleSampleRate(DWORD rate);
    // Brings streaming up as far as its use asks: prepared while a device is present, running
    // while something uses it. Every transition is bracketed by the devices' hooks.
    DWORD StartStreaming();
    // Brings streaming down to Down.
    DWORD StopStreaming();
    // Stops a prepared or running stream to Ready when nothing uses it.
    DWORD StopStreamingIfIdle();

    static bool IsStreamingInUse(const ZENTOR_STREAMING_STATE& state);
    // The KS audio driver has a stream or a MIDI pin open.
    static bool SoundDevicesInUse(const ZENTOR_STREAMING_STATE& state);
    // Copies a payload of exactly `size` bytes: ZENTOR_STATUS_INVALID_MSG_SIZE when shorter,
    // ZENTOR_STATUS_INVALID_LENGTH when longer.
    static DWORD ReadFixedPayload(const ZentorMessage& message, void* payload, DWORD size);

    // The device object of an id that is a ZentorDeviceCtrl, or null.
    ZentorDeviceCtrl* DeviceCtrlById(ULONGLONG deviceId) const;

protected:
    virtual void OnDeviceListChanged();
    virtual DWORD OnRequest(const ZentorMessage& request, ZentorMessage* reply);
    virtual DWORD OnProductRequest(const ZentorMessage& request, ZentorMessage* reply);
    virtual DWORD OnSetSampleRate(DWORD rate);
    virtual DWORD OnSetBufferSize(const ZENTOR_BUFFER_SIZE_SETTING& setting);
    virtual DWORD OnSetStreamingMode(const ZENTOR_STREAMING_MODE_SETTING& setting);
    virtual void OnNotification(const ZentorMessage& message);
    virtual void OnOtherNotification(const ZentorMessage&) {}
    virtual void OnStreamingRequired() { StartStreaming(); }
    virtual void OnStreamingReleased() { StopStreamingIfIdle(); }
    virtual void OnDeviceStarted() { StartStreaming(); }
    virtual void OnDeviceRemoved();
    virtual void OnInputMonitoringOn() { StartStreaming(); }
    virtual void OnInputMonitoringOff() { StopStreamingIfIdle(); }
    virtual void OnSubscriberAdded() { WriteNotification(ZENTOR_MSG_DEVICE_LIST_CHANGED); }
    virtual DWORD BeforeTransition(DWORD from, DWORD to, DWORD rate);
    virtual void AfterTransition(DWORD from, DWORD to, DWORD rate);
    virtual void TransitionFailed(DWORD from, DWORD to, DWORD failure);

    void ProcessRequests();
    void ProcessNotifications();

private:
    // A rate, buffer-size or mode change: stop, apply, start; 3010 is sent in any case, 3011
    // after a rate change that got past the stop.
    template <typename Apply>
    DWORD ChangeStreamingSetting(Apply apply, bool rateChanged);
    // One bracketed command: the hooks before and after (or on failure).
    DWORD Transition(DWORD from, DWORD to, DWORD rate, DWORD command, bool vetoes);

    bool close_ = false;
};
