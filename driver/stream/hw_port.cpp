#include "driver/stream/hw_port.h"

#include "driver/core/kernel_driver.h"
#include "driver/core/kernel_string.h"
#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "driver/dsp/saturating_sum.h"
#include "driver/stream/channel_set_manager.h"

namespace {

struct NodeKinds {
    ULONG input;
    ULONG output;
};

// The mixer node kinds of a port's halves (DSD and unknown types are never mixed).
NodeKinds KindsOf(ULONG type, bool input, bool isVirtual) {
    if (isVirtual)
        return {kNodeNotMixed, 5};
    if (type == kPortTypeI2s)
        return input ? NodeKinds{0, 2} : NodeKinds{2, 0};
    if (type == kPortTypeSpdif)
        return input ? NodeKinds{1, 2} : NodeKinds{3, 1};
    return {kNodeNotMixed, 2};
}

} // namespace

void PortChannel::FreeBuffers() {
    mixerIn.Free();
    mixerOut.Free();
    preMixHook.Free();
    postMixHook.Free();
}

HwPort::HwPort(ChannelSetManager* owner, ULONG type, ULONG index, ULONG dataBlockOffset, bool input,
               bool mixerCapable, bool isVirtual)
    : dataBlockOffset_(dataBlockOffset), type_(type), index_(index), input_(input),
      mixerCapable_(mixerCapable), virtual_(isVirtual), owner_(owner) {
    InitHalf(0);
    InitHalf(1);
}

HwPort::~HwPort() {
    halves_[0].FreeBuffers();
    halves_[1].FreeBuffers();
}

void HwPort::InitHalf(ULONG side) {
    PortChannel& half = halves_[side];
    const NodeKinds kinds = KindsOf(type_, input_, virtual_);
    const ULONG node = 2 * index_ + side;
    half.side = side;
    half.channelNumber = dataBlockOffset_ + side;
    half.input = input_;
    half.isVirtual = virtual_;
    half.inputNode = {&half.mixerIn, &half.preMixHook, NodeAddress(kinds.input, node)};
    half.outputNode = {&half.mixerOut, &half.postMixHook, NodeAddress(kinds.output, node)};
    half.owner = this;
    half.asioChannel = nullptr;
}

NTSTATUS HwPort::OpenSettingsKey(RegistryKey& key) const {
    UsbFunctionDevice* device = owner_ != nullptr ? owner_->Device() : nullptr;
    if (device == nullptr)
        return AsNtStatus(ZENTOR_STATUS_INTERNAL_ERROR);
    const char16_t* word = u"UNKNOWN";
    if (type_ == kPortTypeI2s || type_ == kPortTypeDsd)
        word = u"I2S";
    else if (type_ == kPortTypeSpdif)
        word = u"SPDIF";
    else if (type_ == kPortTypeMidi)
        word = u"MIDI";
    WCHAR name[32];
    NTSTATUS status = FormatBounded(name, 32, u"%s_%s%u", word, input_ ? u"I" : u"O", index_);
    if (!NT_SUCCESS(status))
        return status;
    key.SetOwner(device);
    status = key.OpenDeviceSubkey(u"Settings");
    if (NT_SUCCESS(status))
        status = key.OpenSubkey(name, kKeyReadWrite, true);
    if (!NT_SUCCESS(status))
        key.Close();
    return status;
}

KIRQL HwPort::LockAudio() const {
    if (owner_ != nullptr)
        return owner_->Lock();
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    return irql;
}

void HwPort::UnlockAudio(KIRQL irql) const {
    if (owner_ != nullptr)
        owner_->Unlock(irql);
    else
        KeLowerIrql(irql);
}

NTSTATUS HwPort::GetMappingMode(PULONG) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}
NTSTATUS HwPort::SetMappingMode(ULONG) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}
NTSTATUS HwPort::SetSampleRate(ULONG) {
    return STATUS_SUCCESS;
}
void HwPort::Capture(const ULONG*, ULONG, ULONG, const KernelForms&) {}
void HwPort::Playback(ULONG*, ULONG, ULONG) {}
void HwPort::VirtualCapture(ULONG) {}
NTSTATUS HwPort::GetSpdifInStatus(PVOID) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}
NTSTATUS HwPort::GetSpdifOutStatus(PVOID) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}

NTSTATUS HwPort::OpenAsio() {
    ++asioOpens_;
    return STATUS_SUCCESS;
}
ULONG HwPort::CloseAsio() {
    if (asioOpens_ > 0)
        --asioOpens_;
    return asioOpens_;
}
NTSTATUS HwPort::OpenKs(KsSampleFormat) {
    ++ksOpens_;
    return STATUS_SUCCESS;
}
ULONG HwPort::CloseKs() {
    if (ksOpens_ > 0)
        --ksOpens_;
    return ksOpens_;
}

