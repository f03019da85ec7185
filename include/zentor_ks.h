// The call interface between the driver and the KS audio driver that loads on the driver's
// KS child device. The KS audio driver sends IRP_MN_QUERY_INTERFACE of type
// ZENTOR_KS_INTERFACE_GUID to the child with a ZENTOR_KS_INTERFACE record naming its callback
// object; the driver answers with its call interface object. Through the call interface the
// KS audio driver lists the endpoints, opens wave streams and MIDI pins and controls them;
// through the callback object the driver takes the KS audio driver's buffers and gives them
// back (each exactly once: done, or returned unfinished).
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"
#include "zentor_records.h"

// {9B3D57E2-41C8-4A6F-B1E0-7D25C8A4F913}
inline constexpr GUID ZENTOR_KS_INTERFACE_GUID = {
    0x9B3D57E2, 0x41C8, 0x4A6F, {0xB1, 0xE0, 0x7D, 0x25, 0xC8, 0xA4, 0xF9, 0x13}};

#define ZENTOR_KS_INTERFACE_VERSION 0x123u

// Sample formats of a wave stream.
#define ZENTOR_KS_FORMAT_32BIT 0u
#define ZENTOR_KS_FORMAT_16BIT 1u
#define ZENTOR_KS_FORMAT_24BIT_PACKED 2u
#define ZENTOR_KS_FORMAT_16BIT_STEREO 3u // exactly two channels used

// Endpoint types of the endpoint list.
#define ZENTOR_KS_ENDPOINT_CAPTURE 1u
#define ZENTOR_KS_ENDPOINT_RENDER 2u        // render of kind 0
#define ZENTOR_KS_ENDPOINT_RENDER_KIND1 3u  // render of kind 1
#define ZENTOR_KS_ENDPOINT_CAPTURE_KIND2 4u // capture of kind 2, or a MIDI input
#define ZENTOR_KS_ENDPOINT_RENDER_KIND2 5u  // render of kind 2, or a MIDI output

#define ZENTOR_KS_MAX_ENDPOINTS 64u
#define ZENTOR_KS_NAME_CHARS 40u
#define ZENTOR_KS_MAX_CHANNELS 16u

// A buffer of the KS audio driver: the driver fills (capture, MIDI input: it writes the byte
// count it filled) or empties (render, MIDI output) it and hands it back.
struct ZENTOR_KS_BUFFER {
    ULONGLONG Address;
    ULONG Bytes;
    ULONG Reserved;
};
static_assert(sizeof(ZENTOR_KS_BUFFER) == 16);

// One endpoint of the endpoint list.
struct ZENTOR_KS_ENDPOINT {
    ULONG Type;       // ZENTOR_KS_ENDPOINT_*, 0 for none
    ULONG Channels;   // 2 x the sound device's pairs; 0 for MIDI
    ULONGLONG Handle; // names the sound device or MIDI port in the calls below
    ULONG Flags;      // bits 0 and 1 of the configuration entry's flags
    ULONG KsValue1;
    ULONG KsValue2;
    WCHAR Name[ZENTOR_KS_NAME_CHARS]; // terminated
    ULONG Reserved;
};
static_assert(sizeof(ZENTOR_KS_ENDPOINT) == 112);
static_assert(offsetof(ZENTOR_KS_ENDPOINT, Handle) == 8);
static_assert(offsetof(ZENTOR_KS_ENDPOINT, Name) == 28);

struct ZENTOR_KS_ENDPOINT_LIST {
    ULONG Count; // at most ZENTOR_KS_MAX_ENDPOINTS
    ULONG Reserved;
    ZENTOR_KS_ENDPOINT Entries[ZENTOR_KS_MAX_ENDPOINTS];
};
static_assert(sizeof(ZENTOR_KS_ENDPOINT_LIST) == 7176);

struct ZENTOR_KS_CAPABILITIES {
    ULONG LowestRate;    // 44100
    ULONG HighestRate;   // 384000
    ULONG CurrentRate;   // Hz
    ULONG FramesPer10Ms; // at the current rate (DSD rates as 44100 and 88200)
    ULONG PolicyEnabled; // 1 when bit 0 of the KS policy flags is clear
    WCHAR EnumeratorName[ZENTOR_KS_NAME_CHARS];
    WCHAR HardwareId[ZENTOR_KS_NAME_CHARS]; // "VID_%04X&PID_%04X&KS"
};
static_assert(sizeof(ZENTOR_KS_CAPABILITIES) == 180);

// The format of an attach.
struct ZENTOR_KS_STREAM_FORMAT {
    ULONG EndpointChannels; // must be the endpoint's channel count
    ULONG ChannelsUsed;     // the channels of each frame, the endpoint's first ones
    UCHAR Details[16];      // kept with the stream
};
static_assert(sizeof(ZENTOR_KS_STREAM_FORMAT) == 24);

