// Messages relayed by the driver between its connections: the 32-byte header, the message
// types and every message code.
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"

#pragma pack(push, 1)
struct ZENTOR_MESSAGE_HEADER {
    ULONG HeaderSize;    // always ZENTOR_MESSAGE_HEADER_SIZE
    ULONG PayloadLength; // bytes following the header
    ULONG Type;          // ZENTOR_MSG_TYPE_*
    ULONG Code;          // ZENTOR_MSG_* / QUINTARA_MSG_*
    ULONG Sequence;      // chosen by the requester, copied into the reply; 0 in notifications
    ULONGLONG RoutingId; // connection id: requester (request as queued), target (reply as written)
    ULONG Status;        // result of a request, carried by its reply
};
#pragma pack(pop)

static_assert(sizeof(ZENTOR_MESSAGE_HEADER) == 32);
static_assert(offsetof(ZENTOR_MESSAGE_HEADER, RoutingId) == 20);
static_assert(offsetof(ZENTOR_MESSAGE_HEADER, Status) == 28);

#define ZENTOR_MESSAGE_HEADER_SIZE 32u
#define ZENTOR_MESSAGE_MAX_PAYLOAD 512u
#define ZENTOR_MESSAGE_MAX_SIZE (ZENTOR_MESSAGE_HEADER_SIZE + ZENTOR_MESSAGE_MAX_PAYLOAD)
// Every message queue of a connection holds at most this many messages; the oldest is dropped.
#define ZENTOR_MESSAGE_QUEUE_LIMIT 32u

#define ZENTOR_MSG_TYPE_REQUEST 1u
#define ZENTOR_MSG_TYPE_REPLY 2u
#define ZENTOR_MSG_TYPE_NOTIFICATION 3u

// Requests to the service.
#define ZENTOR_MSG_SET_SAMPLE_RATE 1001u
#define ZENTOR_MSG_SET_BUFFER_SIZE 1002u
#define ZENTOR_MSG_SET_STREAMING_MODE 1003u
#define ZENTOR_MSG_SET_DSD_MODE 1004u
// The service's generic reply.
#define ZENTOR_MSG_REPLY 2001u
// Notifications.
#define ZENTOR_MSG_STREAMING_STATE_CHANGED 3001u
#define ZENTOR_MSG_STREAMING_REQUIRED 3003u
#define ZENTOR_MSG_STREAMING_RELEASED 3004u
#define ZENTOR_MSG_DEVICE_REMOVED 3005u
#define ZENTOR_MSG_DEVICE_STARTED 3006u
#define ZENTOR_MSG_STREAMING_CONFIG_CHANGED 3010u
#define ZENTOR_MSG_SAMPLE_RATE_CHANGED 3011u
#define ZENTOR_MSG_INPUT_MONITORING_ON 3015u
#define ZENTOR_MSG_INPUT_MONITORING_OFF 3016u
#define ZENTOR_MSG_SUBSCRIBER_ADDED 3020u
#define ZENTOR_MSG_SUBSCRIBER_REMOVED 3021u
#define ZENTOR_MSG_DEVICE_LIST_CHANGED 3030u
#define ZENTOR_MSG_SPDIF_IN_CHANGED 3040u
#define ZENTOR_MSG_SPDIF_OUT_CHANGED 3041u
#define ZENTOR_MSG_CHANNEL_LAYOUT_CHANGED 3050u
#define ZENTOR_MSG_MIXER_OUTPUTS_CHANGED 3051u
#define ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED 3052u
#define ZENTOR_MSG_SOUND_DEVICE_VOLUME_CHANGED 3060u
#define ZENTOR_MSG_CUSTOM_EVENT 3070u

// The product's requests from the control panel to the service.
#define QUINTARA_MSG_SET_SOUND_DEVICE_CONFIG 11001u
#define QUINTARA_MSG_GET_SOUND_DEVICE_CONFIG 11002u
#define QUINTARA_MSG_SET_GPIO 11003u
#define QUINTARA_MSG_GET_GPIO 11004u
#define QUINTARA_MSG_SET_MASTER_VOLUME 11005u
#define QUINTARA_MSG_GET_MASTER_VOLUME 11006u
#define QUINTARA_MSG_SAVE_SETTINGS 11007u
// The product's data replies (12003 is also a notification).
#define QUINTARA_MSG_SOUND_DEVICE_CONFIG 12001u
#define QUINTARA_MSG_GPIO 12002u
#define QUINTARA_MSG_MASTER_VOLUME 12003u

// Payload of ZENTOR_MSG_SOUND_DEVICE_VOLUME_CHANGED: the KS audio driver set an endpoint's
// level or mute.
struct ZENTOR_SOUND_DEVICE_VOLUME_NOTICE {
    ULONGLONG DeviceId;
    ULONG Direction; // ZENTOR_SOUND_DEVICE_CAPTURE (1) or ZENTOR_SOUND_DEVICE_RENDER (2)
    ULONG EndpointId;
};
static_assert(sizeof(ZENTOR_SOUND_DEVICE_VOLUME_NOTICE) == 16);
