#include "driver/stream/channel_set_manager.h"

#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "driver/dsp/upmixer.h"
#include "driver/stream/port_types.h"
#include "zentor_message.h"
#include "zentor_rates.h"
#include "zentor_records.h"

namespace {

// The valid records of a block (its count as stored, bounded by the table).
ULONG RecordsOf(const ZENTOR_HW_SETUP_BLOCK& block) {
    return block.Count < ZENTOR_RATE_COUNT ? block.Count : ZENTOR_RATE_COUNT;
}

constexpr ULONG kPhonoFlag = 0x80000000;
constexpr ULONG kSpdifRawFlag = 0x2;
constexpr ULONG kUpmixerFlag = 0x80000000; // of the Settings flags

// Whether a slot's flags make a phono-capable I2S input, or a raw S/PDIF input.
bool PhonoInput(const ZENTOR_HW_PORT_ENTRY& slot) {
    return slot.Type == ZENTOR_PORT_TYPE_I2S && (slot.Flags & kPhonoFlag) != 0;
}
bool RawSpdifInput(const ZENTOR_HW_PORT_ENTRY& slot) {
    return slot.Type == ZENTOR_PORT_TYPE_SPDIF && (slot.Flags & kSpdifRawFlag) != 0;
}

// Whether the ports built from `a` are the ones `b` builds: the same type in every slot, the
// same class where the flags choose it, and the same S/PDIF input layout, which places the
// ports in the data blocks.
bool SameChannels(const ZENTOR_HW_RATE_SETUP& a, bool compactA, const ZENTOR_HW_RATE_SETUP& b,
                  bool compactB) {
    if (!SamePortTypes(a, b) || compactA != compactB)
        return false;
    for (ULONG i = 0; i < ZENTOR_HW_I2S_PORTS; ++i)
        if (PhonoInput(a.I2sIn[i]) != PhonoInput(b.I2sIn[i]))
            return false;
    for (ULONG i = 0; i < ZENTOR_HW_SPDIF_PORTS; ++i)
        if (RawSpdifInput(a.SpdifIn[i]) != RawSpdifInput(b.SpdifIn[i]))
            return false;
    return true;
}

} // namespace

NTSTATUS ChannelSetManager::LoadHwSetup(const ZENTOR_HW_SETUP_BLOCK& block) {
    for (ULONG i = 0; i < RecordsOf(block); ++i) {
        const ZENTOR_HW_RATE_SETUP& record = block.Rates[i];
        for (ULONG slot = 0; slot < ZENTOR_HW_I2S_PORTS; ++slot)
            if ((record.I2sIn[slot].Type == ZENTOR_PORT_TYPE_DSD) !=
                (record.I2sOut[slot].Type == ZENTOR_PORT_TYPE_DSD))
                return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    }
    if ((block.SettingsFlags & kUpmixerFlag) != 0 && upmixer_ == nullptr) {
        auto* upmixer = new (kTagUpmixer) Upmixer(this);
        if (upmixer == nullptr)
            return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
        upmixer->LoadSettings();
        const KIRQL irql = Lock();
        upmixer_ = upmixer;
        Unlock(irql);
    }
    hwSetup_ = block;
    return STATUS_SUCCESS;
}

const ZENTOR_HW_RATE_SETUP* ChannelSetManager::FindRate(ULONG rate) const {
    for (ULONG i = 0; i < RecordsOf(hwSetup_); ++i)
        if (hwSetup_.Rates[i].Rate == rate)
            return &hwSetup_.Rates[i];
    return nullptr;
}

ULONG ChannelSetManager::RateMask() const {
    ULONG mask = 0;
    for (ULONG i = 0; i < RecordsOf(hwSetup_); ++i)
        if (const ZENTOR_RATE_ENTRY* entry = ZentorFindRate(hwSetup_.Rates[i].Rate))
            mask |= entry->Mask;
    return mask;
}

KIRQL ChannelSetManager::Lock() const {
    if (device_ != nullptr)
        return device_->Driver()->LockSpin();
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    return irql;
}

void ChannelSetManager::Unlock(KIRQL irql) const {
    if (device_ != nullptr)
        device_->Driver()->UnlockSpin(irql);
    else
        KeLowerIrql(irql);
}

void ChannelSetManager::CountChange() {
    if (device_ != nullptr)
        device_->Driver()->CountConfigurationChange();
}

void ChannelSetManager::LayoutChanged() {
    if (device_ == nullptr)
        return;
    const ULONGLONG id = device_->DeviceId();
    device_->Driver()->PostNotification(ZENTOR_MSG_CHANNEL_LAYOUT_CHANGED, &id, sizeof id);
}