NTSTATUS HwPort::AllocateBuffers(ULONG side, ULONG capacity, const PortBufferOptions& options) {
    PortChannel& half = halves_[side & 1];
    half.FreeBuffers();
    NTSTATUS status = STATUS_SUCCESS;
    if (!virtual_) {
        status = half.mixerIn.Allocate(capacity);
        if (NT_SUCCESS(status) && options.preMixHook)
            status = half.preMixHook.Allocate(capacity);
    }
    if (NT_SUCCESS(status) && (!input_ || virtual_)) {
        status = half.mixerOut.Allocate(capacity);
        if (NT_SUCCESS(status) && options.postMixHook)
            status = half.postMixHook.Allocate(capacity);
    }
    if (!NT_SUCCESS(status))
        half.FreeBuffers();
    return status;
}

NTSTATUS HwPort::AllocateBuffers(ULONG capacity, const PortBufferOptions& options) {
    NTSTATUS status = AllocateBuffers(0, capacity, options);
    if (NT_SUCCESS(status))
        status = AllocateBuffers(1, capacity, options);
    if (!NT_SUCCESS(status))
        halves_[0].FreeBuffers();
    return status;
}

void HwPort::ResetMillisecond() {
    for (PortChannel& half : halves_) {
        half.mixerIn.Reset();
        half.mixerOut.Reset();
    }
    if (upmixer_ != nullptr) {
        upmixer_->left->Reset();
        upmixer_->right->Reset();
    }
}

void HwPort::CaptureFrame(LONG left, LONG right, ULONG frames) {
    CaptureFrames(&left, &right, 1, frames);
}

void HwPort::DeliverFrame(LONG left, LONG right, ULONG frames) {
    DeliverFrames(&left, &right, 1, frames);
}

void HwPort::CaptureFrames(const LONG* left, const LONG* right, ULONG count, ULONG frames) {
    halves_[0].mixerIn.PushRun(left, count);
    halves_[1].mixerIn.PushRun(right, count);
    DeliverFrames(left, right, count, frames);
}

void HwPort::WriteAsio(const LONG* left, const LONG* right, ULONG count) {
    AsioLink& leftAsio = halves_[0].asio;
    AsioLink& rightAsio = halves_[1].asio;
    if (AsioLink::Disjoint(leftAsio, rightAsio)) {
        leftAsio.WriteRun(left, count);
        rightAsio.WriteRun(right, count);
        return;
    }
    for (ULONG f = 0; f < count; ++f) { // rings that overlap see the frames' order
        leftAsio.Write(left[f]);
        rightAsio.Write(right[f]);
    }
}

void HwPort::DeliverFrames(const LONG* left, const LONG* right, ULONG count, ULONG frames) {
    ReleaseHeld(); // what a stream took before comes first
    WriteAsio(left, right, count);
    if (ksShared_) {
        for (ULONG f = 0; f < count; ++f)
            for (ULONG r = 0; r < routeCount_; ++r)
                routes_[r].link->CapturePair(routes_[r].pairPosition, frames, left[f], right[f]);
        return;
    }
    // Each stream is reached through one attachment here: it takes the run at once.
    for (ULONG r = 0; r < routeCount_; ++r)
        routes_[r].link->CapturePairs(routes_[r].pairPosition, frames, left, right, count);
}

void HwPort::HoldCapture(bool asio) {
    holding_ = true;
    holdAsio_ = asio;
    holdAllKs_ = onePairStreams_;
}

void HwPort::DeliverInPlace(const LONG* left, const LONG* right, ULONG frames) {
    if (!holding_ || ksShared_) {
        DeliverFrames(left, right, frames, frames);
        return;
    }
    if (heldPackets_ > 0 && (heldPackets_ == kMaxHeldPackets || left != heldLeft_ + heldTotal_ ||
                             right != heldRight_ + heldTotal_))
        ReleaseHeld();
    if (!holdAsio_)
        WriteAsio(left, right, frames);
    if (!holdAllKs_)
        for (ULONG r = 0; r < routeCount_; ++r)
            if (!routes_[r].onePair)
                routes_[r].link->CapturePairs(routes_[r].pairPosition, frames, left, right, frames);
    if (heldPackets_ == 0) {
        heldLeft_ = left;
        heldRight_ = right;
        heldTotal_ = 0;
    }
    heldFrames_[heldPackets_++] = frames;
    heldTotal_ += frames;
}

void HwPort::ReleaseHeld() {
    if (heldPackets_ == 0)
        return;
    if (holdAsio_)
        WriteAsio(heldLeft_, heldRight_, heldTotal_);
    for (ULONG r = 0; r < routeCount_; ++r)
        if (routes_[r].onePair)
            routes_[r].link->CapturePackets(routes_[r].pairPosition, heldLeft_, heldRight_,
                                            heldFrames_, heldPackets_);
    heldPackets_ = 0;
}

bool HwPort::AsioRingsApart(HwPort* const* ports, ULONG count) {
    for (ULONG i = 0; i < count; ++i)
        for (ULONG j = i + 1; j < count; ++j)
            for (const PortChannel& x : ports[i]->halves_)
                for (const PortChannel& y : ports[j]->halves_)
                    if (!AsioLink::Apart(x.asio, y.asio))
                        return false;
    return true;
}

