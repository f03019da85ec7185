#include "driver/control/message_queue.h"

#include "driver/core/pool.h"
#include "driver/core/status.h"

namespace {

constexpr ULONG kTagMessage = PoolTag("UMSG");

} // namespace

MessageQueue::MessageQueue(POOL_TYPE pool, ULONG limit) : pool_(pool), limit_(limit) {
    InitializeListHead(&entries_);
}

NTSTATUS MessageQueue::Push(const ZENTOR_MESSAGE_HEADER& header, const void* payload,
                            ULONGLONG routingId, PEPROCESS excluded) {
    const ULONG payloadLength = payload != nullptr ? header.PayloadLength : 0;
    // Callers bound the payload (a written message holds at most the relay's limit).
    const SIZE_T bytes = sizeof(Entry) + payloadLength;
    auto* entry = static_cast<Entry*>(ExAllocatePoolWithTag(pool_, bytes, kTagMessage));
    if (entry == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    // The excluded process is compared until the entry goes: it stays referenced.
    entry->excluded = excluded;
    if (excluded != nullptr)
        ObReferenceObject(excluded);
    entry->size = ZENTOR_MESSAGE_HEADER_SIZE + payloadLength;
    entry->header = header;
    entry->header.PayloadLength = payloadLength;
    entry->header.RoutingId = routingId;
    if (payloadLength != 0)
        RtlCopyMemory(entry + 1, payload, payloadLength);
    InsertTailList(&entries_, &entry->link);
    ++count_;
    while (count_ > limit_)
        Free(Take());
    return STATUS_SUCCESS;
}

NTSTATUS MessageQueue::Pop(PVOID buffer, ULONG length, PULONG size) {
    *size = 0;
    if (IsListEmpty(&entries_))
        return AsNtStatus(ZENTOR_STATUS_NO_MORE_ITEMS);
    const Entry* oldest = CONTAINING_RECORD(entries_.Flink, Entry, link);
    if (oldest->size > length)
        return AsNtStatus(ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE);
    Entry* entry = Take();
    RtlCopyMemory(buffer, &entry->header, ZENTOR_MESSAGE_HEADER_SIZE);
    RtlCopyMemory(static_cast<UCHAR*>(buffer) + ZENTOR_MESSAGE_HEADER_SIZE, entry->Payload(),
                  entry->size - ZENTOR_MESSAGE_HEADER_SIZE);
    *size = entry->size;
    Free(entry);
    return STATUS_SUCCESS;
}

MessageQueue::Entry* MessageQueue::Take() {
    if (IsListEmpty(&entries_))
        return nullptr;
    --count_;
    return CONTAINING_RECORD(RemoveHeadList(&entries_), Entry, link);
}

void MessageQueue::Free(Entry* entry) {
    if (entry == nullptr)
        return;
    if (entry->excluded != nullptr)
        ObDereferenceObject(entry->excluded);
    ExFreePoolWithTag(entry, kTagMessage);
}

void MessageQueue::Clear() {
    while (Entry* entry = Take())
        Free(entry);
}
