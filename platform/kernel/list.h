// Doubly linked lists with a head entry, linked through LIST_ENTRY members of the listed
// records (CONTAINING_RECORD finds the record of an entry). Each routine checks that the
// entries it touches are not in paged pool when it runs at DISPATCH_LEVEL.
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"
#include "platform/kernel/paged.h"
#include "platform/sched/list.h"

using LIST_ENTRY = platform::sched::ListEntry;
using PLIST_ENTRY = LIST_ENTRY*;

#define CONTAINING_RECORD(address, type, field)                                                    \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

namespace platform::kernel {
// The entries a list routine touches: `entry` and its neighbours.
inline void RequireResidentEntry(const LIST_ENTRY* entry, const char* routine) {
    RequireResident(entry, sizeof *entry, routine);
}
inline void RequireResidentLinks(const LIST_ENTRY* entry, const char* routine) {
    RequireResidentEntry(entry, routine);
    RequireResidentEntry(entry->Flink, routine);
    RequireResidentEntry(entry->Blink, routine);
}
} // namespace platform::kernel

inline void InitializeListHead(PLIST_ENTRY ListHead) {
    platform::kernel::RequireResidentEntry(ListHead, "InitializeListHead");
    platform::sched::ListInit(ListHead);
}

inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) {
    platform::kernel::RequireResidentEntry(ListHead, "IsListEmpty");
    return platform::sched::ListIsEmpty(ListHead) ? TRUE : FALSE;
}

inline void InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    platform::kernel::RequireResidentLinks(ListHead, "InsertHeadList");
    platform::kernel::RequireResidentEntry(Entry, "InsertHeadList");
    platform::sched::ListInsertHead(ListHead, Entry);
}

inline void InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    platform::kernel::RequireResidentLinks(ListHead, "InsertTailList");
    platform::kernel::RequireResidentEntry(Entry, "InsertTailList");
    platform::sched::ListInsertTail(ListHead, Entry);
}

// TRUE when the list is empty afterwards.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
    platform::kernel::RequireResidentLinks(Entry, "RemoveEntryList");
    return platform::sched::ListRemove(Entry) ? TRUE : FALSE;
}

// The head itself when the list is empty.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
    platform::kernel::RequireResidentLinks(ListHead, "RemoveHeadList");
    platform::kernel::RequireResidentLinks(ListHead->Flink, "RemoveHeadList");
    return platform::sched::ListRemoveHead(ListHead);
}

inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead) {
    platform::kernel::RequireResidentLinks(ListHead, "RemoveTailList");
    platform::kernel::RequireResidentLinks(ListHead->Blink, "RemoveTailList");
    return platform::sched::ListRemoveTail(ListHead);
}
