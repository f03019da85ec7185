#include "service/qx_quintara_server.h"

std::unique_ptr<ZentorServer> QXQuintaraServer::Create() {
    return std::make_unique<QXQuintaraServer>();
}

DWORD QXQuintaraServer::Answer(ZentorMessage* reply, DWORD code,
                               const QUINTARA_DEVICE_REQUEST& data) {
    reply->Header.Code = code;
    return reply->SetPayload(&data, sizeof data);
}

DWORD QXQuintaraServer::OnProductRequest(const ZentorMessage& request, ZentorMessage* reply) {
    const DWORD code = request.Header.Code;
    if (code == ZENTOR_MSG_SET_DSD_MODE)
        return OnSetDsdMode(request);
    if (code < QUINTARA_MSG_SET_SOUND_DEVICE_CONFIG || code > QUINTARA_MSG_SAVE_SETTINGS)
        return ZENTOR_STATUS_INVALID_COMMAND;
    QUINTARA_DEVICE_REQUEST data{};
    if (const DWORD result = ReadFixedPayload(request, &data, sizeof data))
        return result;
    auto* device = dynamic_cast<QXQuintaraDevice*>(Devices().FindById(data.DeviceId));
    if (device == nullptr)
        return ZENTOR_STATUS_OBJECT_NOT_FOUND;
    switch (code) {
    case QUINTARA_MSG_SET_SOUND_DEVICE_CONFIG:
        return OnSetSoundDeviceConfig(*device, data);
    case QUINTARA_MSG_GET_SOUND_DEVICE_CONFIG:
        return Answer(reply, QUINTARA_MSG_SOUND_DEVICE_CONFIG,
                      {data.DeviceId, device->RenderConfig(), device->CaptureConfig()});
    case QUINTARA_MSG_SET_GPIO:
        return OnSetGpio(*device, data);
    case QUINTARA_MSG_GET_GPIO: {
        DWORD value = data.B;
        device->GetGpioSwitch(data.A, &value);
        return Answer(reply, QUINTARA_MSG_GPIO, {data.DeviceId, data.A, value});
    }
    case QUINTARA_MSG_SET_MASTER_VOLUME:
        return OnSetMasterVolume(*device, data);
    case QUINTARA_MSG_GET_MASTER_VOLUME:
        return Answer(
            reply, QUINTARA_MSG_MASTER_VOLUME,
            {device->MasterVolumeDeviceId(), device->MasterVolume(), device->MasterMute()});
    default: // QUINTARA_MSG_SAVE_SETTINGS
        return device->SaveSettings();
    }
}

DWORD QXQuintaraServer::OnSetDsdMode(const ZentorMessage& request) {
    BYTE dsd = 0;
    if (const DWORD result = ReadFixedPayload(request, &dsd, sizeof dsd))
        return result;
    if (dsd > 1)
        return ZENTOR_STATUS_INVALID_PARAMETER;
    if (dsd == 0)
        return 0;
    for (DWORD i = 0; i < Devices().Count(); ++i)
        if (auto* device = dynamic_cast<QXQuintaraDevice*>(Devices().GetAt(i)))
            if (device->HasDsdPorts())
                return 0;
    return ZENTOR_STATUS_NOT_SUPPORTED;
}

DWORD QXQuintaraServer::OnSetSoundDeviceConfig(QXQuintaraDevice& device,
                                               const QUINTARA_DEVICE_REQUEST& request) {
    if (!QXQuintaraDevice::IsValidSoundDeviceConfig(request.A, request.B))
        return ZENTOR_STATUS_INVALID_PARAMETER;
    ZENTOR_STREAMING_STATE state{};
    if (const DWORD result = GetStreamingState(&state))
        return result;
    if (state.KsStreams != 0)
        return ZENTOR_STATUS_SOUND_DEVICE_IN_USE;
    if (const DWORD result = StopStreaming())
        return result;
    const DWORD oldRender = device.RenderConfig();
    const DWORD oldCapture = device.CaptureConfig();
    const DWORD result = device.SetSoundDeviceConfig(request.A, request.B);
    if (result != 0)
        device.SetSoundDeviceConfig(oldRender, oldCapture); // the driver keeps the old layout
    const DWORD started = StartStreaming();
    return result != 0 ? result : started;
}

DWORD QXQuintaraServer::OnSetGpio(QXQuintaraDevice& device,
                                  const QUINTARA_DEVICE_REQUEST& request) {
    if ((request.A != QXQuintaraDevice::kLineCoaxOpt &&
         request.A != QXQuintaraDevice::kLinePhonoLine) ||
        request.B > 1)
        return ZENTOR_STATUS_INVALID_PARAMETER;
    return device.SetGpioSwitch(request.A, request.B);
}

DWORD QXQuintaraServer::OnSetMasterVolume(QXQuintaraDevice& device,
                                          const QUINTARA_DEVICE_REQUEST& request) {
    if (request.A > QXQuintaraDevice::kMaxVolume || request.B > 1)
        return ZENTOR_STATUS_INVALID_PARAMETER;
    return device.SetMasterVolume(request.DeviceId, request.A, request.B);
}
