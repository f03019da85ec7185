// The channel base class: one stereo port of the interface (or one virtual stereo bus) in
// one direction, with its two halves and their per-millisecond sample buffers, and the
// sample paths every port type shares (capture into the mixer, ASIO and KS; gathering of
// ASIO and KS playback). Port types derive from HwPort and override the operations they do
// differently; the base behaviour of each operation is that of a port that does nothing.
#pragma once

#include "driver/core/pool.h"
#include "driver/dsp/kernel_forms.h"
#include "driver/stream/asio_link.h"
#include "driver/stream/ks_stream_link.h"
#include "driver/stream/sample_buffer.h"

class HwPort;
class ChannelSetManager;
class StatisticsWriter;

// Ids of driver objects in the statistics: opaque, never 0, unique (config_objects.cpp).
ULONGLONG NextConfigObjectId();
class RegistryKey;
struct AsioChannel;

// Port types.
enum : ULONG {
    kPortTypeI2s = 1,
    kPortTypeDsd = 2,
    kPortTypeSpdif = 10,
    kPortTypeMidi = 20,
    kPortTypeVirtual = 40,
};

// Mixer node address: bits 0-7 kind, bits 8-15 index (2 x port index + side).
enum : ULONG {
    kNodeI2sInput = 0,
    kNodeSpdifInput = 1,
    kNodeI2sOutput = 2, // as a mixer input (playback); as a mixer output the kind is 0
    kNodeSpdifOutput = 3,
    kNodeUpmixer = 4,
    kNodeVirtualBus = 5,
    kNodeNotMixed = 6,
};
constexpr ULONG NodeAddress(ULONG kind, ULONG index) {
    return (kind & 0xFF) | (index & 0xFF) << 8;
}

struct MixerNode {
    SampleFifo* fifo;
    SampleBuffer* hookBuffer;
    ULONG address;
};

// One half of a port: its left or right channel. What every millisecond reads comes first,
// together (the fifos and the head of the ASIO link, whose own rings follow it).
struct PortChannel {
    SampleFifo mixerIn;  // captured samples (inputs) or gathered playback (outputs)
    SampleFifo mixerOut; // what the mixer produces for the half (outputs, virtual buses)
    AsioLink asio;
    ULONGLONG id = NextConfigObjectId();
    ULONG side;          // 0 left, 1 right
    ULONG channelNumber; // the half's quadlet inside a data block
    bool input;
    bool isVirtual;
    const AsioChannel* asioChannel; // the ASIO channel linked to the half, or null
    SampleBuffer preMixHook;
    SampleBuffer postMixHook;
    MixerNode inputNode;
    MixerNode outputNode;
    HwPort* owner;

    void FreeBuffers();
};

// The upmixer's two input queues, when a port is its routed input.
struct UpmixerInputs {
    SampleFifo* left;
    SampleFifo* right;
};

// Where a port's KS playback and capture go: one sound device and the port's pair position
// inside it (2 x the pair's index).
struct KsAttachment {
    SoundDeviceStreams* soundDevice;
    ULONG pairPosition;
};

// Which buffers a half gets besides its fifos.
struct PortBufferOptions {
    bool preMixHook;
    bool postMixHook;
};

class HwPort : public PoolAllocated {
public:
    static constexpr ULONG kMaxKsAttachments = 8;

    HwPort(ChannelSetManager* owner, ULONG type, ULONG index, ULONG dataBlockOffset, bool input,
           bool mixerCapable, bool isVirtual);
    virtual ~HwPort();
    HwPort(const HwPort&) = delete;
    HwPort& operator=(const HwPort&) = delete;

