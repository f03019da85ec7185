// The control panel's product requests to the service, sent through the driver's relay on
// the panel's connection, and the dirty flag that makes the panel ask the service to save.
// The application object holds one and offers these operations as its own.
#pragma once

#include "panel/qx_quintara_cpl_client.h"

class PanelRequests {
public:
    explicit PanelRequests(QXQuintaraCplClient& client) : client_(client) {}

    // The first device of the connection's list (the panel serves one device), or null.
    ZentorDevice* GetFirstDevice() const;

    // Each sends one request for the device `id` and waits for its reply (30 s per wait):
    // 0, the relay's failure (no service: ZENTOR_STATUS_NO_SERVER), the reply's status (also
    // of a plain reply refusing a read), ZENTOR_STATUS_UNEXPECTED_MSG_CODE for a reply of
    // another code, or, for the three
    // reads, ZENTOR_STATUS_INVALID_MSG_SIZE for a payload other than the 16-byte record.
    // Outputs are written only on success.
    DWORD SetSoundDeviceConfig(ULONGLONG id, DWORD render, DWORD capture);
    DWORD GetSoundDeviceConfig(ULONGLONG id, DWORD* render, DWORD* capture);
    DWORD SetGpioSwitch(ULONGLONG id, DWORD line, DWORD value);
    // `line` names the line asked for and receives the line the reply names.
    DWORD GetGpioSwitch(ULONGLONG id, DWORD* line, DWORD* value);
    DWORD SetMasterVolume(ULONGLONG id, DWORD volume, DWORD mute);
    DWORD GetMasterVolume(ULONGLONG id, DWORD* volume, DWORD* mute);

    // Any control change the service must keep.
    void SetDirty() { dirty_ = 1; }
    bool IsDirty() const { return dirty_ != 0; }
    // Asks the service to save the first device's settings when something changed: 0 at
    // once without a device or a change. A reply of the expected code clears the flag
    // whatever its status (that status is returned); a failed exchange or another reply code
    // keeps it set, so the next call tries again.
    DWORD SaveSettingsIfDirty();

private:
    // Sends one request and waits for its reply, left in `reply`; checks the reply's code.
    DWORD Send(ULONGLONG id, DWORD code, DWORD a, DWORD b, DWORD expectedReply,
               ZentorMessage* reply);
    // One request and its reply; `answer` (when given) receives the reply's record.
    DWORD Exchange(ULONGLONG id, DWORD code, DWORD a, DWORD b, DWORD expectedReply,
                   QUINTARA_DEVICE_REQUEST* answer);

    QXQuintaraCplClient& client_;
    DWORD dirty_ = 0;
};
