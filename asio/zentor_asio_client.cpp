#include "asio/zentor_asio_client.h"

#include "asio/asio_build.h"
#include "zentor_ioctl.h"
#include "zentor_status.h"

DWORD ZentorAsioClient::GetRateInfo(ZENTOR_ASIO_RATE_INFO* info) {
    const DWORD status = IoControl(ZENTOR_IOCTL_ASIO_GET_RATE_INFO, nullptr, 0, info, sizeof *info);
    if (status == 0 && info->Rates.Count > 10)
        return ZENTOR_STATUS_INVALID_PARAMETER;
    return status;
}

DWORD ZentorAsioClient::GetChannelIds(ZentorAsioChannelIds* ids) {
    const DWORD status = IoControl(ZENTOR_IOCTL_ASIO_GET_CHANNEL_IDS, nullptr, 0, ids, sizeof *ids);
    if (status == 0 &&
        (ids->Inputs.Count > ZENTOR_MAX_CHANNEL_IDS || ids->Outputs.Count > ZENTOR_MAX_CHANNEL_IDS))
        return ZENTOR_STATUS_INVALID_PARAMETER;
    return status;
}

DWORD ZentorAsioClient::GetChannelInfo(ULONGLONG channelId, ZENTOR_CHANNEL_INFO* info) {
    const DWORD status = IoControl(ZENTOR_IOCTL_ASIO_GET_CHANNEL_INFO, &channelId, sizeof channelId,
                                   info, sizeof *info);
    info->Name[ZENTOR_CHANNEL_NAME_CHARS - 1] = 0;
    return status;
}

DWORD ZentorAsioClient::GetLatencies(ZENTOR_ASIO_LATENCIES* latencies) {
    return IoControl(ZENTOR_IOCTL_ASIO_GET_LATENCIES, nullptr, 0, latencies, sizeof *latencies);
}

DWORD ZentorAsioClient::EnableChannel(ULONGLONG channelId) {
    return IoControl(ZENTOR_IOCTL_ASIO_ENABLE_CHANNEL, &channelId, sizeof channelId, nullptr, 0);
}

DWORD ZentorAsioClient::DisableChannel(ULONGLONG channelId) {
    return IoControl(ZENTOR_IOCTL_ASIO_DISABLE_CHANNEL, &channelId, sizeof channelId, nullptr, 0);
}

DWORD ZentorAsioClient::SetupBufferSwitch(const ZENTOR_ASIO_BUFFER_SWITCH_SETUP& setup) {
    return IoControl(ZENTOR_IOCTL_ASIO_SETUP_BUFFER_SWITCH, &setup, sizeof setup, nullptr, 0);
}

DWORD ZentorAsioClient::ReleaseBufferSwitch() {
    return IoControl(ZENTOR_IOCTL_ASIO_RELEASE_BUFFER_SWITCH, nullptr, 0, nullptr, 0);
}

DWORD ZentorAsioClient::AttachBuffer(const ZENTOR_ASIO_BUFFER_ATTACH& attach) {
    return IoControl(ZENTOR_IOCTL_ASIO_ATTACH_BUFFER, &attach, sizeof attach, nullptr, 0);
}

DWORD ZentorAsioClient::Start() {
    return IoControl(ZENTOR_IOCTL_ASIO_START, nullptr, 0, nullptr, 0);
}

DWORD ZentorAsioClient::Stop() {
    return IoControl(ZENTOR_IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0);
}

DWORD ZentorAsioClient::RequestSampleRate(DWORD rate) {
    // The earlier build waited 2 s per reply wait whatever its callers allowed.
    return SetSampleRate(rate, kAsioEarlierBuild ? 2000 : kZentorReplyTimeoutMs);
}
