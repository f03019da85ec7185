// One ASIO channel enabled by an ASIO host: the channel-set manager's ASIO channel entry it is
// bound to (until that entry is dropped), and the host's double buffer for it, locked and
// mapped, as the ring the channel's half reads or writes while the host's buffer switching
// runs.
#pragma once

#include "driver/core/list_link.h"
#include "driver/core/pool.h"
#include "driver/core/user_buffer_lock.h"
#include "driver/stream/asio_link.h"

struct AsioChannel;
class KernelDriver;

class AsioChannelBinding : public PoolAllocated {
public:
    explicit AsioChannelBinding(KernelDriver* driver);
    ~AsioChannelBinding();
    AsioChannelBinding(const AsioChannelBinding&) = delete;
    AsioChannelBinding& operator=(const AsioChannelBinding&) = delete;

    // Opens the entry's channel for ASIO and binds the entry (the driver's enabled-channel
    // count +1). ZENTOR_STATUS_NOT_POSSIBLE when the entry has no channel at this rate, else
    // the channel's refusal (ZENTOR_STATUS_IN_USE).
    NTSTATUS BindChannel(AsioChannel* entry);
    // Forgets the entry; if there was one, closes its channel for ASIO and counts the channel
    // as no longer enabled. A ring still in the channel's half is taken out first.
    void ReleaseChannel();
    AsioChannel* Entry() const { return entry_; }
    // The direction of the entry it was bound to (kept after a release).
    bool Input() const { return input_; }

    // Locks 2 x `halfBytes` bytes at `address` for modify access and makes them the ring.
    NTSTATUS AttachBuffer(PVOID address, ULONG halfBytes);
    void DetachBuffer();
    bool HasBuffer() const { return buffer_.Locked(); }
    // Under the spin lock: the ring into the entry's half (false without buffer, entry or
    // half), or out of the half it is in.
    bool LinkRingLocked();
    void UnlinkRingLocked();
    bool RingLinked() const { return ring_.link != nullptr; }
    const AsioBinding& Ring() const { return ring_; }

    ListLink<AsioChannelBinding> hostLink;    // in the host's binding list
    ListLink<AsioChannelBinding> channelLink; // in the entry's binding list

private:
    KernelDriver* driver_;
    AsioChannel* entry_ = nullptr;
    bool input_ = false;
    UserBufferLock buffer_;
    AsioBinding ring_;
};

// Releases every binding of an ASIO channel entry that is being dropped: they stay with their
// hosts without an entry.
void ReleaseAsioChannelBindings(AsioChannel& entry);