void HwPort::AddKsPlayback(ULONG frames, LONG* left, LONG* right, ULONG count) {
    if (ksShared_) {
        for (ULONG f = 0; f < count; ++f)
            for (ULONG r = 0; r < routeCount_; ++r)
                routes_[r].link->AddPlaybackPairs(routes_[r].pairPosition, frames, &left[f],
                                                  &right[f], 1);
        return;
    }
    // Each sample still takes the streams' sums in attachment and stream order.
    for (ULONG r = 0; r < routeCount_; ++r)
        routes_[r].link->AddPlaybackPairs(routes_[r].pairPosition, frames, left, right, count);
}

void HwPort::Gather(ULONG frames) {
    LONG* leftAt = halves_[0].mixerIn.WriteSpace(frames);
    LONG* rightAt = halves_[1].mixerIn.WriteSpace(frames);
    if (leftAt != nullptr && rightAt != nullptr) {
        // Summed where the mixer reads them.
        halves_[0].asio.ReadSumRun(leftAt, frames);
        halves_[1].asio.ReadSumRun(rightAt, frames);
        AddKsPlayback(frames, leftAt, rightAt, frames);
        halves_[0].mixerIn.Advance(frames);
        halves_[1].mixerIn.Advance(frames);
        if (upmixer_ != nullptr) {
            upmixer_->left->AddAtWriteRun(leftAt, frames);
            upmixer_->right->AddAtWriteRun(rightAt, frames);
        }
        return;
    }
    InStackRuns(frames, [&](LONG* left, LONG* right, ULONG count) {
        halves_[0].asio.ReadSumRun(left, count);
        halves_[1].asio.ReadSumRun(right, count);
        AddKsPlayback(frames, left, right, count);
        halves_[0].mixerIn.PushRun(left, count);
        halves_[1].mixerIn.PushRun(right, count);
        if (upmixer_ != nullptr) {
            upmixer_->left->AddAtWriteRun(left, count);
            upmixer_->right->AddAtWriteRun(right, count);
        }
    });
}

void HwPort::GatherPackets(const ULONG* frames, ULONG packets, ULONG total,
                           const KernelForms& forms) {
    LONG* leftAt = halves_[0].mixerIn.WriteSpace(total);
    LONG* rightAt = halves_[1].mixerIn.WriteSpace(total);
    if (leftAt == nullptr || rightAt == nullptr) {
        for (ULONG p = 0; p < packets; ++p)
            Gather(frames[p]);
        return;
    }
    // Each sample still sums the ASIO rings, then the streams in attachment and stream order.
    halves_[0].asio.ReadSumRun(leftAt, total);
    halves_[1].asio.ReadSumRun(rightAt, total);
    for (ULONG r = 0; r < routeCount_; ++r)
        routes_[r].link->AddPlaybackPackets(routes_[r].pairPosition, leftAt, rightAt, frames,
                                            packets, forms);
    halves_[0].mixerIn.Advance(total);
    halves_[1].mixerIn.Advance(total);
    if (upmixer_ != nullptr) {
        upmixer_->left->AddAtWriteRun(leftAt, total);
        upmixer_->right->AddAtWriteRun(rightAt, total);
    }
}

bool HwPort::AsioRingsApart(HwPort* const* ports, ULONG count, AsioApartCache& cache) {
    // Each link or unlink of a ring counts up, so the sum moves with every one of them.
    ULONG changes = 0;
    for (ULONG i = 0; i < count; ++i)
        changes += ports[i]->AsioChanges();
    if (!cache.known || cache.changes != changes) {
        cache.apart = AsioRingsApart(ports, count);
        cache.changes = changes;
        cache.known = true;
    }
    return cache.apart;
}

void HwPort::RefreshKsRoutes() {
    ksShared_ = SharesSoundDevice();
    onePairStreams_ = !ksShared_;
    routeCount_ = 0;
    for (ULONG a = 0; a < ksCount_; ++a) {
        const SoundDeviceStreams& device = *ks_[a].soundDevice;
        for (ULONG s = 0; s < device.count && routeCount_ < kMaxKsRoutes; ++s) {
            KsStreamLink* link = device.streams[s];
            routes_[routeCount_++] = {link, ks_[a].pairPosition, link->OnePair()};
            if (!link->OnePair())
                onePairStreams_ = false;
        }
    }
}

bool HwPort::AttachKs(SoundDeviceStreams* soundDevice, ULONG pairPosition) {
    if (soundDevice == nullptr || ksCount_ >= kMaxKsAttachments ||
        pairPosition >= KsStreamLink::kMaxChannels)
        return false;
    ks_[ksCount_++] = {soundDevice, pairPosition};
    RefreshKsRoutes();
    return true;
}

void HwPort::DetachKs(SoundDeviceStreams* soundDevice) {
    ULONG kept = 0;
    for (ULONG a = 0; a < ksCount_; ++a)
        if (ks_[a].soundDevice != soundDevice)
            ks_[kept++] = ks_[a];
    ksCount_ = kept;
    RefreshKsRoutes();
}

bool HwPort::SharesSoundDevice() const {
    for (ULONG a = 0; a < ksCount_; ++a)
        for (ULONG b = a + 1; b < ksCount_; ++b)
            if (ks_[a].soundDevice == ks_[b].soundDevice)
                return true;
    return false;
}
