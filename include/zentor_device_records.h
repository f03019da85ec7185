// Records of the device controls a connection bound to one device issues: S/PDIF state and
// through switch, level meters, mixer crosspoints and output gains, input channel mapping,
// register, SPI, I2C and GPIO access, the hardware set-up block and the sound devices' volume
// records. All little-endian and packed as the driver defines them.
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"

#pragma pack(push, 1)

// Input and output of ZENTOR_IOCTL_GET_SPDIF_IN_STATUS.
struct ZENTOR_SPDIF_IN_STATUS {
    ULONG PortIndex;     // the S/PDIF input asked for
    ULONG ReceiverState; // ZENTOR_SPDIF_RECEIVER_*
    ULONG Format;        // ZENTOR_SPDIF_FORMAT_*
    ULONG Rate;          // detected input rate in Hz, 0 for none
};
static_assert(sizeof(ZENTOR_SPDIF_IN_STATUS) == 16);

#define ZENTOR_SPDIF_RECEIVER_NO_INPUT 1u
#define ZENTOR_SPDIF_RECEIVER_SIGNAL 2u // signal present or synchronised
#define ZENTOR_SPDIF_RECEIVER_LOCKED 3u
#define ZENTOR_SPDIF_FORMAT_NONE 0u
#define ZENTOR_SPDIF_FORMAT_PCM 1u
#define ZENTOR_SPDIF_FORMAT_NON_PCM 2u

// Input and output of ZENTOR_IOCTL_GET_SPDIF_OUT_STATUS.
struct ZENTOR_SPDIF_OUT_STATUS {
    ULONG PortIndex; // the S/PDIF output asked for
    ULONG State;     // always 3
    ULONG Format;    // ZENTOR_SPDIF_FORMAT_PCM or _NON_PCM, 0 before the output started
};
static_assert(sizeof(ZENTOR_SPDIF_OUT_STATUS) == 12);
#define ZENTOR_SPDIF_OUT_STATE 3u

// Input of ZENTOR_IOCTL_SET_SPDIF_THROUGH; input and output of ZENTOR_IOCTL_GET_SPDIF_THROUGH.
struct ZENTOR_SPDIF_THROUGH {
    ULONG Reserved1; // not read by the driver
    ULONG Reserved2; // not read by the driver
    ULONG Enable;    // non-zero = on; a read returns 0 or 1
};
static_assert(sizeof(ZENTOR_SPDIF_THROUGH) == 12);
static_assert(offsetof(ZENTOR_SPDIF_THROUGH, Enable) == 8);

// One entry of the in-place arrays of ZENTOR_IOCTL_GET_MIXER_INPUT_METERS and
// ZENTOR_IOCTL_GET_MIXER_OUTPUT_METERS.
struct ZENTOR_METER_ENTRY {
    ULONG Node;  // mixer node address
    SHORT Level; // 0.01 dB, written by the driver
    USHORT Reserved;
};
static_assert(sizeof(ZENTOR_METER_ENTRY) == 8);
static_assert(offsetof(ZENTOR_METER_ENTRY, Level) == 4);

// One entry of ZENTOR_IOCTL_GET_MIXER_CROSSPOINTS and ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS.
struct ZENTOR_MIXER_CROSSPOINT {
    ULONG OutputNode;
    ULONG InputNode;
    SHORT Weight; // 0.01 dB
    UCHAR Flags;  // ZENTOR_CROSSPOINT_FLAG_*
    UCHAR Reserved;
};
static_assert(sizeof(ZENTOR_MIXER_CROSSPOINT) == 12);
static_assert(offsetof(ZENTOR_MIXER_CROSSPOINT, Weight) == 8);
static_assert(offsetof(ZENTOR_MIXER_CROSSPOINT, Flags) == 10);

#define ZENTOR_CROSSPOINT_FLAG_ROUTED 0x01u
#define ZENTOR_CROSSPOINT_FLAG_WEIGHT_VALID 0x08u

// One entry of ZENTOR_IOCTL_GET_MIXER_OUTPUT_GAINS and ZENTOR_IOCTL_SET_MIXER_OUTPUT_GAINS.
struct ZENTOR_MIXER_OUTPUT_GAIN {
    ULONG OutputNode;
    UCHAR Stage; // 0 or 1
    UCHAR Flags; // ZENTOR_OUTPUT_GAIN_FLAG_*
    SHORT Gain;  // 0.01 dB
};
static_assert(sizeof(ZENTOR_MIXER_OUTPUT_GAIN) == 8);
static_assert(offsetof(ZENTOR_MIXER_OUTPUT_GAIN, Flags) == 5);
static_assert(offsetof(ZENTOR_MIXER_OUTPUT_GAIN, Gain) == 6);

