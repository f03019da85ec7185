#include "driver/dsp/matrix_mixer.h"

#include "driver/core/registry_key.h"
#include "driver/core/status.h"

namespace {

ULONG Kind(ULONG node) {
    return node & 0xFF;
}
ULONG Index(ULONG node) {
    return (node >> 8) & 0xFF;
}

// Record ranges by kind: {first record, count}.
struct Range {
    LONG first;
    ULONG count;
};
constexpr Range kOutputRanges[6] = {{0, 32}, {32, 2}, {-1, 0}, {-1, 0}, {-1, 0}, {34, 8}};
constexpr Range kInputRanges[6] = {{0, 32}, {32, 2}, {34, 32}, {66, 2}, {68, 6}, {-1, 0}};

LONG RecordOf(const Range* ranges, ULONG node) {
    if ((node & ~0xFFFFu) != 0 || Kind(node) > 5)
        return -1;
    const Range& r = ranges[Kind(node)];
    return Index(node) < r.count ? r.first + static_cast<LONG>(Index(node)) : -1;
}

bool HardwareInput(ULONG node) {
    return Kind(node) == kNodeI2sInput || Kind(node) == kNodeSpdifInput;
}

LONG ClampGain(LONG g) {
    return g > 9000 ? 9000 : g < -9000 ? -9000 : g;
}

} // namespace

LONG MixerOutputRecord(ULONG node) {
    return RecordOf(kOutputRanges, node);
}

LONG MixerInputRecord(ULONG node) {
    return RecordOf(kInputRanges, node);
}

void MatrixMixer::ClearIndexTables() {
    RtlFillMemory(outputIndex_, sizeof outputIndex_, kNoSlot);
    RtlFillMemory(inputIndex_, sizeof inputIndex_, kNoSlot);
}

UCHAR MatrixMixer::InputSlotOf(ULONG node) const {
    return MixerInputRecord(node) < 0 ? kNoSlot : inputIndex_[Kind(node)][Index(node)];
}

UCHAR MatrixMixer::OutputSlotOf(ULONG node) const {
    return MixerOutputRecord(node) < 0 ? kNoSlot : outputIndex_[Kind(node)][Index(node)];
}

void MatrixMixer::ApplyOutput(ULONG record, ULONG slot) {
    const OutputRecord& r = records_[record];
    const LONG sum = static_cast<LONG>(r.stages[0].value) + r.stages[1].value;
    const bool muted = ((r.stages[0].flags | r.stages[1].flags) & kMixerFlagOn) != 0;
    matrix_.SetOutput(slot, MixerGain(ClampGain(sum)), muted);
}

void MatrixMixer::BuildMatrix() {
    for (ULONG k = 0; k < outputCount_; ++k) {
        const ULONG record = static_cast<ULONG>(MixerOutputRecord(outputs_[k].node));
        for (ULONG l = 0; l < inputCount_; ++l) {
            const Setting& x = records_[record].crosspoints[MixerInputRecord(inputs_[l].node)];
            matrix_.SetRoute(l, k, (x.flags & kMixerFlagOn) != 0, MixerGain(x.value));
        }
        ApplyOutput(record, k);
    }
}

void MatrixMixer::CheckMonitoring() {
    bool on = false;
    for (ULONG k = 0; k < outputCount_ && !on; ++k) {
        const ULONG record = static_cast<ULONG>(MixerOutputRecord(outputs_[k].node));
        for (ULONG l = 0; l < inputCount_ && !on; ++l)
            on = HardwareInput(inputs_[l].node) &&
                 (records_[record].crosspoints[MixerInputRecord(inputs_[l].node)].flags &
                  kMixerFlagOn) != 0;
    }
    if (on == monitoring_)
        return;
    monitoring_ = on;
    host_->PostMixerNotification(
        on ? ZENTOR_MSG_INPUT_MONITORING_ON : ZENTOR_MSG_INPUT_MONITORING_OFF, nullptr);
}

void MatrixMixer::DefaultRouting(const MixerNode* const* inputs, ULONG inputCount,
                                 const MixerNode* const* outputs, ULONG outputCount,
                                 const bool* fresh) {
    const ULONG pairs = inputCount < outputCount ? inputCount : outputCount;
    for (ULONG k = 0; k < pairs; ++k) {
        const ULONG out = outputs[k]->address;
        const ULONG in = inputs[k]->address;
        const bool i2s = Kind(out) == 0 && Kind(in) == kNodeI2sOutput;
        const bool spdif = Kind(out) == 1 && Kind(in) == kNodeSpdifOutput;
        const ULONG record = static_cast<ULONG>(MixerOutputRecord(out));
        if ((i2s || spdif) && fresh[record])
            records_[record].crosspoints[MixerInputRecord(in)] = {0, kMixerFlagOn};
    }
}

