// Doubly linked lists with a head entry, linked through LIST_ENTRY members of the listed
// records (CONTAINING_RECORD finds the record of an entry).
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"
#include "platform/sched/list.h"

using LIST_ENTRY = platform::sched::ListEntry;
using PLIST_ENTRY = LIST_ENTRY*;

#define CONTAINING_RECORD(address, type, field)                                                    \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

inline void InitializeListHead(PLIST_ENTRY ListHead) {
    platform::sched::ListInit(ListHead);
}

inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) {
    return platform::sched::ListIsEmpty(ListHead) ? TRUE : FALSE;
}

inline void InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    platform::sched::ListInsertHead(ListHead, Entry);
}

inline void InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    platform::sched::ListInsertTail(ListHead, Entry);
}

// TRUE when the list is empty afterwards.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
    return platform::sched::ListRemove(Entry) ? TRUE : FALSE;
}

// The head itself when the list is empty.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
    return platform::sched::ListRemoveHead(ListHead);
}

inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead) {
    return platform::sched::ListRemoveTail(ListHead);
}