    // The operations port types override (base behaviour in brackets).
    virtual NTSTATUS GetMappingMode(PULONG record); // [not supported]
    virtual NTSTATUS SetMappingMode(ULONG mode);    // [not supported]
    virtual NTSTATUS SetSampleRate(ULONG rate);     // [0]
    // Packet data at the stream's first data quadlet of a packet, `blocks` data blocks of
    // `blockQuadlets` quadlets each; DSP on the way runs the kernels `forms` allows. [nothing]
    virtual void Capture(const ULONG* data, ULONG blocks, ULONG blockQuadlets,
                         const KernelForms& forms);
    virtual void Playback(ULONG* data, ULONG blocks, ULONG blockQuadlets);
    // Whether Playback writes both quadlets of the pair in every block. [false]
    virtual bool PlaysEveryBlock() const { return false; }
    // ASIO and KS playback summed into the mixer input fifos (and the upmixer's inputs).
    virtual void Gather(ULONG frames);
    // The Gathers of a millisecond's `packets` packets of `frames[i]` frames (`total` in all)
    // in one go, for a port that gathers alone (GathersAlone), with the kernels `forms`
    // allows. A port type that gathers its own way overrides both.
    virtual void GatherPackets(const ULONG* frames, ULONG packets, ULONG total,
                               const KernelForms& forms);
    virtual void VirtualCapture(ULONG frames); // [nothing]
    virtual NTSTATUS OpenAsio();
    virtual ULONG CloseAsio();
    virtual NTSTATUS OpenKs(KsSampleFormat format);
    virtual ULONG CloseKs();
    virtual void Start() {}
    virtual void Stop() {}
    virtual NTSTATUS GetSpdifInStatus(PVOID record);  // [not supported]
    virtual NTSTATUS GetSpdifOutStatus(PVOID record); // [not supported]
    virtual bool IsPhonoCapable() const { return false; }
    // Under the spin lock: the port's record, then its left and right half's.
    virtual void AddStatistics(StatisticsWriter& writer, ULONGLONG deviceId);

    // The port's own key below the device key's "Settings" (both created when missing),
    // named "<type>_<I|O><index>" ("I2S_I0" for the first I2S input), opened into `key` for
    // the caller to close. ZENTOR_STATUS_INTERNAL_ERROR without an owner that has a device.
    NTSTATUS OpenSettingsKey(RegistryKey& key) const;

    // Frees the half's buffers and allocates them for `capacity` samples: the mixer input
    // fifo unless virtual, the mixer output fifo for outputs and virtual buses, the hook
    // buffers as the plug-in asked. A failure leaves the half with none.
    NTSTATUS AllocateBuffers(ULONG side, ULONG capacity, const PortBufferOptions& options);
    // Both halves (a failure on either frees both).
    NTSTATUS AllocateBuffers(ULONG capacity, const PortBufferOptions& options);
    // The start of a millisecond: every fifo of both halves (and the upmixer's inputs).
    void ResetMillisecond();

    // The frames a port decodes at a time (on its stack) before they go on.
    static constexpr ULONG kRunFrames = 64;

    // The common capture of a decoded pair: mixer input fifos, then its clients.
    void CaptureFrame(LONG left, LONG right, ULONG frames);
    // A pair to the halves' ASIO links and every KS stream of the KS attachments, in a packet
    // (or millisecond step) of `frames` frames.
    void DeliverFrame(LONG left, LONG right, ULONG frames);
    // The same for `count` consecutive pairs of the packet, exactly as frame by frame.
    void CaptureFrames(const LONG* left, const LONG* right, ULONG count, ULONG frames);
    void DeliverFrames(const LONG* left, const LONG* right, ULONG count, ULONG frames);