NTSTATUS MatrixMixer::Setup(const MixerNode* const* inputs, ULONG inputCount,
                            const MixerNode* const* outputs, ULONG outputCount,
                            const MixerPluginHooks& hooks) {
    bool valid = inputCount <= kMixerMaxInputs && outputCount <= kMixerMaxOutputs;
    for (ULONG l = 0; valid && l < inputCount; ++l)
        valid = MixerInputRecord(inputs[l]->address) >= 0 && inputs[l]->fifo != nullptr;
    for (ULONG k = 0; valid && k < outputCount; ++k)
        valid = MixerOutputRecord(outputs[k]->address) >= 0 && outputs[k]->fifo != nullptr;
    if (!valid) {
        Clear();
        return AsNtStatus(ZENTOR_STATUS_FAILED);
    }

    // Output nodes seen for the first time: default routing, then the registry (PASSIVE).
    bool fresh[kMixerOutputNodes] = {};
    bool inputPresent[kMixerInputNodes] = {};
    bool anyFresh = false;
    for (ULONG l = 0; l < inputCount; ++l)
        inputPresent[MixerInputRecord(inputs[l]->address)] = true;
    for (ULONG k = 0; k < outputCount; ++k) {
        const ULONG record = static_cast<ULONG>(MixerOutputRecord(outputs[k]->address));
        fresh[record] = !loaded_[record];
        anyFresh = anyFresh || fresh[record];
    }
    DefaultRouting(inputs, inputCount, outputs, outputCount, fresh);
    if (anyFresh) {
        RegistryKey key;
        const bool open = NT_SUCCESS(host_->OpenMixerKey(key));
        for (ULONG record = 0; record < kMixerOutputNodes; ++record) {
            if (!fresh[record])
                continue;
            if (open)
                LoadOutput(key, record, inputPresent);
            loaded_[record] = true;
        }
    }

    // Hooks need a buffer in every slot of their side.
    MixerPluginHooks use = hooks;
    use.preMix = use.preMix && use.plugin != nullptr;
    use.postMix = use.postMix && use.plugin != nullptr;
    ULONG limit = 0xFFFFFFFF;
    for (ULONG l = 0; l < inputCount; ++l) {
        use.preMix = use.preMix && !inputs[l]->hookBuffer->Empty();
        if (inputs[l]->fifo->Capacity() < limit)
            limit = inputs[l]->fifo->Capacity();
    }
    for (ULONG k = 0; k < outputCount; ++k) {
        use.postMix = use.postMix && !outputs[k]->hookBuffer->Empty();
        if (outputs[k]->fifo->Capacity() < limit)
            limit = outputs[k]->fifo->Capacity();
    }
    for (ULONG l = 0; use.preMix && l < inputCount; ++l)
        if (inputs[l]->hookBuffer->Samples() < limit)
            limit = inputs[l]->hookBuffer->Samples();
    for (ULONG k = 0; use.postMix && k < outputCount; ++k)
        if (outputs[k]->hookBuffer->Samples() < limit)
            limit = outputs[k]->hookBuffer->Samples();

    const KIRQL irql = host_->LockMixer();
    active_ = false;
    ClearIndexTables();
    inputCount_ = inputCount;
    outputCount_ = outputCount;
    hooks_ = use;
    frameLimit_ = inputCount + outputCount > 0 ? limit : 0;
    RtlZeroMemory(savedInputs_, sizeof savedInputs_);
    RtlZeroMemory(savedOutputs_, sizeof savedOutputs_);
    for (ULONG l = 0; l < inputCount; ++l) {
        const MixerNode& n = *inputs[l];
        inputs_[l] = {n.fifo, n.hookBuffer->Data(), n.address};
        inputIndex_[Kind(n.address)][Index(n.address)] = static_cast<UCHAR>(l);
        inputData_[l] = n.fifo->Data();
        inputHooks_[l] = n.hookBuffer->Data();
        savedInputs_[MixerInputRecord(n.address)] = true;
    }
    for (ULONG k = 0; k < outputCount; ++k) {
        const MixerNode& n = *outputs[k];
        outputs_[k] = {n.fifo, n.hookBuffer->Data(), n.address};
        outputIndex_[Kind(n.address)][Index(n.address)] = static_cast<UCHAR>(k);
        outputData_[k] = n.fifo->Data();
        outputHooks_[k] = n.hookBuffer->Data();
        savedOutputs_[MixerOutputRecord(n.address)] = true;
    }
    matrix_.Reset(inputCount, outputCount);
    matrix_.SetOptions(bypass_, muteOverride_);
    BuildMatrix();
    for (ULONG i = 0; i < kMixerMeters; ++i)
        if (i < inputCount || (i >= kMixerMaxInputs && i - kMixerMaxInputs < outputCount))
            meters_[i].Reset(meterEnable_);
    dirty_ = true;
    active_ = true;
    host_->UnlockMixer(irql);
    CheckMonitoring();
    return STATUS_SUCCESS;
}

