// The ASIO driver's connection to the kernel driver: a client connection (registered with
// the ASIO role) with one wrapper per ASIO control code. Each wrapper returns 0 or the
// driver's status unchanged.
#pragma once

#include "lib/zentor/zentor_client.h"
#include "zentor_asio_records.h"
#include "zentor_channel_records.h"

// Both channel id lists as the driver returns them.
struct ZentorAsioChannelIds {
    ZENTOR_CHANNEL_ID_LIST Inputs;
    ZENTOR_CHANNEL_ID_LIST Outputs;
};
static_assert(sizeof(ZentorAsioChannelIds) == 1544);

class ZentorAsioClient : public ZentorClient {
public:
    ZentorAsioClient() = default;
    ~ZentorAsioClient() override = default;

    DWORD GetRateInfo(ZENTOR_ASIO_RATE_INFO* info);
    // The lists' counts are checked: a count above the list's capacity is refused
    // (ZENTOR_STATUS_INVALID_PARAMETER).
    DWORD GetChannelIds(ZentorAsioChannelIds* ids);
    // The name is terminated within its field.
    DWORD GetChannelInfo(ULONGLONG channelId, ZENTOR_CHANNEL_INFO* info);
    DWORD GetLatencies(ZENTOR_ASIO_LATENCIES* latencies);
    DWORD EnableChannel(ULONGLONG channelId);
    DWORD DisableChannel(ULONGLONG channelId);
    DWORD SetupBufferSwitch(const ZENTOR_ASIO_BUFFER_SWITCH_SETUP& setup);
    DWORD ReleaseBufferSwitch();
    DWORD AttachBuffer(const ZENTOR_ASIO_BUFFER_ATTACH& attach);
    DWORD Start();
    DWORD Stop();

    // The rate request (1001) with the reply time-out this build allows.
    DWORD RequestSampleRate(DWORD rate);
};
