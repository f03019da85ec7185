// A bounded FIFO of relayed messages (header and payload copies). Not locked: a connection's
// queues change under the driver-wide mutex, the deferred-notification queue under its own
// spin lock.
#pragma once

#include "platform/kernel/wdm.h"
#include "zentor_message.h"

class MessageQueue {
public:
    // `pool` is where the entries live: paged for a connection's queues (touched only at
    // PASSIVE_LEVEL), nonpaged for the queue filled at DISPATCH_LEVEL.
    MessageQueue(POOL_TYPE pool, ULONG limit);
    ~MessageQueue() { Clear(); }
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Appends a copy of the header and `payload` (none: the stored payload length becomes
    // 0) with the routing id and the process whose connections must not receive it; then
    // drops the oldest entries beyond the limit, so the new message is always kept.
    // ZENTOR_STATUS_NO_MEMORY when the entry cannot be allocated.
    NTSTATUS Push(const ZENTOR_MESSAGE_HEADER& header, const void* payload, ULONGLONG routingId,
                  PEPROCESS excluded = nullptr);
    // Moves the oldest message into `buffer`: ZENTOR_STATUS_NO_MORE_ITEMS when empty,
    // ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE (the message stays) when it does not fit.
    // `size` is the bytes written, 0 on failure.
    NTSTATUS Pop(PVOID buffer, ULONG length, PULONG size);
    struct Entry {
        LIST_ENTRY link;
        PEPROCESS excluded; // connections of this process do not receive it (or null)
        ULONG size;         // header and payload bytes
        ZENTOR_MESSAGE_HEADER header;
        // the payload follows

        const UCHAR* Payload() const { return reinterpret_cast<const UCHAR*>(this + 1); }
    };
    // Takes the oldest entry off the queue, for the caller to hand on and Free; null when
    // empty.
    Entry* Take();
    static void Free(Entry* entry);
    void Clear();

    ULONG Count() const { return count_; }

private:
    LIST_ENTRY entries_;
    ULONG count_ = 0;
    POOL_TYPE pool_;
    ULONG limit_;
};
