// The records of the product's phono equaliser and upmixer requests
// (QUINTARA_IOCTL_GET/SET_PHONO_EQ, QUINTARA_IOCTL_GET/SET_UPMIXER,
// QUINTARA_IOCTL_SET_UPMIXER_ROUTING). All little-endian and packed.
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"

#pragma pack(push, 1)

// One phono-capable input: an array of them is the output of the get and the input of the set.
struct QUINTARA_PHONO_EQ_ENTRY {
    ULONGLONG ChannelId; // port type (ZENTOR_PORT_TYPE_I2S) in the low 32 bits, port index above
    UCHAR Flags;         // QUINTARA_PHONO_EQ_ON
    UCHAR Reserved[3];   // 0
};
static_assert(sizeof(QUINTARA_PHONO_EQ_ENTRY) == 12);
#define QUINTARA_PHONO_EQ_ON 0x01u

constexpr ULONGLONG QuintaraPhonoChannelId(ULONG portType, ULONG portIndex) {
    return ULONGLONG{portIndex} << 32 | portType;
}

// The upmixer's settings: gains in 0.01 dB, the rear delay in ms.
struct QUINTARA_UPMIXER_SETTINGS {
    SHORT VolC;     // centre, -2000..0
    SHORT VolLFE;   // LFE, 0..2000
    SHORT VolRL;    // rear, -4000..0
    SHORT RvbLevel; // reverb, -2000..1000
    SHORT RvbDelay; // 0..10 ms
    UCHAR Flags;    // QUINTARA_UPMIXER_ENABLED
    UCHAR Reserved;
};
static_assert(sizeof(QUINTARA_UPMIXER_SETTINGS) == 12);
static_assert(offsetof(QUINTARA_UPMIXER_SETTINGS, Flags) == 10);
#define QUINTARA_UPMIXER_ENABLED 0x01u

// Which output port's playback the upmixer expands (and the input port linked with it).
struct QUINTARA_UPMIXER_ROUTING {
    ULONG OutputPortType;
    ULONG OutputPortIndex;
    ULONG InputPortType;
    ULONG InputPortIndex;
};
static_assert(sizeof(QUINTARA_UPMIXER_ROUTING) == 16);

#pragma pack(pop)