    // Between these two (under the spin lock, the packets of one millisecond), a packet's
    // pairs that stay where they lie (the mixer's fifos) reach the KS streams of one pair only
    // at the release, all packets in one go: those streams have no other pair and no other
    // port, so each still takes its samples in the same order, in the same millisecond. So do
    // the ASIO rings when `asio` says that no ring of another port shares a sample with this
    // port's (AsioRingsApart); streams over several pairs take each packet as it comes.
    // A port that forms its held packets' samples later (FinishHeld) does so at the release,
    // with the kernels `forms` allows, before they go on.
    void HoldCapture(bool asio);
    void ReleaseCapture(const KernelForms& forms) {
        FinishHeld(forms);
        ReleaseHeld();
        holding_ = false;
    }
    // Whether no ASIO ring of one of the ports shares a sample with a ring of another.
    static bool AsioRingsApart(HwPort* const* ports, ULONG count);
    // The same, answered from `cache` while no ring of the ports was linked or unlinked since
    // it was taken (the cache belongs to one list of ports: cleared when the list changes).
    static bool AsioRingsApart(HwPort* const* ports, ULONG count, AsioApartCache& cache);
    // Whether the port's playback shares nothing with another port's but the upmixer's inputs
    // (UpmixerLink): no KS stream over several pairs, no sound device attached twice. Its
    // millisecond's Gathers may then run in one go, before or after other ports'.
    bool GathersAlone() const { return onePairStreams_; }
    const UpmixerInputs* UpmixerLink() const { return upmixer_; }

    // KS attachments (a full table refuses further ones).
    bool AttachKs(SoundDeviceStreams* soundDevice, ULONG pairPosition);
    void DetachKs(SoundDeviceStreams* soundDevice);
    void ClearKs() {
        ksCount_ = 0;
        RefreshKsRoutes();
    }
    // Under the spin lock, after the streams attached to one of the port's sound devices
    // changed (AttachKs, DetachKs and ClearKs refresh by themselves): the streams the port's
    // samples reach and what they allow are taken anew.
    void RefreshKsRoutes();
    ULONG KsAttachmentCount() const { return ksCount_; }
    void SetUpmixerInputs(const UpmixerInputs* inputs) { upmixer_ = inputs; }

    ULONGLONG Id() const { return id_; }
    ULONG Type() const { return type_; }
    ULONG Index() const { return index_; }
    ULONG DataBlockOffset() const { return dataBlockOffset_; }
    bool Input() const { return input_; }
    bool MixerCapable() const { return mixerCapable_; }
    bool Virtual() const { return virtual_; }
    ULONG AsioOpenCount() const { return asioOpens_; }
    ULONG KsOpenCount() const { return ksOpens_; }
    PortChannel& Half(ULONG side) { return halves_[side & 1]; }
    ChannelSetManager* Owner() const { return owner_; }

protected:
    // The samples the KS streams of every attachment play for this pair over `count` frames
    // of a packet of `frames` frames, summed with saturation into `left` and `right`.
    void AddKsPlayback(ULONG frames, LONG* left, LONG* right, ULONG count);
    // Captures the `frames` frames that `decode(left, right, count)` gives a run at a time.
    template <class Decode>
    void CaptureRuns(ULONG frames, Decode decode) {
        LONG* leftAt = halves_[0].mixerIn.WriteSpace(frames);
        LONG* rightAt = halves_[1].mixerIn.WriteSpace(frames);
        if (leftAt != nullptr && rightAt != nullptr) {
            // Decoded where the mixer reads them, and passed on from there.
            decode(leftAt, rightAt, frames);
            halves_[0].mixerIn.Advance(frames);
            halves_[1].mixerIn.Advance(frames);
            DeliverInPlace(leftAt, rightAt, frames);
            return;
        }
        InStackRuns(frames, [&](LONG* left, LONG* right, ULONG count) {
            decode(left, right, count);
            CaptureFrames(left, right, count, frames);
        });
    }
    // Runs `step(left, right, count)` over `frames` frames a run of pairs at a time on the
    // stack (where a fifo has no room to work in place).
    template <class Step>
    static void InStackRuns(ULONG frames, Step step) {
        LONG left[kRunFrames];
        LONG right[kRunFrames];
        for (ULONG done = 0; done < frames;) {
            const ULONG count = frames - done < kRunFrames ? frames - done : kRunFrames;
            step(left, right, count);
            done += count;
        }
    }
    // DeliverFrames of a whole packet of `frames` pairs that stay where they lie until the
    // end of the millisecond (see HoldKsCapture).
    void DeliverInPlace(const LONG* left, const LONG* right, ULONG frames);
    // Whether DeliverInPlace of a packet decoded at `left` and `right` (the fifos' write
    // positions) would only hold it: every client of the port is held and the packet follows
    // the ones held. Nothing then reads its samples before the release, so the port may form
    // them there as late as its FinishHeld.
    bool OnlyHolds(const LONG* left, const LONG* right) const {
        return holding_ && holdAsio_ && holdAllKs_ && !ksShared_ &&
               (heldPackets_ == 0 ||
                (heldPackets_ < kMaxHeldPackets && left == heldLeft_ + heldTotal_ &&
                 right == heldRight_ + heldTotal_));
    }
    // Forms the samples of the packets held since HoldCapture that the port left to form
    // (see OnlyHolds). [nothing]
    virtual void FinishHeld(const KernelForms&) {}
    // The KS attachment at `index`, or null.
    const KsAttachment* KsAttachmentAt(ULONG index) const {
        return index < ksCount_ ? &ks_[index] : nullptr;
    }
    // The driver-wide spin lock around what the audio path reads (only the IRQL is raised for
    // a port without a device, as in tests of the port alone).
    KIRQL LockAudio() const;
    void UnlockAudio(KIRQL irql) const;

private:
    void InitHalf(ULONG side);
    void WriteAsio(const LONG* left, const LONG* right, ULONG count);
    // Ring links and unlinks of both halves so far.
    ULONG AsioChanges() const { return halves_[0].asio.Changes() + halves_[1].asio.Changes(); }
    // The packets held for the KS streams of one pair go to them.
    void ReleaseHeld();
    // Whether two attachments share a sound device (their streams then take the pairs frame
    // by frame, in the order of the attachments).
    bool SharesSoundDevice() const;

