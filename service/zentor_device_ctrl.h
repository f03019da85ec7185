// The service's object for one physical device: a device connection with the hooks through
// which the server involves the device in streaming transitions and notifications, the
// configuration requests only the service issues, and the device's registry key.
#pragma once

#include "lib/wn/wn_reg_key.h"
#include "lib/zentor/zentor_device.h"
#include "zentor.h"

class ZentorDeviceCtrl : public ZentorDevice {
public:
    ZentorDeviceCtrl() = default;
    ~ZentorDeviceCtrl() override = default;

    // The name of the device's registry key: its first serial string.
    virtual void GetKeyName(WCHAR* name, size_t size) const;
    // A non-zero result vetoes the transition.
    virtual DWORD BeforeTransition(DWORD from, DWORD to, DWORD rate) { return 0; }
    virtual void AfterTransition(DWORD from, DWORD to, DWORD rate) {}
    virtual void TransitionFailed(DWORD from, DWORD to, DWORD failure) {}
    virtual void OnMixerOutputsChanged() {}
    virtual void OnCaptureVolumeChanged(DWORD endpointId) {}
    virtual void OnRenderVolumeChanged(DWORD endpointId) {}
    virtual void OnCustomEvent(BYTE value) {}

    DWORD SetVirtualChannels(const ZENTOR_VIRTUAL_CHANNEL_CONFIG& config);
    DWORD SetAsioChannels(const ZENTOR_ASIO_CHANNEL_CONFIG& config);
    DWORD SetSoundDevices(const ZENTOR_SOUND_DEVICE_CONFIG& config);
    // Writes the line's value, then makes the line an output; the mode stays when the write
    // fails.
    DWORD SetGpioOutput(DWORD line, DWORD value);
    // Whether any valid rate record of the hardware set-up has a DSD port.
    bool HasDsdPorts();
};

// The device's key below HKEY_LOCAL_MACHINE: <registry path>\Devices\<key name>, created
// when missing. Two devices with the same serial string share one key.
class ZentorDeviceKey {
public:
    ZentorDeviceKey(const WCHAR* registryPath, const ZentorDeviceCtrl& device)
        : registryPath_(registryPath), device_(device) {}
    // 0 at once when open; otherwise the first failing create (the key stays closed).
    DWORD Open();
    WnRegKey& Key() { return key_; }

private:
    const WCHAR* registryPath_;
    const ZentorDeviceCtrl& device_;
    WnRegKey key_;
};