// Opaque objects the driver hands out.
struct ZENTOR_KS_STREAM;
struct ZENTOR_KS_MIDI_PIN;

// The KS audio driver's callback object, as the driver calls it (slot order). Contexts are the
// stream or pin context the KS audio driver gave at open. The driver calls it at
// DISPATCH_LEVEL with its spin lock held, and never after Release.
class IZentorKsCallback {
public:
    virtual VOID Reserved0() = 0; // not called by the driver
    // The next buffer to fill (capture, MIDI input) or to play (render, MIDI output), or null.
    virtual ZENTOR_KS_BUFFER* NextBuffer(ULONGLONG context) = 0;
    // Filled (its byte count written) or played completely.
    virtual VOID BufferDone(ULONGLONG context, ZENTOR_KS_BUFFER* buffer) = 0;
    // Still held at a detach, close or reset: not complete.
    virtual VOID BufferReturned(ULONGLONG context, ZENTOR_KS_BUFFER* buffer) = 0;
    virtual VOID Reserved4() = 0; // not called by the driver
    // The endpoint's volume or mute record was changed from user mode.
    virtual VOID EndpointChanged(ULONGLONG endpointHandle) = 0;
};

// The driver's call interface (slot order). Every method runs at PASSIVE_LEVEL under the
// driver-wide mutex, except KickMidiPin, PumpMidiPin and GetClockFrameCount (callable at
// DISPATCH_LEVEL) and IsBusy.
class IZentorKsCallInterface {
public:
    virtual ULONG GetVersion() = 0; // ZENTOR_KS_INTERFACE_VERSION
    // The driver stops calling the callback object.
    virtual VOID Release() = 0;
    virtual VOID GetCapabilities(ZENTOR_KS_CAPABILITIES* capabilities) = 0;
    virtual VOID GetEndpoints(ZENTOR_KS_ENDPOINT_LIST* endpoints) = 0;
    // A wave stream on an endpoint at the current rate, once streaming runs (the driver asks
    // the service and waits up to 2000 ms); null on failure.
    virtual ZENTOR_KS_STREAM* OpenStream(ULONGLONG endpointHandle, ULONGLONG context, ULONG rate,
                                         ULONG format) = 0;
    virtual VOID CloseStream(ZENTOR_KS_STREAM* stream) = 0;
    virtual BOOLEAN AttachStream(ZENTOR_KS_STREAM* stream, ULONG format,
                                 const ZENTOR_KS_STREAM_FORMAT* streamFormat) = 0;
    virtual VOID DetachStream(ZENTOR_KS_STREAM* stream) = 0;
    virtual ZENTOR_KS_MIDI_PIN* OpenMidiPin(ULONGLONG portHandle, ULONGLONG context) = 0;
    virtual VOID CloseMidiPin(ZENTOR_KS_MIDI_PIN* pin) = 0;
    virtual VOID RunMidiPin(ZENTOR_KS_MIDI_PIN* pin) = 0;
    virtual VOID ResetMidiPin(ZENTOR_KS_MIDI_PIN* pin) = 0;
    virtual VOID KickMidiPin(ZENTOR_KS_MIDI_PIN* pin) = 0;
    virtual VOID PumpMidiPin(ZENTOR_KS_MIDI_PIN* pin) = 0;
    virtual ULONGLONG GetClockFrameCount() = 0;
    virtual VOID GetLevel(ULONGLONG endpointHandle, ULONG channel, LONG* level) = 0;
    virtual VOID SetLevel(ULONGLONG endpointHandle, ULONG channel, LONG level) = 0;
    virtual VOID GetMute(ULONGLONG endpointHandle, ULONG channel, UCHAR* mute) = 0;
    virtual VOID SetMute(ULONGLONG endpointHandle, ULONG channel, UCHAR mute) = 0;
    // Asks the service for the rate; true when it became current within 1000 ms.
    virtual BOOLEAN RequestSampleRate(ULONG rate) = 0;
    // Whether any stream or MIDI pin is open.
    virtual BOOLEAN IsBusy() = 0;
    virtual BOOLEAN GetSampleRates(ZENTOR_SAMPLE_RATES* rates) = 0;
};

// The IRP_MN_QUERY_INTERFACE record (the INTERFACE head, then the two objects).
struct ZENTOR_KS_INTERFACE {
    USHORT Size;    // 48
    USHORT Version; // ZENTOR_KS_INTERFACE_VERSION
    ULONG Reserved;
    PVOID Context;                         // not used
    PVOID InterfaceReference;              // not used
    PVOID InterfaceDereference;            // not used
    IZentorKsCallback* Callback;           // in: must not be null
    IZentorKsCallInterface* CallInterface; // out
};
static_assert(sizeof(ZENTOR_KS_INTERFACE) == 48);
static_assert(offsetof(ZENTOR_KS_INTERFACE, Callback) == 32);
static_assert(offsetof(ZENTOR_KS_INTERFACE, CallInterface) == 40);
