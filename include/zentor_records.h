// Records exchanged with the control device: driver information, the device list, the
// streaming state and command, the stream error counters and the rate and buffer records.
// All little-endian and packed as the driver defines them.
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"

#pragma pack(push, 1)

// Output of ZENTOR_IOCTL_GET_DRIVER_INFO.
struct ZENTOR_DRIVER_INFO {
    ULONG InterfaceMajor;
    ULONG InterfaceMinor;
    ULONG DriverMajor;
    ULONG DriverMinor;
    ULONG DriverBuild;
    ULONG Flags; // bit 0: a build with tracing
};
static_assert(sizeof(ZENTOR_DRIVER_INFO) == 24);

#define ZENTOR_INTERFACE_VERSION_MAJOR 2u
#define ZENTOR_INTERFACE_VERSION_MINOR 0u
#define ZENTOR_DRIVER_VERSION_MAJOR 1u
#define ZENTOR_DRIVER_VERSION_MINOR 35u
#define ZENTOR_DRIVER_VERSION_BUILD 16u
#define ZENTOR_DRIVER_INFO_FLAG_TRACING 0x1u

#define ZENTOR_MAX_DEVICES 8u
#define ZENTOR_SERIAL_SHORT_CHARS 20u
#define ZENTOR_SERIAL_LONG_CHARS 42u

// One physical device; also user mode's identity of a device.
struct ZENTOR_DEVICE_DESCRIPTOR {
    ULONGLONG DeviceId; // opaque, never 0, valid while the device is present
    USHORT VendorId;
    USHORT ProductId;
    WCHAR Serial[ZENTOR_SERIAL_SHORT_CHARS];    // zero-terminated, at most 19 characters
    WCHAR SerialLong[ZENTOR_SERIAL_LONG_CHARS]; // zero-terminated, at most 41 characters
    ULONG Flags;                                // ZENTOR_DEVICE_FLAG_*
};
static_assert(sizeof(ZENTOR_DEVICE_DESCRIPTOR) == 140);
static_assert(offsetof(ZENTOR_DEVICE_DESCRIPTOR, Serial) == 12);
static_assert(offsetof(ZENTOR_DEVICE_DESCRIPTOR, SerialLong) == 52);
static_assert(offsetof(ZENTOR_DEVICE_DESCRIPTOR, Flags) == 136);

#define ZENTOR_DEVICE_FLAG_SPEED_MASK 0x3u
#define ZENTOR_DEVICE_FLAG_HIGH_SPEED 0x1u
#define ZENTOR_DEVICE_FLAG_FULL_SPEED 0x2u
#define ZENTOR_DEVICE_FLAG_PLUGIN 0x100u
#define ZENTOR_DEVICE_FLAG_STREAMING 0x10000u

// Output of ZENTOR_IOCTL_GET_DEVICE_LIST.
struct ZENTOR_DEVICE_LIST {
    ULONG Count; // 0..8
    ZENTOR_DEVICE_DESCRIPTOR Devices[ZENTOR_MAX_DEVICES];
};
static_assert(sizeof(ZENTOR_DEVICE_LIST) == 1124);
static_assert(offsetof(ZENTOR_DEVICE_LIST, Devices) == 4);

// Streaming states of the driver-wide state machine.
#define ZENTOR_STREAMING_STATE_UNDEFINED 0u
#define ZENTOR_STREAMING_STATE_DOWN 1u
#define ZENTOR_STREAMING_STATE_READY 2u
#define ZENTOR_STREAMING_STATE_PREPARED 3u
#define ZENTOR_STREAMING_STATE_RUNNING 4u
#define ZENTOR_STREAMING_STATE_ERROR 5u
#define ZENTOR_STREAMING_STATE_UNSUPPORTED 6u

// The display name of a streaming state; "???" for any other value.
constexpr const char* ZentorStreamingStateName(ULONG state) {
    constexpr const char* names[] = {"Undefined", "Down",  "Ready",      "Prepared",
                                     "Running",   "Error", "Unsupported"};
    return state < sizeof(names) / sizeof(names[0]) ? names[state] : "???";
}

// Output of ZENTOR_IOCTL_GET_STREAMING_STATE.
struct ZENTOR_STREAMING_STATE {
    ULONG State;
    ULONG StreamingMode;
    ULONG CurrentRate;
    LONG AsioClients;
    LONG KsStreams;
    LONG KsMidiPins;
    LONG StreamingUsers;
    ULONG InputMonitoring; // 1 when a hardware input is routed to a mixer output
    LONG Subscribers;
};
static_assert(sizeof(ZENTOR_STREAMING_STATE) == 36);

// Streaming commands (input of ZENTOR_IOCTL_STREAMING_COMMAND).
#define ZENTOR_STREAMING_CMD_RESET 1u
#define ZENTOR_STREAMING_CMD_PREPARE 2u
#define ZENTOR_STREAMING_CMD_UNPREPARE 3u
#define ZENTOR_STREAMING_CMD_START 4u
#define ZENTOR_STREAMING_CMD_RUN 5u
#define ZENTOR_STREAMING_CMD_STOP 6u
// Argument bit 0: prepare creates the KS child device, unprepare drops it.
#define ZENTOR_STREAMING_ARG_KS_CHILD 0x1u

struct ZENTOR_STREAMING_COMMAND {
    ULONG Command;
    ULONG Argument;
};
static_assert(sizeof(ZENTOR_STREAMING_COMMAND) == 8);