    // What the millisecond's sample paths read, together: the port is large (its halves' ASIO
    // links hold rings of their own) and a millisecond finds it out of the cache.
    ULONG dataBlockOffset_;
    ULONG ksCount_ = 0;
    bool ksShared_ = false;
    // No KS stream over several pairs and no sound device attached twice, as of the latest
    // change of the attachments or their streams.
    bool onePairStreams_ = true;
    // Packets held for the KS streams of one pair: consecutive in both halves' samples.
    bool holding_ = false;
    bool holdAsio_ = false;
    bool holdAllKs_ = false; // every KS stream is held
    ULONG heldPackets_ = 0;
    ULONG heldTotal_ = 0;
    const UpmixerInputs* upmixer_ = nullptr;
    const LONG* heldLeft_ = nullptr;
    const LONG* heldRight_ = nullptr;
    // Every stream of every attachment, in attachment and stream order (what the samples
    // reach), as of the latest change (RefreshKsRoutes).
    struct KsRoute {
        KsStreamLink* link;
        ULONG pairPosition;
        bool onePair;
    };
    static constexpr ULONG kMaxKsRoutes = kMaxKsAttachments * SoundDeviceStreams::kMaxStreams;
    ULONG routeCount_ = 0;
    KsRoute routes_[kMaxKsRoutes] = {};
    KsAttachment ks_[kMaxKsAttachments] = {};
    static constexpr ULONG kMaxHeldPackets = 16;
    ULONG heldFrames_[kMaxHeldPackets] = {};

    const ULONGLONG id_ = NextConfigObjectId();
    ULONG type_;
    ULONG index_;
    bool input_;
    bool mixerCapable_;
    bool virtual_;
    PortChannel halves_[2];
    ChannelSetManager* owner_;
    ULONG asioOpens_ = 0;
    ULONG ksOpens_ = 0;
};
