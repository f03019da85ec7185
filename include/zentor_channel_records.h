// Records of the channel configuration the service loads into a device (ASIO channels, sound
// devices for the KS audio driver, virtual buses), the channel id lists and the channel
// information. All little-endian and packed as the driver defines them.
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"

#pragma pack(push, 1)

#define ZENTOR_CHANNEL_NAME_CHARS 42
#define ZENTOR_MAX_CONFIG_ENTRIES 32

// One ASIO channel: the port and half it names.
struct ZENTOR_ASIO_CHANNEL_ENTRY {
    ULONG PortType;   // ZENTOR_PORT_TYPE_I2S, _DSD, _SPDIF or _VIRTUAL
    ULONG PortIndex;  // below 16
    ULONG SubChannel; // 0 left, 1 right; DSD always takes the left half
    WCHAR Name[ZENTOR_CHANNEL_NAME_CHARS];
};
static_assert(sizeof(ZENTOR_ASIO_CHANNEL_ENTRY) == 96);

// Input of ZENTOR_IOCTL_SET_ASIO_CHANNELS.
struct ZENTOR_ASIO_CHANNEL_CONFIG {
    ULONG InputCount;
    ZENTOR_ASIO_CHANNEL_ENTRY Inputs[ZENTOR_MAX_CONFIG_ENTRIES];
    ULONG OutputCount;
    ZENTOR_ASIO_CHANNEL_ENTRY Outputs[ZENTOR_MAX_CONFIG_ENTRIES];
};
static_assert(sizeof(ZENTOR_ASIO_CHANNEL_CONFIG) == 6152);
static_assert(offsetof(ZENTOR_ASIO_CHANNEL_CONFIG, OutputCount) == 3076);

#define ZENTOR_SOUND_DEVICE_MAX_PAIRS 8

// One endpoint of the KS audio driver.
struct ZENTOR_SOUND_DEVICE_ENTRY {
    ULONG PortType;  // ZENTOR_PORT_TYPE_I2S, _SPDIF, _MIDI or _VIRTUAL
    ULONG PairCount; // 0-8
    ULONG PortIndex[ZENTOR_SOUND_DEVICE_MAX_PAIRS]; // of each pair, in channel order
    ULONG Kind;                                     // 0, 1 or 2
    ULONG Flags;                                    // bits 0 and 1 go to the KS audio driver
    WCHAR Name[ZENTOR_CHANNEL_NAME_CHARS];
    ULONG MidiDirection;
    ULONG EndpointId;
    ULONG KsValue1;
    ULONG KsValue2;
};
static_assert(sizeof(ZENTOR_SOUND_DEVICE_ENTRY) == 148);
static_assert(offsetof(ZENTOR_SOUND_DEVICE_ENTRY, Name) == 48);
static_assert(offsetof(ZENTOR_SOUND_DEVICE_ENTRY, EndpointId) == 136);

// Input of ZENTOR_IOCTL_SET_SOUND_DEVICES.
struct ZENTOR_SOUND_DEVICE_CONFIG {
    ULONG CaptureCount;
    ZENTOR_SOUND_DEVICE_ENTRY Capture[ZENTOR_MAX_CONFIG_ENTRIES];
    ULONG RenderCount;
    ZENTOR_SOUND_DEVICE_ENTRY Render[ZENTOR_MAX_CONFIG_ENTRIES];
};
static_assert(sizeof(ZENTOR_SOUND_DEVICE_CONFIG) == 9480);
static_assert(offsetof(ZENTOR_SOUND_DEVICE_CONFIG, RenderCount) == 4740);

#define ZENTOR_MAX_VIRTUAL_CHANNELS 8

struct ZENTOR_VIRTUAL_CHANNEL_ENTRY {
    ULONG PortType; // ZENTOR_PORT_TYPE_VIRTUAL
    ULONG Reserved;
};

// Input of ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS.
struct ZENTOR_VIRTUAL_CHANNEL_CONFIG {
    ULONG Count; // at most 8
    ZENTOR_VIRTUAL_CHANNEL_ENTRY Entries[ZENTOR_MAX_VIRTUAL_CHANNELS];
    ULONG SecondCount; // must be 0
    ZENTOR_VIRTUAL_CHANNEL_ENTRY Reserved[ZENTOR_MAX_VIRTUAL_CHANNELS];
};
static_assert(sizeof(ZENTOR_VIRTUAL_CHANNEL_CONFIG) == 136);
static_assert(offsetof(ZENTOR_VIRTUAL_CHANNEL_CONFIG, SecondCount) == 68);

#define ZENTOR_MAX_CHANNEL_IDS 96

// Output of ZENTOR_IOCTL_GET_INPUT_CHANNEL_IDS and ZENTOR_IOCTL_GET_OUTPUT_CHANNEL_IDS.
struct ZENTOR_CHANNEL_ID_LIST {
    ULONG Count;
    ULONGLONG Ids[ZENTOR_MAX_CHANNEL_IDS]; // unaligned: read by value
};
static_assert(sizeof(ZENTOR_CHANNEL_ID_LIST) == 772);

#define ZENTOR_CHANNEL_DIRECTION_INPUT 1u
#define ZENTOR_CHANNEL_DIRECTION_OUTPUT 2u
#define ZENTOR_CHANNEL_FORMAT_PCM 0u
#define ZENTOR_CHANNEL_FORMAT_SPDIF_PCM 1u
#define ZENTOR_CHANNEL_FORMAT_DSD 2u

// Output of ZENTOR_IOCTL_GET_CHANNEL_INFO and ZENTOR_IOCTL_ASIO_GET_CHANNEL_INFO.
struct ZENTOR_CHANNEL_INFO {
    ULONGLONG ChannelId;
    ULONGLONG DeviceId;
    ULONG Direction; // ZENTOR_CHANNEL_DIRECTION_*
    ULONG Format;    // ZENTOR_CHANNEL_FORMAT_*
    WCHAR Name[ZENTOR_CHANNEL_NAME_CHARS];
};
static_assert(sizeof(ZENTOR_CHANNEL_INFO) == 108);

#pragma pack(pop)
