// The ASIO side of a connection registered as ASIO client: the channels it enabled (each an
// AsioChannelBinding with the double buffer it attached), the shared page and event of its
// buffer switch, and its buffer switching, which the per-millisecond step drives while it
// runs.
//
// Every operation runs under the driver-wide mutex in the client's own thread (user memory
// is locked on behalf of its process); what the audio path reads (the rings in the halves,
// the host list, the position, the page mapping) changes only under the driver-wide spin
// lock, and the page and buffers are unlocked only after Stop has taken everything out.
#pragma once

#include "driver/core/event_reference.h"
#include "driver/core/pool.h"
#include "driver/core/user_buffer_lock.h"
#include "driver/stream/asio_switch.h"
#include "zentor_asio_records.h"
#include "zentor_statistics.h"

class AsioChannelBinding;
class KernelDriver;

class AsioHost : public PoolAllocated, public AsioSwitchClient {
public:
    explicit AsioHost(KernelDriver* driver);
    // Stops switching, frees every binding, unlocks the page and releases the event.
    virtual ~AsioHost();
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    // The ASIO channel with that id on any device: ZENTOR_STATUS_OBJECT_NOT_FOUND,
    // ZENTOR_STATUS_ALREADY_DONE when this host has it, ZENTOR_STATUS_NOT_POSSIBLE when it has
    // no channel at this rate, ZENTOR_STATUS_IN_USE when the channel refuses another client.
    NTSTATUS EnableChannel(ULONGLONG channelId);
    // Stops switching and frees the binding (ZENTOR_STATUS_OBJECT_NOT_FOUND).
    NTSTATUS DisableChannel(ULONGLONG channelId);
    // The page and event (the handle as the caller's process gives it), for halves of
    // `bufferFrames`: ZENTOR_STATUS_INVALID_BUFFER_SIZE below a millisecond at the current rate.
    NTSTATUS SetupBufferSwitch(PVOID page, HANDLE event, ULONG bufferFrames);
    NTSTATUS ReleaseBufferSwitch();
    // A double buffer of 2 x `halfBytes` bytes at `address` for the channel.
    NTSTATUS AttachBuffer(ULONGLONG channelId, PVOID address, ULONG halfBytes, ULONG sampleSize);
    NTSTATUS DetachBuffer(ULONGLONG channelId);
    // ZENTOR_STATUS_ALREADY_DONE while running; ZENTOR_STATUS_NOT_POSSIBLE without page, event,
    // buffer frames, or with a binding that lacks its buffer or channel;
    // ZENTOR_STATUS_INVALID_BUFFER_SIZE when the buffer is below a millisecond at the current
    // rate.
    NTSTATUS Start();
    void Stop();
    // Every binding freed (the page and event stay): when a device unprepares.
    void RemoveBindings();

    void SwitchLocked(ULONG frames) override;

    bool Running() const { return running_; }
    ULONG BufferFrames() const { return bufferFrames_; }
    // A copy with the channel counts of the moment (under the spin lock).
    ZENTOR_STAT_ASIO_HOST StatisticsLocked() const;
    // The clear of the snapshot: event counters 0, intervals -1 (under the spin lock).
    void ClearStatisticsLocked();

private:
    AsioChannelBinding* FindBinding(ULONGLONG channelId) const;
    AsioChannelBinding* NextBinding(AsioChannelBinding* binding) const;
    void FreeBinding(AsioChannelBinding* binding);
    void StopLocked();
    volatile LONG* PageCounter(ULONG index) const;

    KernelDriver* driver_;
    LIST_ENTRY bindings_; // AsioChannelBinding objects in enabling order
    bool running_ = false;
    ULONG bufferFrames_ = 0;
    ULONG position_ = 0; // frames since the last switch
    UserBufferLock page_;
    EventReference event_;
    ZENTOR_STAT_ASIO_HOST stats_ = {};
    ULONGLONG statsValue_ = 0; // reset with the intervals
};
