// The device's matrix mixer: up to 42 inputs and 34 outputs. Two layers: the node table, which
// holds every crosspoint and output setting clients set (addressed by node address, kept for
// the device's lifetime and persisted in the device key's "Mixer" subkey), and the active
// matrix, built from the node table at every set-up for the channel set of the rate, which
// the per-millisecond step runs together with the level meters of every mixer slot.
#pragma once

#include "driver/dsp/level_meter.h"
#include "driver/dsp/mix_matrix.h"
#include "driver/stream/hw_port.h"
#include "driver/stream/iso_out_stream.h"
#include "zentor_device_records.h"
#include "zentor_message.h"
#include "zentor_plugin.h"

class ClientConnection;
class RegistryKey;

// What the mixer needs of its device.
class MixerHost {
public:
    // The driver-wide spin lock, around what the audio path reads.
    virtual KIRQL LockMixer() = 0;
    virtual void UnlockMixer(KIRQL irql) = 0;
    // A notification with the device id, skipping `sender`'s process (null: the driver's own).
    virtual void PostMixerNotification(ULONG code, const ClientConnection* sender) = 0;
    // The device key's "Mixer" subkey, created when missing (PASSIVE_LEVEL).
    virtual NTSTATUS OpenMixerKey(RegistryKey& key) = 0;

protected:
    ~MixerHost() = default;
};

// The plug-in and the hooks it asked for at the rate.
struct MixerPluginHooks {
    IZentorPlugin* plugin;
    bool preMix;
    bool postMix;
};

// Node table limits: output nodes kinds 0 (32), 1 (2), 5 (8); input nodes kinds 0 (32),
// 1 (2), 2 (32), 3 (2), 4 (6).
inline constexpr ULONG kMixerOutputNodes = 42;
inline constexpr ULONG kMixerInputNodes = 74;
inline constexpr ULONG kMixerMeters = kMixerMaxInputs + kMixerMaxOutputs;
inline constexpr UCHAR kMixerFlagOn = 0x01;    // routed, or muted
inline constexpr UCHAR kMixerFlagValid = 0x08; // the gain or weight is persisted

// The record of a node, or -1 for an address outside the node table.
LONG MixerOutputRecord(ULONG node);
LONG MixerInputRecord(ULONG node);

class MatrixMixer : public OutputProcessing {
public:
    explicit MatrixMixer(MixerHost* host) : host_(host) { ClearIndexTables(); }
    MatrixMixer(const MatrixMixer&) = delete;
    MatrixMixer& operator=(const MatrixMixer&) = delete;

    // Builds the active matrix for the nodes of the channel set (slot order), under the
    // driver-wide mutex. Too many nodes or an address without a record clear the mixer and
    // give ZENTOR_STATUS_FAILED. An output node seen for the first time gets the default
    // routing (playback k to output k) and then what the registry holds for it, the
    // crosspoints of every input included (an input of another rate's layout finds its saved
    // route when it appears, and a save never writes a crosspoint that was not read); from
    // then on the node table is the truth and later set-ups do not reload it.
    NTSTATUS Setup(const MixerNode* const* inputs, ULONG inputCount,
                   const MixerNode* const* outputs, ULONG outputCount,
                   const MixerPluginHooks& hooks);
    // No slots, not active (the node table stays).
    void Clear();
    bool Active() const { return active_; }
    ULONG InputCount() const { return inputCount_; }
    ULONG OutputCount() const { return outputCount_; }

    // Meters, mixer and plug-in hooks for `frames` gathered frames (DISPATCH_LEVEL, spin lock).
    void ProcessMillisecond(ULONG frames, const KernelForms& forms) override;

