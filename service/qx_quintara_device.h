// The service's object for one interface. When opened it lays the interface out for the
// driver (the loopback channel, the ASIO channels and sound endpoints with their names, the
// upmixer routing, the general-purpose lines and the saved settings); around streaming
// transitions it programs the codec for the rate or powers it down; it holds the master
// volume and the input switches the control panel reads and changes.
#pragma once

#include "service/mixer_state.h"
#include "service/zentor_device_ctrl.h"

class QXQuintaraDevice : public ZentorDeviceCtrl {
public:
    // GPIO lines.
    static constexpr DWORD kLineCoaxOpt = 0;
    static constexpr DWORD kLinePhonoLine = 2;
    static constexpr DWORD kLineCodecPower = 3;
    static constexpr DWORD kLineCodecSetup = 4;
    static constexpr DWORD kCodecAddress = 0x9E;
    static constexpr DWORD kCodecSettleMs = 1200;
    static constexpr DWORD kMaxVolume = 127;

    // `registryPath`: the server's path below HKEY_LOCAL_MACHINE (it outlives the device).
    explicit QXQuintaraDevice(const WCHAR* registryPath) : registryPath_(registryPath) {}
    ~QXQuintaraDevice() override = default;

    DWORD OnOpened() override { return Init(); }
    DWORD BeforeTransition(DWORD from, DWORD to, DWORD rate) override;
    void OnRenderVolumeChanged(DWORD) override {}

    DWORD Init();
    DWORD WriteCodecRegister(BYTE reg, BYTE value);
    DWORD SetBaseConfiguration();
    DWORD SetAsioChannelNames();
    DWORD BuildSoundDevices();
    DWORD SetUpmixerRouting();
    DWORD SetGpioDefaults();
    DWORD SetupCodecForRate(DWORD rate);
    DWORD PowerDownCodec();
    DWORD ApplySettings();

    // Writes both codec registers; the values are kept once both writes succeeded. The first
    // failure is returned.
    DWORD SetMasterVolume(ULONGLONG deviceId, DWORD volume, DWORD mute);
    // Writes an input switch; its value is kept once the write succeeded. Then reads the line
    // back and returns that read's result.
    DWORD SetGpioSwitch(DWORD line, DWORD value);
    // The kept value of line 0 or 2; other lines leave `value` as it is.
    void GetGpioSwitch(DWORD line, DWORD* value) const;
    static bool IsValidSoundDeviceConfig(DWORD render, DWORD capture) {
        return render <= 1 && capture == 0;
    }
    // Keeps the layout and sends the rebuilt sound devices: their result.
    DWORD SetSoundDeviceConfig(DWORD render, DWORD capture);

    DWORD LoadSettings();
    // Writes the settings and the mixer as the driver now has it. The mixer is read first:
    // when either read fails, nothing is written and the failure is returned.
    DWORD SaveSettings();

    DWORD RenderConfig() const { return renderConfig_; }
    DWORD CaptureConfig() const { return captureConfig_; }
    ULONGLONG MasterVolumeDeviceId() const {
        return masterVolumeId_ != 0 ? masterVolumeId_ : DeviceId();
    }
    DWORD MasterVolume() const { return masterVolume_; }
    DWORD MasterMute() const { return masterMute_; }

private:
    const WCHAR* registryPath_;
    MixerTable mixer_ = DefaultMixerTable();
    ZENTOR_MIXER_CROSSPOINT crosspoints_[kMixerConnections] = {};
    ZENTOR_MIXER_OUTPUT_GAIN gains_[kMixerOutputGains] = {};
    DWORD renderConfig_ = 1;
    DWORD captureConfig_ = 0;
    DWORD phonoLine_ = 0;
    DWORD coaxOpt_ = 0;
    ULONGLONG masterVolumeId_ = 0; // 0 until a master volume was set for the device
    DWORD masterVolume_ = 0;       // no attenuation until the key or a request says otherwise
    DWORD masterMute_ = 0;
};
