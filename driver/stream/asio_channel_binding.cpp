/*
 * Ties a host's locked double buffer to one ASIO channel entry. BindChannel and AttachBuffer may
 * come in either order, but both are needed before LinkRingLocked can put the ring into the
 * entry's half. Taking either away unlinks the ring first, under the driver's spin lock.
 */
#include "driver/stream/asio_channel_binding.h"

#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/stream/config_objects.h"
#include "driver/stream/hw_port.h"

AsioChannelBinding::AsioChannelBinding(KernelDriver* driver) : driver_(driver) {
    hostLink.Initialize(this);
    channelLink.Initialize(this);
}

AsioChannelBinding::~AsioChannelBinding() {
    ReleaseChannel();
    DetachBuffer();
}

// Expects a binding without an entry, since channelLink can be in only one list. Opening the
// channel comes before any change here, so a refusal leaves list and count untouched.
NTSTATUS AsioChannelBinding::BindChannel(AsioChannel* entry) {
    if (entry->half == nullptr || entry->half->owner == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    const NTSTATUS status = entry->half->owner->OpenAsio();
    if (!NT_SUCCESS(status))
        return status;
    entry_ = entry;
    input_ = entry->input;
    InsertTailList(&entry->bindings, &channelLink.entry);
    ++driver_->Usage().enabledAsioChannels;
    return STATUS_SUCCESS;
}

void AsioChannelBinding::ReleaseChannel() {
    AsioChannel* entry = entry_;
    // Makes a repeated release harmless: the channel is closed and the count lowered once per
    // successful bind.
    if (entry == nullptr)
        return;
    if (RingLinked()) {
        const KIRQL irql = driver_->LockSpin();
        UnlinkRingLocked();
        driver_->UnlockSpin(irql);
    }
    entry_ = nullptr;
    RemoveEntryList(&channelLink.entry);
    // Removal leaves the old neighbours' pointers in the link; this makes it an empty list again.
    InitializeListHead(&channelLink.entry);
    if (entry->half != nullptr && entry->half->owner != nullptr)
        entry->half->owner->CloseAsio();
    --driver_->Usage().enabledAsioChannels;
}

NTSTATUS AsioChannelBinding::AttachBuffer(PVOID address, ULONG halfBytes) {
    // The lock length and the ring's end come from the same doubled size; the caller has
    // checked that it fits 32 bits.
    const ULONG bytes = 2 * halfBytes;
    const NTSTATUS status = buffer_.Lock(address, bytes);
    if (!NT_SUCCESS(status))
        return status;
    auto* start = static_cast<LONG*>(buffer_.SystemAddress());
    ring_.start = start;
    // With halfBytes = 256 the ring spans 512 bytes, so end is start + 128 samples.
    ring_.end = start + bytes / sizeof(LONG);
    ring_.current = start;
    return STATUS_SUCCESS;
}

void AsioChannelBinding::DetachBuffer() {
    // The ring has to leave the half before the unlock, or the stream would go on using memory
    // that is no longer mapped.
    if (RingLinked()) {
        const KIRQL irql = driver_->LockSpin();
        UnlinkRingLocked();
        driver_->UnlockSpin(irql);
    }
    ring_.start = ring_.end = ring_.current = nullptr;
    buffer_.Unlock();
}

bool AsioChannelBinding::LinkRingLocked() {
    if (!HasBuffer() || entry_ == nullptr || entry_->half == nullptr)
        return false;
    return entry_->half->asio.Link(&ring_);
}

void AsioChannelBinding::UnlinkRingLocked() {
    if (ring_.link != nullptr)
        ring_.link->Unlink(&ring_);
}

void ReleaseAsioChannelBindings(AsioChannel& entry) {
    // Each release removes its binding from this list, so the loop takes the new first one every
    // time until none is left.
    while (!IsListEmpty(&entry.bindings))
        ListLink<AsioChannelBinding>::From(entry.bindings.Flink)->ReleaseChannel();
}