NTSTATUS ChannelSetManager::SelectRate(ULONG rate) {
    const ZENTOR_RATE_ENTRY* row = ZentorFindRate(rate);
    if (row == nullptr)
        return AsNtStatus(ZENTOR_STATUS_INVALID_SAMPLE_RATE);
    RateSummary summary;
    if (!NT_SUCCESS(GetRateSummary(rate, &summary))) {
        // No ports at this rate (none in the set-up, or a layout the interface cannot see).
        DropChannels();
        LayoutChanged();
        rate_ = rate;
        return STATUS_SUCCESS;
    }
    // The ports stay when the rate builds the ones they are (44.1 <-> 48 kHz).
    const bool compact = CompactSpdifInput(summary);
    if (!built_ || !SameChannels(builtLayout_, builtCompact_, *summary.setup, compact)) {
        DropChannels();
        LayoutChanged();
        NTSTATUS status = BuildChannels(*summary.setup, compact);
        if (!NT_SUCCESS(status)) {
            DropChannels();
            return status;
        }
        builtLayout_ = *summary.setup;
        builtCompact_ = compact;
        built_ = true;
        CountChange();
    }
    samplesPerMillisecond_ = 8 * ULONG(row->MaxFramesPerMicroframe);
    NTSTATUS status = ApplyRate(rate);
    if (NT_SUCCESS(status))
        status = SetUpMixer();
    if (!NT_SUCCESS(status)) {
        DropChannels();
        return status;
    }
    const KIRQL irql = Lock();
    LinkAsioLocked();
    LinkSoundDevicesLocked();
    Unlock(irql);
    return STATUS_SUCCESS;
}

NTSTATUS ChannelSetManager::AddChannel(HwPort* port) {
    if (port == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    if (channelCount_ >= kMaxChannels) {
        delete port;
        return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
    }
    channels_[channelCount_++] = port;
    return STATUS_SUCCESS;
}

NTSTATUS ChannelSetManager::BuildChannels(const ZENTOR_HW_RATE_SETUP& record,
                                          bool compactSpdifInput) {
    // Running data-block offsets of the two directions, in slot order.
    ULONG offsets[2] = {0, 0};
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG dir = 0; dir < 2 && NT_SUCCESS(status); ++dir) {
        const bool input = dir == 0;
        const ZENTOR_HW_PORT_ENTRY* slots = input ? record.I2sIn : record.I2sOut;
        for (ULONG slot = 0; slot < ZENTOR_HW_I2S_PORTS && NT_SUCCESS(status); ++slot) {
            const ULONG type = slots[slot].Type;
            if (type == 0)
                continue;
            HwPort* port = nullptr;
            ULONG& offset = offsets[input ? 1 : 0];
            if (type == ZENTOR_PORT_TYPE_I2S && input && (slots[slot].Flags & kPhonoFlag)) {
                auto* phono = new (kTagPhonoChannel) PhonoI2sChannel(this, slot, offset);
                if (phono != nullptr) {
                    phono->LoadMappingMode();
                    phono->LoadPhonoSwitch();
                }
                port = phono;
            } else if (type == ZENTOR_PORT_TYPE_I2S) {
                auto* i2s = new (kTagI2sChannel) I2sChannel(this, slot, offset, input);
                if (i2s != nullptr && input)
                    i2s->LoadMappingMode();
                port = i2s;
            } else if (type == ZENTOR_PORT_TYPE_DSD) {
                port = new (kTagDsdChannel) DsdChannel(this, slot, offset, input);
            } else {
                status = AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
                break;
            }
            status = AddChannel(port);
            offset += 2;
        }
    }
    for (ULONG dir = 0; dir < 2 && NT_SUCCESS(status); ++dir) {
        const bool input = dir == 0;
        const ZENTOR_HW_PORT_ENTRY* slots = input ? record.SpdifIn : record.SpdifOut;
        for (ULONG slot = 0; slot < ZENTOR_HW_SPDIF_PORTS && NT_SUCCESS(status); ++slot) {
            const ULONG type = slots[slot].Type;
            if (type == 0)
                continue;
            if (type != ZENTOR_PORT_TYPE_SPDIF) {
                status = AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
                break;
            }
            ULONG& offset = offsets[input ? 1 : 0];
            const bool raw = input && (slots[slot].Flags & kSpdifRawFlag) != 0;
            if (input)
                status =
                    AddChannel(new (kTagSpdifInChannel) SpdifInChannel(this, slot, offset, raw));
            else
                status = AddChannel(new (kTagSpdifOutChannel) SpdifOutChannel(this, slot, offset));
            // An S/PDIF input takes two pairs of the block, one in the compact layout.
            offset += input && !compactSpdifInput ? 4 : 2;
        }
    }
    const ULONG buses = virtual_.Count < kMaxVirtualBuses ? virtual_.Count : kMaxVirtualBuses;
    for (ULONG bus = 0; bus < buses && NT_SUCCESS(status); ++bus)
        status = AddChannel(new (kTagVirtualChannel) VirtualChannel(this, bus));
    return status;
}