#define ZENTOR_OUTPUT_GAIN_FLAG_MUTED 0x01u
#define ZENTOR_OUTPUT_GAIN_FLAG_GAIN_VALID 0x08u

// ZENTOR_IOCTL_GET_CHANNEL_MAPPING_MODE and ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE. The first
// eight bytes are an I2S input's channel id as stored little-endian (type low, index high).
struct ZENTOR_CHANNEL_MAPPING_MODE {
    ULONG PortType;  // must be ZENTOR_PORT_TYPE_I2S
    ULONG PortIndex; // of the I2S input
    ULONG Mode;      // 0-3: output of get, input of set
};
static_assert(sizeof(ZENTOR_CHANNEL_MAPPING_MODE) == 12);

#define ZENTOR_SPI_DATA_BYTES 64u
#define ZENTOR_SPI_MAX_TRANSFER 54u // bytes of one transfer

// Input and output of ZENTOR_IOCTL_SPI_TRANSFER.
struct ZENTOR_SPI_TRANSFER {
    ULONG Parameter1; // low byte sent as command byte 6
    ULONG Parameter2; // low byte sent as command byte 7
    ULONG Clock;      // 1..79999: the divider is 80000 / clock; otherwise 0
    ULONG Parameter3; // low byte sent as command byte 8
    ULONG BitCount;   // (bits + 7) / 8 bytes, 1 to 54
    UCHAR DataOut[ZENTOR_SPI_DATA_BYTES];
    UCHAR DataIn[ZENTOR_SPI_DATA_BYTES]; // filled from the response
    ULONG TimeoutMs;                     // 0 means 3000
};
static_assert(sizeof(ZENTOR_SPI_TRANSFER) == 152);
static_assert(offsetof(ZENTOR_SPI_TRANSFER, DataOut) == 20);
static_assert(offsetof(ZENTOR_SPI_TRANSFER, DataIn) == 84);
static_assert(offsetof(ZENTOR_SPI_TRANSFER, TimeoutMs) == 148);

// ZENTOR_IOCTL_SET_GPIO_MODE, ZENTOR_IOCTL_GET_GPIO and ZENTOR_IOCTL_SET_GPIO.
struct ZENTOR_GPIO_REQUEST {
    ULONG Line;  // low byte sent
    ULONG Value; // mode or value (low byte sent); a get returns the line's value here
};
static_assert(sizeof(ZENTOR_GPIO_REQUEST) == 8);

// ZENTOR_IOCTL_READ_REGISTER and ZENTOR_IOCTL_WRITE_REGISTER.
struct ZENTOR_REGISTER_ACCESS {
    UCHAR Register; // 0-127 (bit 7 ignored)
    UCHAR Reserved[3];
    ULONG Value; // the low 16 bits are written; a read returns the value zero-extended
};
static_assert(sizeof(ZENTOR_REGISTER_ACCESS) == 8);
static_assert(offsetof(ZENTOR_REGISTER_ACCESS, Value) == 4);

#define ZENTOR_I2C_DATA_BYTES 64u
#define ZENTOR_I2C_MAX_TRANSFER 56u // bytes written or read in one transfer

// Input and output of ZENTOR_IOCTL_I2C_TRANSFER.
struct ZENTOR_I2C_TRANSFER {
    ULONG SpeedKHz;                    // 100 or 400
    ULONG Address;                     // below 256
    ULONG WriteCount;                  // 0 to ZENTOR_I2C_MAX_TRANSFER
    ULONG ReadCount;                   // 0 to ZENTOR_I2C_MAX_TRANSFER
    ULONG TimeoutMs;                   // 0 means 3000
    UCHAR Data[ZENTOR_I2C_DATA_BYTES]; // the bytes to write on input, the bytes read on output
};
static_assert(sizeof(ZENTOR_I2C_TRANSFER) == 84);
static_assert(offsetof(ZENTOR_I2C_TRANSFER, TimeoutMs) == 16);
static_assert(offsetof(ZENTOR_I2C_TRANSFER, Data) == 20);

// One port of the hardware set-up: its type (0 none, else a ZENTOR_PORT_TYPE_*) and flags.
struct ZENTOR_HW_PORT_ENTRY {
    ULONG Type;
    ULONG Flags;
};
static_assert(sizeof(ZENTOR_HW_PORT_ENTRY) == 8);

