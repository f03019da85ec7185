// The device's upmixer: the playback of one routed output port expanded to six mixer inputs
// (kind 4, indices 0-5: front left and right, centre, LFE, rear left and right) by the
// SurroundExpander, with its settings from the control panel persisted in the device key's
// "Exp2x6" subkey. All state is one block of nonpaged pool; the queues are allocated per
// rate.
#pragma once

#include "driver/core/pool.h"
#include "driver/dsp/surround_expander.h"
#include "driver/stream/hw_port.h"
#include "quintara_dsp_records.h"

class ChannelSetManager;

inline constexpr ULONG kTagUpmixer = PoolTag("SEXP");

class Upmixer : public PoolAllocated {
public:
    // Disabled, every setting 0, no routing.
    explicit Upmixer(ChannelSetManager* owner);
    ~Upmixer();
    Upmixer(const Upmixer&) = delete;
    Upmixer& operator=(const Upmixer&) = delete;

    // Takes the values "Exp2x6" holds (the others stay); PASSIVE_LEVEL.
    void LoadSettings();
    // The settings record of the get request.
    QUINTARA_UPMIXER_SETTINGS Settings() const;
    // Stores the settings under the spin lock (the next block uses them; switching on or off
    // clears the queues, so a disabled upmixer's mixer inputs are silent at once, and switching
    // on starts the expander from silence), then writes them to "Exp2x6" (a registry failure is
    // not reported); PASSIVE_LEVEL.
    void SetSettings(const QUINTARA_UPMIXER_SETTINGS& settings);
    bool Enabled() const { return enabled_; }

    // The queues for `capacity` samples (the hook buffers as the plug-in asked), the expander
    // reset for `rate` with the stored settings. ZENTOR_STATUS_NO_MEMORY leaves no queues.
    NTSTATUS ApplyRate(ULONG rate, ULONG capacity, const PortBufferOptions& options);
    // Stores the routing and links the routed ports at once.
    void SetRouting(const QUINTARA_UPMIXER_ROUTING& routing);
    // Under the spin lock: the ports the routing names (its output and its input part) get the
    // upmixer's input queues, every other port loses them.
    void LinkRouting();

    // Zeroes every queue and hook buffer and empties the output queues.
    void Clear();
    // One millisecond: the gathered playback of `frames` frames into the six outputs
    // (DISPATCH_LEVEL, spin lock). The input queues are cleared behind it for the next
    // millisecond's gather, which adds into them. The kernels run in the forms `forms` allows.
    void Process(ULONG frames, const KernelForms& forms = KernelForms::Baseline());

    const MixerNode* OutputNode(ULONG index) const { return &nodes_[index]; }
    const SampleFifo& Input(ULONG side) const { return inputs_[side]; }
    const SampleFifo& Output(ULONG index) const { return outputs_[index]; }
    const SurroundExpander& Expander() const { return expander_; }

private:
    void FreeBuffers();
    void SaveSettings();

    ChannelSetManager* owner_;
    bool enabled_ = false;
    ULONG capacity_ = 0;
    QUINTARA_UPMIXER_ROUTING routing_ = {};
    bool routingSet_ = false;
    SampleFifo inputs_[2];
    SampleFifo outputs_[SurroundExpander::kOutputs];
    SampleBuffer hooks_[SurroundExpander::kOutputs];
    MixerNode nodes_[SurroundExpander::kOutputs];
    UpmixerInputs links_;
    SurroundExpander expander_;
};