// Output of ZENTOR_IOCTL_GET_STREAM_ERROR_COUNTERS (driver-wide).
struct ZENTOR_STREAM_ERROR_COUNTERS {
    ULONG InFrameCounterJumps;
    ULONG InErrorFlags;
    ULONG MissedAsioSwitches;
    ULONG KsBufferMisses;
    ULONG MidiInputOverflows;
};
static_assert(sizeof(ZENTOR_STREAM_ERROR_COUNTERS) == 20);

// Input of ZENTOR_IOCTL_SET_EVENT_HANDLES: the connection's two events, each handle value
// zero-extended to 64 bits, 0 for none. From a 32-bit process only the low 32 bits count
// (sign-extended).
struct ZENTOR_EVENT_HANDLES {
    ULONGLONG EventA; // queue A: requests (server) or replies (client)
    ULONGLONG EventB; // queue B: notifications
};
static_assert(sizeof(ZENTOR_EVENT_HANDLES) == 16);
static_assert(offsetof(ZENTOR_EVENT_HANDLES, EventB) == 8);

// Client role selectors (input of ZENTOR_IOCTL_REGISTER_CLIENT).
#define ZENTOR_CLIENT_SERVER 0u
#define ZENTOR_CLIENT_ASIO 1u
#define ZENTOR_CLIENT_SUBSCRIBER 2u
#define ZENTOR_CLIENT_STREAMING_USER 3u
#define ZENTOR_CLIENT_LEVEL_METERS 4u

// Output of ZENTOR_IOCTL_GET_SAMPLE_RATES.
struct ZENTOR_SAMPLE_RATES {
    ULONG CurrentRate;
    ULONG Count; // 0..10
    ULONG Rates[10];
};
static_assert(sizeof(ZENTOR_SAMPLE_RATES) == 48);

// Output of ZENTOR_IOCTL_GET_BUFFER_INFO.
struct ZENTOR_BUFFER_INFO {
    ULONG BufferIndex;
    ULONG AsioMode;
    ULONG KsBufferSetting;
    ULONG TransferMicroseconds;
    ULONG AsioPeriodMicroseconds;
    ULONG AsioPeriodFrames;
    ULONG KsPeriodMicroseconds;
    ULONG KsPeriodFrames;
};
static_assert(sizeof(ZENTOR_BUFFER_INFO) == 32);

// Input of ZENTOR_IOCTL_SET_BUFFER_SIZE and payload of ZENTOR_MSG_SET_BUFFER_SIZE.
struct ZENTOR_BUFFER_SIZE_SETTING {
    ULONG BufferIndex; // 0..5
    ULONG AsioMode;    // 0..3
    ULONG Reserved;
};
static_assert(sizeof(ZENTOR_BUFFER_SIZE_SETTING) == 12);

// Input of ZENTOR_IOCTL_SET_STREAMING_MODE and payload of ZENTOR_MSG_SET_STREAMING_MODE.
struct ZENTOR_STREAMING_MODE_SETTING {
    ULONG Mode;         // 0 one streaming device, 1 every device streams
    ULONGLONG DeviceId; // mode 0: the device to stream with, 0 = choose
};
static_assert(sizeof(ZENTOR_STREAMING_MODE_SETTING) == 12);
static_assert(offsetof(ZENTOR_STREAMING_MODE_SETTING, DeviceId) == 4);

// The REG_BINARY value "PreferredStreamingDevice" of the driver's Settings key: the device
// that streams in streaming mode 0, by the identity of its device information record.
struct ZENTOR_PREFERRED_DEVICE_VALUE {
    USHORT Size;        // 16
    USHORT Identity[3]; // bytes 8-13 of the device information record
    UCHAR Serial[8];    // bytes 16-23 of the device information record
};
static_assert(sizeof(ZENTOR_PREFERRED_DEVICE_VALUE) == 16);
static_assert(offsetof(ZENTOR_PREFERRED_DEVICE_VALUE, Serial) == 8);

#define ZENTOR_STREAMING_MODE_SINGLE 0u
#define ZENTOR_STREAMING_MODE_ALL 1u

// Payload of the product requests 11001-11007 and their replies.
struct QUINTARA_DEVICE_REQUEST {
    ULONGLONG DeviceId;
    ULONG A; // meaning per request code
    ULONG B; // meaning per request code
};
static_assert(sizeof(QUINTARA_DEVICE_REQUEST) == 16);

#pragma pack(pop)

// Channel ids: port index in the high 32 bits, port type in the low 32 bits.
#define ZENTOR_PORT_TYPE_I2S 1u
#define ZENTOR_PORT_TYPE_DSD 2u
#define ZENTOR_PORT_TYPE_SPDIF 10u
#define ZENTOR_PORT_TYPE_MIDI 20u
#define ZENTOR_PORT_TYPE_VIRTUAL 40u

constexpr ULONGLONG ZentorMakeChannelId(ULONG portIndex, ULONG portType) {
    return (static_cast<ULONGLONG>(portIndex) << 32) | portType;
}
constexpr ULONG ZentorChannelPortIndex(ULONGLONG id) {
    return static_cast<ULONG>(id >> 32);
}
constexpr ULONG ZentorChannelPortType(ULONGLONG id) {
    return static_cast<ULONG>(id);
}
