/*
 * Frames the port's output into S/PDIF subframes from one of two sources. Normally that is the
 * mixer output of both halves; while exclusive_ is set it is the KS stream, and the mixer's input
 * from this port is filled with zeros. OpenKs with the 16-bit stereo format takes the output and
 * the last CloseKs returns it. Both stage the framer's matching mode under the audio lock and then
 * notify clients through Changed.
 */
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "driver/stream/channel_set_manager.h"
#include "driver/stream/spdif_channels.h"
#include "zentor_device_records.h"
#include "zentor_message.h"

SpdifOutChannel::SpdifOutChannel(ChannelSetManager* owner, ULONG index, ULONG offset)
    : HwPort(owner, kPortTypeSpdif, index, offset, false, true, false) {}

NTSTATUS SpdifOutChannel::SetSampleRate(ULONG rate) {
    framer_.SetRate(rate);
    return STATUS_SUCCESS;
}

void SpdifOutChannel::Start() {
    // The mode follows exclusive_, so a restart while a KS stream holds the output keeps the
    // non-PCM status.
    framer_.Start(exclusive_ ? SpdifFramer::kNonPcm : SpdifFramer::kPcm);
}

void SpdifOutChannel::Gather(ULONG frames) {
    if (!exclusive_) {
        HwPort::Gather(frames);
        return;
    }
    // Zeros are pushed instead of nothing, so the mixer still finds its full count of frames and
    // records no underflows for them.
    for (ULONG f = 0; f < frames; ++f) {
        Half(0).mixerIn.Push(0);
        Half(1).mixerIn.Push(0);
    }
}

void SpdifOutChannel::GatherPackets(const ULONG* frames, ULONG packets, ULONG total,
                                    const KernelForms& forms) {
    if (!exclusive_) {
        HwPort::GatherPackets(frames, packets, total, forms);
        return;
    }
    // The per-packet counts go through Gather, which takes the exclusive branch and pushes the
    // zeros.
    for (ULONG p = 0; p < packets; ++p)
        Gather(frames[p]);
}

void SpdifOutChannel::Playback(ULONG* data, ULONG blocks, ULONG blockQuadlets) {
    ULONG* pair = data + DataBlockOffset();
    if (!exclusive_) {
        ULONG leftTaken;
        ULONG rightTaken;
        // PopInPlace has already moved the read position and counted any shortfall, so the code
        // below just frames what was taken. The two halves can fall short by different amounts.
        const LONG* left = Half(0).mixerOut.PopInPlace(blocks, &leftTaken);
        const LONG* right = Half(1).mixerOut.PopInPlace(blocks, &rightTaken);
        if (leftTaken == blocks && rightTaken == blocks) {
            framer_.FrameRun(left, right, blocks, pair, blockQuadlets);
            return;
        }
        // The mixer wrote less than the packet takes: the rest is framed as 0 samples.
        for (ULONG b = 0; b < blocks; ++b, pair += blockQuadlets)
            framer_.Frame(b < leftTaken ? left[b] : 0, b < rightTaken ? right[b] : 0, pair);
        return;
    }
    const KsAttachment* ks = KsAttachmentAt(0);
    for (ULONG b = 0; b < blocks; ++b, pair += blockQuadlets) {
        // Both words start at 0, so a block is still framed, as silence, when no stream is
        // attached.
        LONG left = 0;
        LONG right = 0;
        if (ks != nullptr && ks->soundDevice->count > 0) {
            // The stream's next 4 bytes: two little-endian 16-bit data words, each in the top
            // of its subframe's 24 bits. A buffer the KS driver did not have gives 0 words and
            // is counted with the driver's stream errors too.
            KsStreamLink* link = ks->soundDevice->streams[0];
            // PlaybackPair's result is not used here; a miss shows as a change in the link's own
            // counter, so it is read before and after the call.
            const ULONG misses = link->BufferMisses();
            link->PlaybackPair(ks->pairPosition, blocks, &left, &right);
            if (link->BufferMisses() != misses)
                CountMissingBuffer();
        }
        framer_.Frame(left, right, pair);
    }
}

NTSTATUS SpdifOutChannel::OpenAsio() {
    if (exclusive_)
        return AsNtStatus(ZENTOR_STATUS_IN_USE);
    return HwPort::OpenAsio();
}

NTSTATUS SpdifOutChannel::OpenKs(KsSampleFormat format) {
    // This test comes before the format test, so while the output is held a second open is refused
    // in any format.
    if (exclusive_)
        return AsNtStatus(ZENTOR_STATUS_IN_USE);
    if (format != kKsSample16Stereo)
        return HwPort::OpenKs(format);
    // Exclusive use needs an idle port: one open ASIO or KS client of any kind is enough to
    // refuse.
    if (AsioOpenCount() != 0 || KsOpenCount() != 0)
        return AsNtStatus(ZENTOR_STATUS_IN_USE);
    const KIRQL irql = LockAudio();
    // The flag and the staged mode change under one lock hold, so code that runs under the audio
    // lock cannot see one without the other.
    exclusive_ = true;
    framer_.Stage(SpdifFramer::kNonPcm);
    UnlockAudio(irql);
    Changed();
    return HwPort::OpenKs(format);
}

ULONG SpdifOutChannel::CloseKs() {
    const ULONG left = HwPort::CloseKs();
    // With two ordinary KS opens, the first close returns 1 and the second 0; neither goes
    // further, because exclusive_ is not set.
    if (left != 0 || !exclusive_)
        return left;
    const KIRQL irql = LockAudio();
    exclusive_ = false;
    framer_.Stage(SpdifFramer::kPcm);
    UnlockAudio(irql);
    Changed();
    return left;
}

NTSTATUS SpdifOutChannel::GetSpdifOutStatus(PVOID record) {
    auto* status = static_cast<ZENTOR_SPDIF_OUT_STATUS*>(record);
    status->State = ZENTOR_SPDIF_OUT_STATE;
    // The format reported is the framer's current mode, not exclusive_, and any mode other than
    // the two named ones reads as NONE.
    switch (framer_.Current()) {
    case SpdifFramer::kPcm:
        status->Format = ZENTOR_SPDIF_FORMAT_PCM;
        break;
    case SpdifFramer::kNonPcm:
        status->Format = ZENTOR_SPDIF_FORMAT_NON_PCM;
        break;
    default:
        status->Format = ZENTOR_SPDIF_FORMAT_NONE;
        break;
    }
    return STATUS_SUCCESS;
}

void SpdifOutChannel::CountMissingBuffer() {
    ChannelSetManager* owner = Owner();
    UsbFunctionDevice* device = owner != nullptr ? owner->Device() : nullptr;
    // The error record is shared and must be changed under the spin lock. Without an owner or
    // device the miss is not counted here.
    if (device != nullptr)
        ++device->Driver()->StreamErrorsLocked().KsBufferMisses;
}

void SpdifOutChannel::Changed() {
    ChannelSetManager* owner = Owner();
    UsbFunctionDevice* device = owner != nullptr ? owner->Device() : nullptr;
    if (device == nullptr)
        return;
    const ULONGLONG id = device->DeviceId();
    device->Driver()->PostNotification(ZENTOR_MSG_SPDIF_OUT_CHANGED, &id, sizeof id);
}