void MatrixMixer::Clear() {
    const KIRQL irql = host_->LockMixer();
    active_ = false;
    inputCount_ = 0;
    outputCount_ = 0;
    frameLimit_ = 0;
    hooks_ = {};
    ClearIndexTables();
    matrix_.Reset(0, 0);
    host_->UnlockMixer(irql);
    CheckMonitoring();
}

void MatrixMixer::ProcessMillisecond(ULONG frames, const KernelForms& forms) {
    if (!active_)
        return;
    if (frames > frameLimit_)
        frames = frameLimit_;
    // Inputs that received fewer frames than the millisecond has read silence, not the
    // previous millisecond's samples.
    for (ULONG l = 0; l < inputCount_; ++l) {
        const ULONG fill = inputs_[l].fifo->Fill();
        if (fill < frames)
            RtlZeroMemory(inputData_[l] + fill, (frames - fill) * sizeof(LONG));
        if (meters_[l].Enabled())
            meters_[l].Feed(inputData_[l], frames, forms);
    }
    const LONG* const* mixInputs = inputData_;
    if (hooks_.preMix) {
        hooks_.plugin->PreMixHook(inputData_, inputHooks_, frames);
        mixInputs = inputHooks_;
    }
    matrix_.Mix(mixInputs, hooks_.postMix ? outputHooks_ : outputData_, frames, forms);
    if (hooks_.postMix)
        hooks_.plugin->PostMixHook(outputHooks_, outputData_, frames);
    for (ULONG k = 0; k < outputCount_; ++k) {
        LevelMeter& meter = meters_[kMixerMaxInputs + k];
        if (meter.Enabled())
            meter.Feed(outputData_[k], frames, forms);
        outputs_[k].fifo->Advance(frames);
    }
}

NTSTATUS MatrixMixer::GetNodes(ULONG selector, ULONG* nodes, ULONG capacity, ULONG* count) const {
    if (selector > 3)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    ULONG n = 0;
    const auto add = [&](ULONG node) {
        if (n < capacity)
            nodes[n] = node;
        ++n;
    };
    if (selector == 0) {
        for (ULONG k = 0; k < outputCount_; ++k)
            add(outputs_[k].node);
    } else {
        for (ULONG l = 0; l < inputCount_; ++l) {
            const ULONG kind = Kind(inputs_[l].node);
            if ((selector == 1 && kind <= 1) || (selector == 2 && (kind == 2 || kind == 3)) ||
                (selector == 3 && kind == 4))
                add(inputs_[l].node);
        }
    }
    if (n > capacity)
        return AsNtStatus(ZENTOR_STATUS_INVALID_BUFFER_SIZE);
    *count = n;
    return STATUS_SUCCESS;
}

NTSTATUS MatrixMixer::GetOutputGains(ZENTOR_MIXER_OUTPUT_GAIN* entries, ULONG count) const {
    for (ULONG i = 0; i < count; ++i) {
        ZENTOR_MIXER_OUTPUT_GAIN e;
        RtlCopyMemory(&e, &entries[i], sizeof e);
        const LONG record = MixerOutputRecord(e.OutputNode);
        if (record < 0 || e.Stage > 1)
            return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
        const Setting& s = records_[record].stages[e.Stage];
        e.Gain = s.value;
        e.Flags = s.flags;
        RtlCopyMemory(&entries[i], &e, sizeof e);
    }
    return STATUS_SUCCESS;
}

NTSTATUS MatrixMixer::GetCrosspoints(ZENTOR_MIXER_CROSSPOINT* entries, ULONG count) const {
    for (ULONG i = 0; i < count; ++i) {
        ZENTOR_MIXER_CROSSPOINT e;
        RtlCopyMemory(&e, &entries[i], sizeof e);
        const LONG out = MixerOutputRecord(e.OutputNode);
        const LONG in = MixerInputRecord(e.InputNode);
        if (out < 0 || in < 0)
            return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
        const Setting& s = records_[out].crosspoints[in];
        e.Weight = s.value;
        e.Flags = s.flags;
        RtlCopyMemory(&entries[i], &e, sizeof e);
    }
    return STATUS_SUCCESS;
}