NTSTATUS ChannelSetManager::ApplyRate(ULONG rate) {
    rate_ = rate;
    PortBufferOptions options{};
    if (device_ != nullptr) {
        const MixerPluginHooks hooks = device_->PluginHooks();
        options = {hooks.preMix, hooks.postMix};
    }
    for (ULONG i = 0; i < channelCount_; ++i) {
        NTSTATUS status = channels_[i]->SetSampleRate(ZentorFrameRate(rate));
        if (NT_SUCCESS(status))
            status = channels_[i]->AllocateBuffers(samplesPerMillisecond_, options);
        if (!NT_SUCCESS(status))
            return status;
    }
    if (upmixer_ != nullptr) {
        const NTSTATUS status =
            upmixer_->ApplyRate(ZentorFrameRate(rate), samplesPerMillisecond_, options);
        if (!NT_SUCCESS(status))
            return status;
        upmixer_->LinkRouting();
    }
    return STATUS_SUCCESS;
}

NTSTATUS ChannelSetManager::SetUpMixer() {
    if (device_ == nullptr)
        return STATUS_SUCCESS;
    const MixerNode* inputs[kMixerMaxInputs];
    const MixerNode* outputs[kMixerMaxOutputs];
    ULONG inputCount = 0;
    ULONG outputCount = 0;
    bool fits = true;
    auto add = [&fits](const MixerNode** list, ULONG* count, ULONG limit, const MixerNode* node) {
        if (*count >= limit)
            fits = false;
        else
            list[(*count)++] = node;
    };
    // Output ports and buses first (outputs, and the playback of output ports as inputs),
    // then the hardware inputs.
    for (ULONG i = 0; i < channelCount_; ++i) {
        HwPort* port = channels_[i];
        if (!port->MixerCapable() || port->Input())
            continue;
        for (ULONG side = 0; side < 2; ++side) {
            add(outputs, &outputCount, kMixerMaxOutputs, &port->Half(side).outputNode);
            if (!port->Virtual())
                add(inputs, &inputCount, kMixerMaxInputs, &port->Half(side).inputNode);
        }
    }
    for (ULONG i = 0; i < channelCount_; ++i) {
        HwPort* port = channels_[i];
        if (port->MixerCapable() && port->Input() && !port->Virtual())
            for (ULONG side = 0; side < 2; ++side)
                add(inputs, &inputCount, kMixerMaxInputs, &port->Half(side).inputNode);
    }
    if (upmixer_ != nullptr)
        for (ULONG i = 0; i < SurroundExpander::kOutputs; ++i)
            add(inputs, &inputCount, kMixerMaxInputs, upmixer_->OutputNode(i));
    if (!fits)
        return AsNtStatus(ZENTOR_STATUS_FAILED);
    return device_->Mixer().Setup(inputs, inputCount, outputs, outputCount, device_->PluginHooks());
}

void ChannelSetManager::DropChannels() {
    ReleaseKsPorts(); // before the ports go
    const KIRQL irql = Lock();
    UnlinkLocked();
    Unlock(irql);
    if (device_ != nullptr) {
        device_->Mixer().Clear();
        // The streams no longer carry these ports.
        device_->IsoIn().LinkPorts(nullptr, 0, nullptr, 0);
        device_->IsoOut().LinkPorts(nullptr, 0, nullptr, 0);
    }
    const bool had = channelCount_ != 0 || built_;
    while (channelCount_ > 0)
        delete channels_[--channelCount_];
    built_ = false;
    if (had)
        CountChange();
}

void ChannelSetManager::DestroyAll() {
    DropChannels();
    DropConfigurations();
    const KIRQL irql = Lock();
    Upmixer* upmixer = upmixer_;
    upmixer_ = nullptr;
    Unlock(irql);
    delete upmixer;
}

NTSTATUS ChannelSetManager::LinkStream(IsoStream& stream) {
    HwPort* ports[IsoStream::kMaxHwPorts];
    HwPort* buses[IsoStream::kMaxVirtualPorts];
    ULONG portCount = 0;
    ULONG busCount = 0;
    for (ULONG i = 0; i < channelCount_; ++i) {
        HwPort* port = channels_[i];
        if (port->Virtual()) {
            if (!stream.In() && busCount < IsoStream::kMaxVirtualPorts)
                buses[busCount++] = port;
        } else if (port->Input() == stream.In() && portCount < IsoStream::kMaxHwPorts) {
            ports[portCount++] = port;
        }
    }
    return stream.LinkPorts(ports, portCount, buses, busCount);
}

void ChannelSetManager::StartChannelsLocked() {
    for (ULONG i = 0; i < channelCount_; ++i)
        channels_[i]->Start();
}

void ChannelSetManager::StopChannelsLocked() {
    for (ULONG i = 0; i < channelCount_; ++i)
        channels_[i]->Stop();
}

HwPort* ChannelSetManager::FindChannel(bool input, ULONG portIndex, ULONG portType) const {
    for (ULONG i = 0; i < channelCount_; ++i) {
        HwPort* port = channels_[i];
        if (port->Type() == portType && port->Index() == portIndex &&
            (port->Input() == input || (port->Virtual() && input)))
            return port;
    }
    return nullptr;
}

HwPort* ChannelSetManager::FindInputChannel(ULONG portType, ULONG portIndex) const {
    for (ULONG i = 0; i < channelCount_; ++i) {
        HwPort* port = channels_[i];
        if (port->Input() && !port->Virtual() && port->Type() == portType &&
            port->Index() == portIndex)
            return port;
    }
    return nullptr;
}