    // Requests of the control device (dispatcher; sets under the driver-wide spin lock).
    // Node addresses by selector: 0 outputs, 1 hardware inputs, 2 playback, 3 upmixer.
    NTSTATUS GetNodes(ULONG selector, ULONG* nodes, ULONG capacity, ULONG* count) const;
    NTSTATUS GetOutputGains(ZENTOR_MIXER_OUTPUT_GAIN* entries, ULONG count) const;
    NTSTATUS GetCrosspoints(ZENTOR_MIXER_CROSSPOINT* entries, ULONG count) const;
    NTSTATUS SetOutputGains(const ZENTOR_MIXER_OUTPUT_GAIN* entries, ULONG count,
                            const ClientConnection* sender);
    NTSTATUS SetCrosspoints(const ZENTOR_MIXER_CROSSPOINT* entries, ULONG count,
                            const ClientConnection* sender);
    // Levels of input (or output) nodes with a slot, written in place.
    NTSTATUS ReadMeters(ZENTOR_METER_ENTRY* entries, ULONG count, bool outputs) const;

    // Every meter of the mixer's slots to the floor with `enable`; remembered for set-ups.
    void ResetMeters(UCHAR enable);
    // Every one of the 76 meters back to the floor with its envelope cleared, each keeping its
    // enable value (when the device stops streaming).
    void ClearMeterLevels();
    const LevelMeter& Meter(ULONG index) const { return meters_[index]; }
    // Device options A (bypass) and B (mute override); copied again at every set-up.
    void SetOptions(bool bypass, bool muteOverride);
    const MixMatrix& Matrix() const { return matrix_; }

    // Whether a hardware input with a slot is routed to an output with a slot.
    bool InputMonitoring() const { return monitoring_; }

    // Writes the node table of the output nodes that had a slot at the last set-up (and their
    // crosspoints of inputs that had one) into the "Mixer" key; once per change: nothing is
    // written again until a set-up or a set request, unless this save failed. The first
    // failure is returned, the rest still written.
    NTSTATUS SaveToRegistry();

private:
    struct Setting {
        SHORT value; // gain or weight, 0.01 dB
        UCHAR flags;
    };
    struct OutputRecord {
        Setting stages[2];
        Setting crosspoints[kMixerInputNodes];
    };
    // A slot of the active matrix: the node's fifo, its hook buffer (or null) and address.
    struct Slot {
        SampleFifo* fifo;
        LONG* hook;
        ULONG node;
    };
    static constexpr UCHAR kNoSlot = 0xFF;

    void ClearIndexTables();
    UCHAR InputSlotOf(ULONG node) const;
    UCHAR OutputSlotOf(ULONG node) const;
    void ApplyOutput(ULONG record, ULONG slot);
    void BuildMatrix();
    void CheckMonitoring();
    // After a crosspoint request applied entries: the monitoring check, then 3051.
    void CrosspointsChanged(const ClientConnection* sender);
    void DefaultRouting(const MixerNode* const* inputs, ULONG inputCount,
                        const MixerNode* const* outputs, ULONG outputCount, const bool* fresh);
    void LoadOutput(RegistryKey& mixerKey, ULONG outputRecord, const bool* inputPresent);
    NTSTATUS SaveOutput(RegistryKey& mixerKey, ULONG outputRecord, const bool* inputPresent);

    MixerHost* host_;
    OutputRecord records_[kMixerOutputNodes] = {};
    bool loaded_[kMixerOutputNodes] = {}; // default routing and registry applied
    UCHAR outputIndex_[6][32];
    UCHAR inputIndex_[6][32];
    // Nodes that had a slot at the last set-up (what a save writes).
    bool savedOutputs_[kMixerOutputNodes] = {};
    bool savedInputs_[kMixerInputNodes] = {};
    bool dirty_ = false;

    ULONG inputCount_ = 0;
    ULONG outputCount_ = 0;
    Slot inputs_[kMixerMaxInputs] = {};
    Slot outputs_[kMixerMaxOutputs] = {};
    LONG* inputData_[kMixerMaxInputs] = {};
    LONG* inputHooks_[kMixerMaxInputs] = {};
    LONG* outputData_[kMixerMaxOutputs] = {};
    LONG* outputHooks_[kMixerMaxOutputs] = {};
    ULONG frameLimit_ = 0; // the smallest buffer of any slot
    MixerPluginHooks hooks_ = {};
    MixMatrix matrix_;
    bool bypass_ = false;
    bool muteOverride_ = false;
    bool active_ = false;
    bool monitoring_ = false;
    UCHAR meterEnable_ = 0;
    LevelMeter meters_[kMixerMeters];
};