NTSTATUS MatrixMixer::SetOutputGains(const ZENTOR_MIXER_OUTPUT_GAIN* entries, ULONG count,
                                     const ClientConnection* sender) {
    NTSTATUS result = STATUS_SUCCESS;
    bool applied = false;
    for (ULONG i = 0; i < count; ++i) {
        ZENTOR_MIXER_OUTPUT_GAIN e;
        RtlCopyMemory(&e, &entries[i], sizeof e);
        const LONG record = MixerOutputRecord(e.OutputNode);
        const UCHAR slot = OutputSlotOf(e.OutputNode);
        if (record < 0 || e.Stage > 1 || (active_ && slot == kNoSlot)) {
            if (NT_SUCCESS(result))
                result = AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
            // A node with a record still takes the value (the stage must be valid).
            if (record < 0 || e.Stage > 1)
                continue;
        }
        records_[record].stages[e.Stage] = {e.Gain, e.Flags};
        dirty_ = true;
        applied = true;
        if (active_ && slot != kNoSlot)
            ApplyOutput(static_cast<ULONG>(record), slot);
    }
    if (applied)
        host_->PostMixerNotification(ZENTOR_MSG_MIXER_OUTPUTS_CHANGED, sender);
    return result;
}

NTSTATUS MatrixMixer::SetCrosspoints(const ZENTOR_MIXER_CROSSPOINT* entries, ULONG count,
                                     const ClientConnection* sender) {
    for (ULONG i = 0; i < count; ++i) {
        ZENTOR_MIXER_CROSSPOINT e;
        RtlCopyMemory(&e, &entries[i], sizeof e);
        const LONG out = MixerOutputRecord(e.OutputNode);
        const LONG in = MixerInputRecord(e.InputNode);
        if (out >= 0 && in >= 0) {
            records_[out].crosspoints[in] = {e.Weight, e.Flags};
            dirty_ = true;
        }
        if (!active_)
            continue;
        const UCHAR outSlot = OutputSlotOf(e.OutputNode);
        const UCHAR inSlot = InputSlotOf(e.InputNode);
        if (outSlot == kNoSlot || inSlot == kNoSlot) {
            // The entries before this one stay applied: monitoring and the clients hear of
            // them as of a whole request; a request that applied nothing posts nothing.
            if (i > 0)
                CrosspointsChanged(sender);
            return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
        }
        matrix_.SetRoute(inSlot, outSlot, (e.Flags & kMixerFlagOn) != 0, MixerGain(e.Weight));
    }
    CrosspointsChanged(sender);
    return STATUS_SUCCESS;
}

void MatrixMixer::CrosspointsChanged(const ClientConnection* sender) {
    CheckMonitoring();
    host_->PostMixerNotification(ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED, sender);
}

NTSTATUS MatrixMixer::ReadMeters(ZENTOR_METER_ENTRY* entries, ULONG count, bool outputs) const {
    // Every node is checked before any level is written: nothing is partly reported.
    for (ULONG i = 0; i < count; ++i) {
        ULONG node;
        RtlCopyMemory(&node, &entries[i].Node, sizeof node);
        if ((outputs ? OutputSlotOf(node) : InputSlotOf(node)) == kNoSlot)
            return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    }
    for (ULONG i = 0; i < count; ++i) {
        ULONG node;
        RtlCopyMemory(&node, &entries[i].Node, sizeof node);
        const ULONG slot = outputs ? kMixerMaxInputs + OutputSlotOf(node) : InputSlotOf(node);
        const SHORT level = meters_[slot].Level();
        RtlCopyMemory(&entries[i].Level, &level, sizeof level);
    }
    return STATUS_SUCCESS;
}

void MatrixMixer::ResetMeters(UCHAR enable) {
    meterEnable_ = enable;
    for (ULONG l = 0; l < inputCount_; ++l)
        meters_[l].Reset(enable);
    for (ULONG k = 0; k < outputCount_; ++k)
        meters_[kMixerMaxInputs + k].Reset(enable);
}

void MatrixMixer::ClearMeterLevels() {
    for (LevelMeter& meter : meters_)
        meter.Reset(meter.Enable());
}

void MatrixMixer::SetOptions(bool bypass, bool muteOverride) {
    bypass_ = bypass;
    muteOverride_ = muteOverride;
    matrix_.SetOptions(bypass, muteOverride);
}