#define ZENTOR_HW_I2S_PORTS 16u
#define ZENTOR_HW_SPDIF_PORTS 8u
#define ZENTOR_HW_MIDI_PORTS 8u

// The ports and clock dividers of one sample rate.
struct ZENTOR_HW_RATE_SETUP {
    ULONG Rate; // Hz
    ZENTOR_HW_PORT_ENTRY I2sIn[ZENTOR_HW_I2S_PORTS];
    ZENTOR_HW_PORT_ENTRY I2sOut[ZENTOR_HW_I2S_PORTS];
    ZENTOR_HW_PORT_ENTRY SpdifIn[ZENTOR_HW_SPDIF_PORTS];
    ZENTOR_HW_PORT_ENTRY SpdifOut[ZENTOR_HW_SPDIF_PORTS];
    UCHAR MclkClkinDiv; // 1, 2 or 4
    UCHAR BclkMclkDiv;  // 2, 4, 6 or 8
    USHORT Reserved;
};
static_assert(sizeof(ZENTOR_HW_RATE_SETUP) == 392);
static_assert(offsetof(ZENTOR_HW_RATE_SETUP, I2sOut) == 132);
static_assert(offsetof(ZENTOR_HW_RATE_SETUP, SpdifIn) == 260);
static_assert(offsetof(ZENTOR_HW_RATE_SETUP, SpdifOut) == 324);
static_assert(offsetof(ZENTOR_HW_RATE_SETUP, MclkClkinDiv) == 388);

// Output of ZENTOR_IOCTL_GET_HW_SETUP.
struct ZENTOR_HW_SETUP_BLOCK {
    ULONG Count; // valid rate records, 0..10
    ZENTOR_HW_RATE_SETUP Rates[10];
    ULONG SettingsFlags;
    ZENTOR_HW_PORT_ENTRY MidiIn[ZENTOR_HW_MIDI_PORTS];
    ZENTOR_HW_PORT_ENTRY MidiOut[ZENTOR_HW_MIDI_PORTS];
};
static_assert(sizeof(ZENTOR_HW_SETUP_BLOCK) == 4056);
static_assert(offsetof(ZENTOR_HW_SETUP_BLOCK, SettingsFlags) == 3924);
static_assert(offsetof(ZENTOR_HW_SETUP_BLOCK, MidiIn) == 3928);
static_assert(offsetof(ZENTOR_HW_SETUP_BLOCK, MidiOut) == 3992);

#define ZENTOR_SOUND_DEVICE_CAPTURE 1u
#define ZENTOR_SOUND_DEVICE_RENDER 2u
#define ZENTOR_SOUND_DEVICE_CHANNELS 16u

// ZENTOR_IOCTL_GET_SOUND_DEVICE_VOLUME and ZENTOR_IOCTL_SET_SOUND_DEVICE_VOLUME.
struct ZENTOR_SOUND_DEVICE_VOLUME {
    ULONG Direction;  // ZENTOR_SOUND_DEVICE_CAPTURE or ZENTOR_SOUND_DEVICE_RENDER
    ULONG EndpointId; // the sound device's endpoint id
    LONG Level[ZENTOR_SOUND_DEVICE_CHANNELS]; // as the KS audio driver set them
    ULONG Mute[ZENTOR_SOUND_DEVICE_CHANNELS]; // 0 or 1; on input only bit 0 counts
};
static_assert(sizeof(ZENTOR_SOUND_DEVICE_VOLUME) == 136);
static_assert(offsetof(ZENTOR_SOUND_DEVICE_VOLUME, Level) == 8);
static_assert(offsetof(ZENTOR_SOUND_DEVICE_VOLUME, Mute) == 72);

#define ZENTOR_VENDOR_REQUEST_MAX_LENGTH 32u

// Input of ZENTOR_IOCTL_VENDOR_REQUEST_IN and ZENTOR_IOCTL_VENDOR_REQUEST_OUT, and output of
// the first.
struct ZENTOR_VENDOR_REQUEST {
    USHORT Index; // the request's index word
    USHORT Reserved;
    ULONG Length; // data bytes, 1 to ZENTOR_VENDOR_REQUEST_MAX_LENGTH
    ULONG Reserved2;
    UCHAR Data[64]; // the first Length bytes are sent or received
};
static_assert(sizeof(ZENTOR_VENDOR_REQUEST) == 76);
static_assert(offsetof(ZENTOR_VENDOR_REQUEST, Length) == 4);
static_assert(offsetof(ZENTOR_VENDOR_REQUEST, Data) == 12);

#pragma pack(pop)
