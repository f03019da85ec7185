#include "panel/panel_requests.h"

#include "zentor_message.h"
#include "zentor_status.h"

ZentorDevice* PanelRequests::GetFirstDevice() const {
    return client_.Devices().GetAt(0);
}

DWORD PanelRequests::Send(ULONGLONG id, DWORD code, DWORD a, DWORD b, DWORD expectedReply,
                          ZentorMessage* reply) {
    const QUINTARA_DEVICE_REQUEST payload{id, a, b};
    ZentorMessage request;
    request.Init(ZENTOR_MSG_TYPE_REQUEST, code);
    if (const DWORD result = request.SetPayload(&payload, sizeof payload))
        return result;
    reply->Init(0, 0);
    if (const DWORD result = client_.Transact(&request, reply, kZentorReplyTimeoutMs))
        return result;
    if (reply->Header.Code == expectedReply)
        return 0;
    // A request the service refuses is answered with the plain reply and the reason, also
    // where a data reply was expected.
    if (reply->Header.Code == ZENTOR_MSG_REPLY && reply->Header.Status != 0)
        return reply->Header.Status;
    return ZENTOR_STATUS_UNEXPECTED_MSG_CODE;
}

DWORD PanelRequests::Exchange(ULONGLONG id, DWORD code, DWORD a, DWORD b, DWORD expectedReply,
                              QUINTARA_DEVICE_REQUEST* answer) {
    ZentorMessage reply;
    if (const DWORD result = Send(id, code, a, b, expectedReply, &reply))
        return result;
    if (reply.Header.Status != 0)
        return reply.Header.Status;
    if (answer == nullptr)
        return 0;
    QUINTARA_DEVICE_REQUEST record{};
    DWORD length = sizeof record;
    if (const DWORD result = reply.GetPayload(&record, &length))
        return result;
    if (length != sizeof record)
        return ZENTOR_STATUS_INVALID_MSG_SIZE;
    *answer = record;
    return 0;
}

DWORD PanelRequests::SetSoundDeviceConfig(ULONGLONG id, DWORD render, DWORD capture) {
    return Exchange(id, QUINTARA_MSG_SET_SOUND_DEVICE_CONFIG, render, capture, ZENTOR_MSG_REPLY,
                    nullptr);
}

DWORD PanelRequests::GetSoundDeviceConfig(ULONGLONG id, DWORD* render, DWORD* capture) {
    QUINTARA_DEVICE_REQUEST answer{};
    const DWORD result = Exchange(id, QUINTARA_MSG_GET_SOUND_DEVICE_CONFIG, 0, 0,
                                  QUINTARA_MSG_SOUND_DEVICE_CONFIG, &answer);
    if (result == 0) {
        if (render != nullptr)
            *render = answer.A;
        if (capture != nullptr)
            *capture = answer.B;
    }
    return result;
}

DWORD PanelRequests::SetGpioSwitch(ULONGLONG id, DWORD line, DWORD value) {
    return Exchange(id, QUINTARA_MSG_SET_GPIO, line, value, ZENTOR_MSG_REPLY, nullptr);
}

DWORD PanelRequests::GetGpioSwitch(ULONGLONG id, DWORD* line, DWORD* value) {
    if (line == nullptr)
        return ZENTOR_STATUS_INVALID_PARAMETER;
    QUINTARA_DEVICE_REQUEST answer{};
    const DWORD result = Exchange(id, QUINTARA_MSG_GET_GPIO, *line, 0, QUINTARA_MSG_GPIO, &answer);
    if (result == 0) {
        *line = answer.A;
        if (value != nullptr)
            *value = answer.B;
    }
    return result;
}

DWORD PanelRequests::SetMasterVolume(ULONGLONG id, DWORD volume, DWORD mute) {
    return Exchange(id, QUINTARA_MSG_SET_MASTER_VOLUME, volume, mute, ZENTOR_MSG_REPLY, nullptr);
}

DWORD PanelRequests::GetMasterVolume(ULONGLONG id, DWORD* volume, DWORD* mute) {
    QUINTARA_DEVICE_REQUEST answer{};
    const DWORD result =
        Exchange(id, QUINTARA_MSG_GET_MASTER_VOLUME, 0, 0, QUINTARA_MSG_MASTER_VOLUME, &answer);
    if (result == 0) {
        if (volume != nullptr)
            *volume = answer.A;
        if (mute != nullptr)
            *mute = answer.B;
    }
    return result;
}

DWORD PanelRequests::SaveSettingsIfDirty() {
    const ZentorDevice* device = GetFirstDevice();
    if (device == nullptr || dirty_ == 0)
        return 0;
    ZentorMessage reply;
    if (const DWORD result =
            Send(device->DeviceId(), QUINTARA_MSG_SAVE_SETTINGS, 0, 0, ZENTOR_MSG_REPLY, &reply))
        return result;
    // The service answered: a failed save is not retried until the next change.
    dirty_ = 0;
    return reply.Header.Status;
}
