// The call interface the KS child serves to the KS audio driver: endpoints, capabilities, wave
// streams, MIDI pins, endpoint volumes and rate requests on the child's function device. It
// keeps the streams and pins the KS audio driver opened through it; a stream or pin the
// call interface does not know is ignored.
#pragma once

#include "driver/stream/ks_stream.h"
#include "driver/stream/midi_pin.h"
#include "zentor_ks.h"

class KernelDriver;
class KsChildDevice;
class UsbFunctionDevice;

class KsCallInterface final : public IZentorKsCallInterface {
public:
    explicit KsCallInterface(KsChildDevice* child);
    KsCallInterface(const KsCallInterface&) = delete;
    KsCallInterface& operator=(const KsCallInterface&) = delete;

    ULONG GetVersion() override { return ZENTOR_KS_INTERFACE_VERSION; }
    VOID Release() override;
    VOID GetCapabilities(ZENTOR_KS_CAPABILITIES* capabilities) override;
    VOID GetEndpoints(ZENTOR_KS_ENDPOINT_LIST* endpoints) override;
    ZENTOR_KS_STREAM* OpenStream(ULONGLONG endpointHandle, ULONGLONG context, ULONG rate,
                                 ULONG format) override;
    VOID CloseStream(ZENTOR_KS_STREAM* stream) override;
    BOOLEAN AttachStream(ZENTOR_KS_STREAM* stream, ULONG format,
                         const ZENTOR_KS_STREAM_FORMAT* streamFormat) override;
    VOID DetachStream(ZENTOR_KS_STREAM* stream) override;
    ZENTOR_KS_MIDI_PIN* OpenMidiPin(ULONGLONG portHandle, ULONGLONG context) override;
    VOID CloseMidiPin(ZENTOR_KS_MIDI_PIN* pin) override;
    VOID RunMidiPin(ZENTOR_KS_MIDI_PIN* pin) override;
    VOID ResetMidiPin(ZENTOR_KS_MIDI_PIN* pin) override;
    VOID KickMidiPin(ZENTOR_KS_MIDI_PIN* pin) override;
    VOID PumpMidiPin(ZENTOR_KS_MIDI_PIN* pin) override;
    ULONGLONG GetClockFrameCount() override;
    VOID GetLevel(ULONGLONG endpointHandle, ULONG channel, LONG* level) override;
    VOID SetLevel(ULONGLONG endpointHandle, ULONG channel, LONG level) override;
    VOID GetMute(ULONGLONG endpointHandle, ULONG channel, UCHAR* mute) override;
    VOID SetMute(ULONGLONG endpointHandle, ULONG channel, UCHAR mute) override;
    BOOLEAN RequestSampleRate(ULONG rate) override;
    BOOLEAN IsBusy() override;
    BOOLEAN GetSampleRates(ZENTOR_SAMPLE_RATES* rates) override;

    // Closes every stream and pin still open (the KS audio driver went without closing them).
    void CloseAll();

private:
    KernelDriver* Driver() const;
    UsbFunctionDevice* Device() const;
    // The stream or pin, when this interface handed it out (under the driver-wide mutex).
    KsStream* FindStream(ZENTOR_KS_STREAM* stream);
    MidiPin* FindPin(ZENTOR_KS_MIDI_PIN* pin);
    // Under the driver-wide mutex: unlinks, closes and frees the stream; the idle
    // notification follows.
    void DestroyStream(KsStream* stream);
    void DestroyPin(MidiPin* pin);
    // The sound device whose endpoint volume the KS audio driver sets, with the channel
    // index checked; null when either is not.
    struct SoundDevice* VolumeTarget(ULONGLONG endpointHandle, ULONG channel);
    void PostVolumeChanged(const SoundDevice& device);
    // One stored value of an endpoint's channel (its level or its mute flag), under the
    // driver-wide mutex: read into `value`, or stored and announced to the service. Nothing
    // happens for an unknown handle or a channel out of range.
    template <class Values, class Value>
    void ReadVolume(ULONGLONG endpointHandle, ULONG channel, Values SoundDevice::*values,
                    Value* value);
    template <class Values, class Value>
    void StoreVolume(ULONGLONG endpointHandle, ULONG channel, Values SoundDevice::*values,
                     Value value);
    // Releases the mutex for 10 ms and takes it again.
    void SleepUnlocked();
    // A pin operation under the spin lock only.
    template <class Operation>
    void OnPin(ZENTOR_KS_MIDI_PIN* pin, Operation operation);

    KsChildDevice* child_;
    LIST_ENTRY streams_; // KsStream::clientLink
    LIST_ENTRY pins_;    // MidiPin::clientLink
    volatile LONG openCount_ = 0;
};
