/*
 * Captures an I2S pair either as a plain input or through an equalising filter. With the filter
 * on, a packet is either held, its places in the mixer input fifos claimed at once and filled
 * later by FinishHeld, or filtered and delivered immediately. A packet that cannot be held has the
 * earlier held ones finished first, since both kinds pass through the same filter queue.
 */
#include "driver/core/registry_key.h"
#include "driver/stream/port_types.h"
#include "zentor_rates.h"

namespace {

constexpr PCWSTR kSwitch = u"EnablePhonoEQ";

} // namespace

PhonoI2sChannel::PhonoI2sChannel(ChannelSetManager* owner, ULONG index, ULONG offset)
    : I2sChannel(owner, index, offset, true) {}

void PhonoI2sChannel::LoadPhonoSwitch() {
    RegistryKey key;
    ULONG enabled = 0;
    // A missing key or value leaves the switch as it was, which is off after construction.
    if (NT_SUCCESS(OpenSettingsKey(key)) && NT_SUCCESS(key.QueryDword(kSwitch, &enabled)))
        phonoEnabled_ = enabled != 0;
}

void PhonoI2sChannel::SetPhonoEnabled(bool on) {
    const KIRQL irql = LockAudio();
    phonoEnabled_ = on;
    filter_.Reset();
    UnlockAudio(irql);
    // The registry needs PASSIVE_LEVEL, so the value is written after the unlock has restored the
    // IRQL.
    RegistryKey key;
    if (NT_SUCCESS(OpenSettingsKey(key)))
        key.SetDword(kSwitch, on ? 1 : 0);
}

NTSTATUS PhonoI2sChannel::SetSampleRate(ULONG rate) {
    // A packet carries at most the rate's frames of one microframe.
    const ZENTOR_RATE_ENTRY* row = ZentorFindRate(rate);
    const KIRQL irql = LockAudio();
    // A rate without a table row is not an error: the filter is then sized with kQueueRoom.
    filter_.SetRate(rate, row != nullptr ? row->MaxFramesPerMicroframe : PhonoFilter::kQueueRoom);
    UnlockAudio(irql);
    return STATUS_SUCCESS;
}

void PhonoI2sChannel::Start() {
    filter_.Reset();
}

void PhonoI2sChannel::Capture(const ULONG* data, ULONG blocks, ULONG blockQuadlets,
                              const KernelForms& forms) {
    if (!phonoEnabled_) {
        I2sChannel::Capture(data, blocks, blockQuadlets, forms);
        return;
    }
    const ULONG* pair = data + DataBlockOffset();
    LONG* leftAt = Half(0).mixerIn.WriteSpace(blocks);
    LONG* rightAt = Half(1).mixerIn.WriteSpace(blocks);
    if (leftAt != nullptr && rightAt != nullptr && filter_.TakesHeld(blocks) &&
        OnlyHolds(leftAt, rightAt)) {
        // Nothing reads the packet before the release: it is filtered there with the rest of
        // the millisecond, in one run, into the places it takes now.
        for (ULONG b = 0; b < blocks; ++b, pair += blockQuadlets)
            filter_.PushHeld(static_cast<LONG>(pair[0] << 8), static_cast<LONG>(pair[1] << 8));
        // Later held packets follow the first directly in the fifos, so one start per side and a
        // count describe them all: after two packets of 6 frames, FinishHeld fills places 0 to 11
        // from here.
        if (unfiltered_ == 0) {
            unfilteredLeft_ = leftAt;
            unfilteredRight_ = rightAt;
        }
        unfiltered_ += blocks;
        Half(0).mixerIn.Advance(blocks);
        Half(1).mixerIn.Advance(blocks);
        DeliverInPlace(leftAt, rightAt, blocks);
        return;
    }
    FinishHeld(forms); // the frames before this packet's come first
    // The shift moves the quadlet's low 24 bits to the top of the word and discards its upper
    // byte.
    for (ULONG b = 0; b < blocks; ++b, pair += blockQuadlets)
        filter_.Push(static_cast<LONG>(pair[0] << 8), static_cast<LONG>(pair[1] << 8));
    filter_.Run(forms);
    CaptureRuns(blocks, [&](LONG* left, LONG* right, ULONG count) {
        for (ULONG f = 0; f < count; ++f)
            filter_.Pop(&left[f], &right[f]);
    });
}

void PhonoI2sChannel::FinishHeld(const KernelForms& forms) {
    if (unfiltered_ == 0)
        return;
    filter_.RunHeld(forms);
    for (ULONG f = 0; f < unfiltered_; ++f)
        filter_.Pop(&unfilteredLeft_[f], &unfilteredRight_[f]);
    // With the count at zero, the next held packet sets new start pointers and a repeated call
    // does nothing.
    unfiltered_ = 0;
}
